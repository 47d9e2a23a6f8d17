// The hand-over between the two stages of a split conversion run: the decode
// stage (read, decode, frame hooks, filter graph) puts what it would have
// written into a bounded queue, and the output stage (frame-rate control,
// encoders, previews, muxer, progress) takes it out in the same order.
//
// Threads: Push and Finish come from the decode stage, Pop and Abandon from
// the output stage (the run's thread, which owns the decode stage's thread
// through TStageThread and joins it before the run ends). Everything is
// guarded by the queue's own mutex; the run's pause gate is passed by each
// stage outside of it.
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

  // Waits for room, then appends. Once abandoned, the item is dropped.
  void Push(TStageItem item);
  // Waits for the next item.
  TStageItem Pop();
  // The output stage needs nothing more: waiting pushes return, later ones
  // are dropped, and the decode stage stops reading at its next packet.
  void Abandon();
  bool Abandoned() const;

 private:
  const size_t FCapacity;
  mutable std::mutex FMutex;
  std::condition_variable FRoom, FItems;
  std::deque<TStageItem> FQueue;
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
