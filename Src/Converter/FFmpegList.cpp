#include "Converter/FFmpegList.h"

#include <stdexcept>

namespace pivora {

TFFmpegList::~TFFmpegList() { Clear(); }

TFFmpeg* TFFmpegList::Items(int index) const {
  std::lock_guard<std::mutex> g(FItemsLock);
  if (index < 0 || size_t(index) >= FItems.size() || !FItems[size_t(index)])
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[size_t(index)];
}

int TFFmpegList::FindByThreadID(std::thread::id id) const {
  std::lock_guard<std::mutex> g(FItemsLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i] && (FItems[i]->ThreadID() == id || FItems[i]->IsStageThread(id))) return int(i);
  return -1;
}

int TFFmpegList::Add(TFFmpeg* task) {
  std::lock_guard<std::recursive_mutex> lg(FListLock);
  std::lock_guard<std::mutex> g(FItemsLock);
  const int index = int(FItems.size());
  FItems.push_back(task);
  task->SetTaskIndex(index);
  FCount = int(FItems.size());
  return index;
}

std::vector<TFFmpeg*> TFFmpegList::Snapshot() const {
  std::lock_guard<std::mutex> g(FItemsLock);
  return FItems;
}

void TFFmpegList::Clear() {
  std::lock_guard<std::recursive_mutex> lg(FListLock);
  const std::vector<TFFmpeg*> tasks = Snapshot();
  for (size_t i = 0; i < tasks.size(); ++i) {
    TFFmpeg* task = tasks[i];
    if (!task) continue;
    // The run ends (and the ending thread finishes its last deliveries)
    // while the task is still listed, so its last log lines keep their
    // task; only then is it taken out and freed.
    task->StopConversion();
    {
      std::lock_guard<std::mutex> g(FItemsLock);
      FItems[i] = nullptr;
    }
    delete task;
  }
  std::lock_guard<std::mutex> g(FItemsLock);
  FItems.clear();
  FCount = 0;
}

void TFFmpegList::ForEach(const std::function<void(TFFmpeg&)>& fn) {
  std::lock_guard<std::recursive_mutex> lg(FListLock);
  for (TFFmpeg* task : Snapshot())
    if (task) fn(*task);
}

}  // namespace pivora
