// The component's life cycle, properties, task building and log routing.
#include "Converter/ZEraziVIV.h"

#include "Binding/FFmpegLoader.h"
#include "Converter/ConverterOptions.h"
#include "Converter/Previewer.h"
#include "Probe/AVProbe.h"

#include <exception>
#include <memory>

namespace pivora {

// The probe is created once and owned for the component's lifetime. Registering as log target
// routes library lines to LibraryLogLine from now on.
TCustomZEraziVIV::TCustomZEraziVIV() : FProbe(std::make_unique<TAVProbe>()) {
  RegisterLogTarget(this);
}

TCustomZEraziVIV::~TCustomZEraziVIV() {
  // Unregistering first keeps library lines from reaching a component that is being destroyed.
  UnregisterLogTarget(this);
  // No new task may start from an ending one; then every task ends and is
  // freed while the events still have somewhere to go.
  FPendingStarts = 0;
  FTasks.Clear();
  // An event delivery still in progress on another thread ends first.
  std::lock_guard<std::recursive_mutex> g(FLock);
}

void TCustomZEraziVIV::SetLogLevel(TLogLevel value) {
  FLogLevel = value;
  SetLibraryLogLevel(int(value) - 1);
}

void TCustomZEraziVIV::SetPreview(bool value) {
  // Running tasks get the bit changed in their post-hook mask and keep their other bits; tasks
  // added later read FPreview in AddInput.
  FTasks.ForEach([value](TFFmpeg& t) {
    t.SetPostHooks(value ? t.PostHooks() | PostHookPreview : t.PostHooks() & ~PostHookPreview);
  });
  FPreview = value;
}

void TCustomZEraziVIV::SetPreviewBitmap(bool value) {
  FTasks.ForEach([value](TFFmpeg& t) {
    t.SetPostHooks(value ? t.PostHooks() | PostHookBitmap : t.PostHooks() & ~PostHookBitmap);
  });
  FPreviewBitmap = value;
}

void TCustomZEraziVIV::SetProgressInterval(int value) {
  // Example: 50 and 100 both become 100, and 250 stays 250.
  FProgressInterval = value <= 100 ? 100 : value;
}

bool TCustomZEraziVIV::LoadLibraries(const std::string& libraryFolder) {
  Loader().SetLibraryFolder(libraryFolder);
  if (Loader().LoadAll(ConverterLibraries)) {
    // Reapplies the current log level to the libraries just loaded.
    SetLibraryLogLevel(int(LogLevel()) - 1);
    return true;
  }
  LastError = Loader().LastError();
  return false;
}

void TCustomZEraziVIV::ClearTasks() {
  // A task that ends while the list is being cleared must not start the next.
  FPendingStarts = 0;
  FTasks.Clear();
  LastError.clear();
  FThreaded = false;
}

int TCustomZEraziVIV::AddInput(const std::string& fileName, TInputOptions* options) {
  // The unique_ptr owns the task until the list takes it, so every failure path, exceptions
  // included, frees it.
  auto task = std::make_unique<TFFmpeg>();
  try {
    TFFmpeg* t = task.get();
    // Engine log lines go through DoLog, so they carry the task's index.
    t->SetOnLog([this](TCustomFFmpeg* s, int level, const std::string& msg) {
      DoLog(static_cast<TFFmpeg*>(s), level, msg);
    });
    t->PrepareEngine();
    t->SetVerbose(int(LogLevel()) - 1);
    // Clears both preview bits and sets them again from the component's current properties,
    // keeping the other post-hook bits.
    int flags = t->PostHooks() & ~(PostHookPreview | PostHookBitmap);
    if (Preview()) flags |= PostHookPreview;
    if (PreviewBitmap()) flags |= PostHookBitmap;
    t->SetPostHooks(flags);
    t->SetOnPreviewBitmap([this](TCustomFFmpeg* s, const QImage& bitmap, int frame, int64_t pts) {
      DoPreviewBitmap(static_cast<TFFmpeg*>(s), bitmap, frame, pts);
    });
    // Each task gets its own previewer, created when its engine asks for one.
    t->SetPreviewTargetFactory([] { return std::make_shared<TPreviewer>(); });

    if (options) {
      // The name is written back into the caller's record before the record is stored and applied.
      if (options->FileName.empty()) options->FileName = fileName;
      t->SetInputOptions(*options);
      ApplyInputOptions(*t, *options);
    } else {
      t->ResetInputOptions();
    }

    if (t->AddInputFile(fileName)) {
      // The task's probe reads the context of the input just opened.
      t->Probe().AttachContext(t->InputFile(0).Context.get());
      WireEngine(*t);
      // Only a task whose input opened joins the list; Add returns its index and takes ownership.
      return FTasks.Add(task.release());
    }
    // Unhooks the log callback before the failed task is freed by the unique_ptr.
    t->SetOnLog(nullptr);
    LastError = t->LastError();
    return -1;
  } catch (const std::exception& e) {
    LastError = e.what();
    return -1;
  }
}

bool TCustomZEraziVIV::AddOutput(int taskIndex, const std::string& fileName, TOutputOptions* options) {
  // Items is called outside the try, so the out_of_range for a bad index reaches the caller
  // instead of LastError.
  TFFmpeg* t = FTasks.Items(taskIndex);
  try {
    TOutputOptions defaults;
    if (options) {
      if (options->FileName.empty()) options->FileName = fileName;
      t->SetOutputOptions(*options);
      ApplyOutputOptions(*t, *options);
      // CustomHook wins over BeforeHook, and the time ranges apply only when neither is set. For
      // example, "0-1000,5000-6000" gives two ranges in microseconds.
      if (options->CustomHook) {
        t->SetOnCustomHook(
            [this](TCustomFFmpeg* s, QImage& bitmap, int frame, int64_t pts, bool& update, bool& stopHook) {
              DoCustomHook(static_cast<TFFmpeg*>(s), bitmap, frame, pts, update, stopHook);
            });
      } else if (options->BeforeHook) {
        t->SetOnBeforeHook([this](TCustomFFmpeg* s, int64_t pts, THookAction& action) {
          DoBeforeHook(static_cast<TFFmpeg*>(s), pts, action);
        });
      } else {
        std::vector<THookRange> ranges;
        for (const auto& [start, end] : ParseHookTimeRanges(options->HookTimeRanges))
          ranges.push_back(THookRange{start, end});
        t->SetHookRanges(ranges);
      }
    } else {
      t->ResetOutputOptions();
      // Without options, a default record supplies Join and ExtraOptions for the calls below.
      options = &defaults;
    }
    if (t->AddOutputFile(fileName, options->Join) >= 0) {
      // Extra options are applied only once the output exists; stream-adding names such as
      // newvideo need that output.
      t->ApplyExtraOptions(options->ExtraOptions, true);
      return true;
    }
    LastError = t->LastError();
    return false;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

void TCustomZEraziVIV::LibraryLogLine(std::thread::id tid, int level, const std::string& line) {
  if (!OnLog) return;
  const int index = FTasks.FindByThreadID(tid);
  // Lines from a thread that runs no task and is not the main thread are dropped; main-thread
  // lines go out with index -1.
  if (index >= 0 || tid == MainThreadId()) DeliverLog(index, level, line);
}

void TCustomZEraziVIV::DoLog(TFFmpeg* sender, int level, const std::string& msg) {
  // A null sender maps to -1, the no-task index.
  DeliverLog(sender ? sender->TaskIndex() : -1, level, msg);
}

void TCustomZEraziVIV::DeliverLog(int index, int level, const std::string& msg) {
  if (!OnLog) return;
  // The recursive lock serialises OnLog with progress and termination events, and lets a handler
  // log again on the same thread.
  std::lock_guard<std::recursive_mutex> g(FLock);
  OnLog(index, EngineLevelToLogLevel(level), msg);
}

}  // namespace pivora
