// The hand-over between the stages of a split conversion run: the decode
// stage (read, decode, frame hooks, filter graph) puts what it would have
// written into a bounded queue, and the output stage (frame-rate control,
// encoders, previews, muxer, progress) takes it out in the same order. The
// sound stage gets its jobs through a queue of the same kind
// (Engine/SoundStage.h).
//
// Threads: Push comes from the decode stage, Pop, GiveBack and Abandon from
// the taking stage; the output stage (the run's thread) owns the other
// stages' threads through TStageThread and joins them before the run ends.
// Everything is guarded by the queue's own mutex; the run's pause gate is
// passed by each stage outside of it.
//
// Items travel back as well: the output stage gives each item it has
// written back, and the decode stage lets go of it at its next push. The
// picture buffers belong to the decoder's and the filter graph's pools, and
// a copied packet shares the demuxer's buffer, all of which are released on
// the decode stage's thread; letting go of an item there, after the queue's
// lock has passed, keeps every use of a buffer on the output side ordered
// before its release on the decode side in a way the thread checker sees
// too (the libraries count references with atomics it cannot see).
#pragma once

#include "Binding/LibPtr.h"
#include "Engine/RunTables.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pivora {

class TSoundSlot;

struct TStageItem {
  enum TKind {
    skVideo,      // a picture for the outputs of Input
    skAudio,      // decoded samples for the outputs of Input
    skSound,      // the sound stage's packets for samples of Input (in Slot)
    skCopy,       // a read packet of Input for its stream copies
    skFlush,      // Input has ended: drain the encoders it feeds (its sound ones: Slot)
    skLog,        // an engine log line of the decode stage
    skPacketEnd,  // one packet done: the place of the read loop's checks
    skEnd,        // the decode stage has finished (its flush included)
    skError,      // the decode stage failed with Error
  };
  TKind Kind = skEnd;
  int Input = -1;
  AVFramePtr Frame;
  AVPacketPtr Packet;  // skCopy
  TInputTimes Times;
  int Level = 0;
  std::string Text;
  bool Report = false;  // skPacketEnd: the packet decoded, a progress report may follow
  std::exception_ptr Error;
  std::shared_ptr<TSoundSlot> Slot;  // skSound, skFlush with a sound stage
  // Pictures are what a queue holds much memory in.
  bool Heavy() const { return Kind == skVideo; }
};

// A bounded queue between two stages. Items are popped in the order they
// were pushed; a default-made item (the end) comes out once the queue is
// abandoned and empty.
template <class TItem>
class TStageQueue {
 public:
  // At most capacity items, of which at most heavyCapacity heavy ones.
  TStageQueue(size_t capacity, size_t heavyCapacity) : FCapacity(capacity), FHeavyCapacity(heavyCapacity) {}
  TStageQueue(const TStageQueue&) = delete;
  TStageQueue& operator=(const TStageQueue&) = delete;

  // Lets go of the frames given back, waits for room, then appends. Once
  // abandoned, the item is dropped.
  void Push(TItem item) {
    std::vector<TItem> spent;
    std::unique_lock<std::mutex> lock(FMutex);
    spent.swap(FSpent);
    lock.unlock();
    spent.clear();  // on this thread, outside the lock
    lock.lock();
    const bool heavy = item.Heavy();
    FRoom.wait(lock, [&] {
      return FAbandoned || (FQueue.size() < FCapacity && (!heavy || FHeavy < FHeavyCapacity));
    });
    if (FAbandoned) return;
    FHeavy += heavy;
    FQueue.push_back(std::move(item));
    FItems.notify_one();
  }
  // Waits for the next item; the end once abandoned.
  TItem Pop() {
    std::unique_lock<std::mutex> lock(FMutex);
    FItems.wait(lock, [this] { return FAbandoned || !FQueue.empty(); });
    if (FQueue.empty()) return TItem{};
    TItem item = std::move(FQueue.front());
    FQueue.pop_front();
    FHeavy -= item.Heavy();
    FRoom.notify_one();
    return item;
  }
  // The taker needs nothing more: waiting pushes and pops return, later
  // pushes are dropped, and the decode stage stops reading at its next
  // packet.
  void Abandon() {
    std::deque<TItem> dropped;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FAbandoned = true;
      dropped.swap(FQueue);
      FHeavy = 0;
    }
    FRoom.notify_all();
    FItems.notify_all();
  }
  bool Abandoned() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FAbandoned;
  }
  // An item the taker is done with, for the pushing stage to let go of
  // (what is left when both stages end goes with the queue).
  void GiveBack(TItem item) {
    std::lock_guard<std::mutex> lock(FMutex);
    FSpent.push_back(std::move(item));
  }

 private:
  const size_t FCapacity, FHeavyCapacity;
  size_t FHeavy = 0;  // heavy items queued
  mutable std::mutex FMutex;
  std::condition_variable FRoom, FItems;
  std::deque<TItem> FQueue;
  std::vector<TItem> FSpent;
  bool FAbandoned = false;
};

using TItemQueue = TStageQueue<TStageItem>;

// A stage's thread: started with its body, abandoned and joined by the
// owner (at the latest in the destructor, which first calls Abandon so that
// the body's waits return). While it lives, its id is in the registry the
// owner gave, so that the media libraries' log lines from it reach the
// task's log.
class TStageThread {
 public:
  TStageThread(std::atomic<std::thread::id>& registry, std::function<void()> abandon, std::function<void()> body);
  ~TStageThread();
  TStageThread(const TStageThread&) = delete;
  TStageThread& operator=(const TStageThread&) = delete;
  void Join();

 private:
  std::atomic<std::thread::id>& FRegistry;
  std::function<void()> FAbandon;
  std::thread FThread;
};

}  // namespace pivora
