// The hand-over between the two stages of a split conversion run: the decode
// stage (read, decode, frame hooks, filter graph) puts what it would have
// written into a bounded queue, and the output stage (frame-rate control,
// encoders, previews, muxer, progress) takes it out in the same order.
//
// Threads: Push comes from the decode stage, Pop, GiveBack and Abandon from
// the output stage (the run's thread, which owns the decode stage's thread
// through TStageThread and joins it before the run ends). Everything is
// guarded by the queue's own mutex; the run's pause gate is passed by each
// stage outside of it.
//
// Frames travel back as well: the output stage gives each frame it has
// written back, and the decode stage lets go of it at its next push. The
// picture buffers belong to the decoder's and the filter graph's pools,
// which release them on the decode stage's thread; letting go of a frame
// there, after the queue's lock has passed, keeps every use of a buffer on
// the output side ordered before its release on the decode side in a way
// the thread checker sees too (the libraries count references with atomics
// it cannot see).
#pragma once

#include "Binding/LibPtr.h"
#include "Engine/RunTables.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pivora {

struct TStageItem {
  enum TKind {
    skVideo,      // a picture for the outputs of Input
    skAudio,      // decoded samples for the outputs of Input
    skFlush,      // Input has ended: drain the encoders it feeds
    skLog,        // an engine log line of the decode stage
    skPacketEnd,  // one packet done: the place of the read loop's checks
    skEnd,        // the decode stage has finished (its flush included)
    skError,      // the decode stage failed with Error
  };
  TKind Kind = skEnd;
  int Input = -1;
  AVFramePtr Frame;
  TInputTimes Times;
  int Level = 0;
  std::string Text;
  bool Report = false;  // skPacketEnd: the packet decoded, a progress report may follow
  std::exception_ptr Error;
};

class TStageQueue {
 public:
  explicit TStageQueue(size_t capacity) : FCapacity(capacity) {}
  TStageQueue(const TStageQueue&) = delete;
  TStageQueue& operator=(const TStageQueue&) = delete;

  // Lets go of the frames given back, waits for room, then appends. Once
  // abandoned, the item is dropped.
  void Push(TStageItem item);
  // Waits for the next item.
  TStageItem Pop();
  // The output stage needs nothing more: waiting pushes return, later ones
  // are dropped, and the decode stage stops reading at its next packet.
  void Abandon();
  bool Abandoned() const;
  // A frame the output stage has written, for the decode stage to let go
  // of (what is left when both stages end goes with the queue).
  void GiveBack(AVFramePtr frame);

 private:
  const size_t FCapacity;
  mutable std::mutex FMutex;
  std::condition_variable FRoom, FItems;
  std::deque<TStageItem> FQueue;
  std::vector<AVFramePtr> FSpent;
  bool FAbandoned = false;
};

// The decode stage's thread: started with its body, abandoned and joined by
// the owner (at the latest in the destructor). While it lives, its id is
// the run's stage thread, so that the media libraries' log lines from it
// reach the task's log.
class TStageThread {
 public:
  TStageThread(std::atomic<std::thread::id>& registry, TStageQueue& queue, std::function<void()> body);
  ~TStageThread();
  TStageThread(const TStageThread&) = delete;
  TStageThread& operator=(const TStageThread&) = delete;
  void Join();

 private:
  std::atomic<std::thread::id>& FRegistry;
  TStageQueue& FQueue;
  std::thread FThread;
};

}  // namespace pivora
