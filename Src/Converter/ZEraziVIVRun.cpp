// Running the tasks: starts, stop, pause, resume and the delivery of the
// engines' callbacks as the component's events.
#include "Converter/ZEraziVIV.h"

#include "Common/Support.h"
#include "Probe/AVProbe.h"

namespace pivora {

void TCustomZEraziVIV::WireEngine(TFFmpeg& task) {
  task.SetOnProgress([this](TCustomFFmpeg* s, int frameNumber, int fps, int current, float quality,
                            float bitRate, int64_t size, int total) {
    DoProgress(static_cast<TFFmpeg*>(s), frameNumber, fps, current, quality, bitRate, size, total);
  });
  task.SetOnTerminate([this](TCustomFFmpeg* s) { DoTerminate(static_cast<TFFmpeg*>(s)); });
}

void TCustomZEraziVIV::Start(int threadCount) {
  ClearLogLines();
  FNextIndex = 0;
  FFinishedCount = 0;
  FThreaded = threadCount > 0;
  FPendingStarts = FTasks.Count();
  while (FPendingStarts > 0) {
    StartNext();
    if (FThreaded) {
      if (threadCount <= 1) break;
      --threadCount;
    }
  }
}

// Called by Start and, in threaded mode, by the termination of a task (on
// its thread); the count and the index are claimed atomically so that two
// callers never start the same task.
void TCustomZEraziVIV::StartNext() {
  int pending = FPendingStarts.load();
  while (pending > 0 && !FPendingStarts.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending <= 0) return;
  StartTask(FNextIndex.fetch_add(1));
}

void TCustomZEraziVIV::StartTask(int index) {
  TFFmpeg* task = FTasks.Items(index);
  task->SetProgressInterval(int64_t(ProgressInterval()) * 1000);
  task->SetVerbose(int(LogLevel()) - 1);
  const int priority = int(ThreadPriority());
  if (FThreaded) {
    if (TCustomFFmpeg::TConvertThread* thread = task->StartConversion(true, priority)) {
      // Recorded before the worker runs, so its first log line finds its task.
      task->SetThreadID(thread->ThreadID());
      thread->Resume();
    } else {
      task->SetThreadID(std::thread::id());
    }
  } else {
    task->SetThreadID(std::this_thread::get_id());
    task->StartConversion(false, priority);
  }
}

void TCustomZEraziVIV::Stop() {
  FPendingStarts = 0;
  FTasks.ForEach([](TFFmpeg& t) { t.EndConversion(); });
}

void TCustomZEraziVIV::Pause() {
  FTasks.ForEach([](TFFmpeg& t) { t.PauseConversion(); });
}

void TCustomZEraziVIV::Resume() {
  FTasks.ForEach([](TFFmpeg& t) { t.ResumeConversion(); });
}

void TCustomZEraziVIV::DoBeforeHook(TFFmpeg* sender, int64_t pts, THookAction& action) {
  if (OnBeforeHook) OnBeforeHook(sender ? sender->TaskIndex() : -1, pts, action);
}

void TCustomZEraziVIV::DoCustomHook(TFFmpeg* sender, QImage& bitmap, int frameNumber, int64_t pts,
                                    bool& update, bool& stopHook) {
  if (OnCustomHook)
    OnCustomHook(sender ? sender->TaskIndex() : -1, bitmap, frameNumber, pts, update, stopHook);
}

void TCustomZEraziVIV::DoPreviewBitmap(TFFmpeg* sender, const QImage& bitmap, int frameNumber,
                                       int64_t pts) {
  if (!OnPreviewBitmap) return;
  // The arguments travel with the hand-over, so two workers never share them.
  const int index = sender ? sender->TaskIndex() : -1;
  RunOnMainThread([&] { OnPreviewBitmap(index, bitmap, frameNumber, pts); });
}

void TCustomZEraziVIV::DoProgress(TFFmpeg* sender, int frameNumber, int fps, int currentDuration,
                                  float quality, float bitRate, int64_t currentSize,
                                  int totalOutputDuration) {
  if (!OnProgress) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  OnProgress(sender ? sender->TaskIndex() : -1, frameNumber, fps, currentDuration, quality, bitRate,
             currentSize, totalOutputDuration);
}

void TCustomZEraziVIV::DoTerminate(TFFmpeg* sender) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!sender) {
    AllDone();
    return;
  }
  // The engine has closed its input; the task's probe must not keep it.
  sender->Probe().Close();
  if (OnTerminate) {
    const TRunResult result = sender->RunResult();
    OnTerminate(sender->TaskIndex(), result.Finished, result.HasError, result.ErrorMessage);
  }
  ++FFinishedCount;
  if (FPendingStarts > 0) {
    if (FThreaded) StartNext();
  } else if (FFinishedCount >= FTasks.Count()) {
    AllDone();
  }
}

void TCustomZEraziVIV::AllDone() {
  if (OnTerminate) OnTerminate(-1, true, false, "");
  ClearLogLines();
}

}  // namespace pivora
