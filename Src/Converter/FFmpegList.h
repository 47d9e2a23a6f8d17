// The converter's task list.
//
// Locking: whole-list operations (Clear, and the ForEach behind stop, pause,
// resume and the preview switches) are serialised by one recursive lock and
// may wait for tasks to end. Element access (Items, Add, FindByThreadID) uses
// a second, short lock that is never held while waiting, so a worker that is
// ending (its log lines look up their task, its termination may start the
// next task) never blocks against a Stop or Clear in progress.
#pragma once

#include "Converter/FFmpegTask.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pivora {

class TFFmpegList {
 public:
  TFFmpegList() = default;
  ~TFFmpegList();
  TFFmpegList(const TFFmpegList&) = delete;
  TFFmpegList& operator=(const TFFmpegList&) = delete;

  // The task at index; throws std::out_of_range ("List index out of bounds
  // (N)") for an index outside the list.
  TFFmpeg* Items(int index) const;
  // Index of the first task whose ThreadID is id, or whose run has id as
  // its decode stage thread; -1 if none.
  int FindByThreadID(std::thread::id id) const;
  // Appends (taking ownership), sets the task's TaskIndex; returns it.
  int Add(TFFmpeg* task);
  // Frees every task in list order (freeing a task stops its run and
  // waits for it) and empties the list.
  void Clear();
  // Calls fn for every task in list order under the whole-list lock.
  void ForEach(const std::function<void(TFFmpeg&)>& fn);
  int Count() const { return FCount.load(); }

 private:
  std::vector<TFFmpeg*> Snapshot() const;

  mutable std::recursive_mutex FListLock;  // whole-list operations
  mutable std::mutex FItemsLock;           // FItems
  std::vector<TFFmpeg*> FItems;
  std::atomic<int> FCount{0};
};

}  // namespace pivora
