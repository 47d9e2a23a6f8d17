// The converter component: a list of conversion tasks built from option
// records, run one after another (or several at a time) on worker threads,
// with stop, pause and resume, and published events tagged with the task
// index (-1 for a log line of no task and for the all-done termination).
//
// Calling order: LoadLibraries once; per batch ClearTasks, then per file
// AddInput and AddOutput with the returned index, then Start; Stop, Pause and
// Resume while running. The batch is over when OnTerminate arrives with
// AIndex -1. A task runs at most once.
//
// Threads. The component is configured and controlled from one thread (the
// main thread in the window). Assign the events before Start. OnProgress,
// OnTerminate, OnLog (engine lines) and the hook events are raised on the
// task's worker thread (the calling thread for Start(0)); OnProgress,
// OnTerminate and OnLog are serialised by a recursive lock, so a handler
// may raise another event on the same thread but must not wait for a
// worker. OnLog for library lines comes from the thread that logged;
// OnPreviewBitmap runs on the main thread while the worker waits. Stop,
// ClearTasks and destruction wait for running tasks; on the main thread the
// wait keeps serving Qt events, so a handler that hands work over to the
// main thread cannot deadlock them.
#pragma once

#include "Converter/ConverterEvents.h"
#include "Converter/FFmpegList.h"
#include "Converter/OptionRecords.h"
#include "Log/FFmpegLogger.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace pivora {

class TAVProbe;

class TCustomZEraziVIV : public ILogTarget {
 public:
  TCustomZEraziVIV();
  ~TCustomZEraziVIV() override;
  TCustomZEraziVIV(const TCustomZEraziVIV&) = delete;
  TCustomZEraziVIV& operator=(const TCustomZEraziVIV&) = delete;

  // ---- published properties ----
  std::string About;
  std::string Version() const { return GetVersion(); }
  static std::string GetVersion() { return "2.4"; }

  TLogLevel LogLevel() const { return FLogLevel.load(); }
  // Also sets the library log level to ord(value) - 1.
  void SetLogLevel(TLogLevel value);
  bool Preview() const { return FPreview.load(); }
  void SetPreview(bool value);
  bool PreviewBitmap() const { return FPreviewBitmap.load(); }
  void SetPreviewBitmap(bool value);
  // Milliseconds between progress reports; values of 100 or less become 100.
  int ProgressInterval() const { return FProgressInterval.load(); }
  void SetProgressInterval(int value);
  TConvertPriority ThreadPriority() const { return FThreadPriority.load(); }
  void SetThreadPriority(TConvertPriority value) { FThreadPriority = value; }

  // ---- events ----
  TBeforeHookEvent OnBeforeHook;
  TCustomHookEvent OnCustomHook;
  TLogEvent OnLog;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;

  // ---- public members ----
  // The component's own probe, for checking and thumbnailing files.
  TAVProbe& Probe() { return *FProbe; }
  // Text of the last failure of LoadLibraries, AddInput or AddOutput.
  std::string LastError;

  // ---- operations ----
  // Loads the converter library set from folder (empty: the dynamic
  // linker's standard search).
  bool LoadLibraries(const std::string& libraryFolder);
  void ClearTasks();
  // The new task's index, or -1 with LastError. Options may be null; an
  // empty Options->FileName is set to fileName (the caller's record changes).
  int AddInput(const std::string& fileName, TInputOptions* options);
  // False with LastError. A taskIndex outside the list throws
  // std::out_of_range to the caller.
  bool AddOutput(int taskIndex, const std::string& fileName, TOutputOptions* options);

  // Starts the tasks: threadCount > 0 runs min(threadCount, tasks) at once on
  // worker threads and the rest as earlier ones end; 0 runs every task in the
  // calling thread before returning.
  void Start(int threadCount);
  // No further task starts; every task ends (those never started too) and
  // reports its termination; returns when all have passed it.
  void Stop();
  void Pause();
  void Resume();

  int TaskCount() const { return FTasks.Count(); }
  // The task at index (throws std::out_of_range outside the list).
  TFFmpeg& Task(int index) { return *FTasks.Items(index); }

  // ILogTarget: a library line of a task's thread, or of the main thread.
  void LibraryLogLine(std::thread::id tid, int level, const std::string& line) override;

 protected:
  // The engine's callbacks end here (sender = the task, or null).
  virtual void DoBeforeHook(TFFmpeg* sender, int64_t pts, THookAction& action);
  virtual void DoCustomHook(TFFmpeg* sender, QImage& bitmap, int frameNumber, int64_t pts,
                            bool& update, bool& stopHook);
  virtual void DoLog(TFFmpeg* sender, int level, const std::string& msg);
  virtual void DoPreviewBitmap(TFFmpeg* sender, const QImage& bitmap, int frameNumber, int64_t pts);
  virtual void DoProgress(TFFmpeg* sender, int frameNumber, int fps, int currentDuration,
                          float quality, float bitRate, int64_t currentSize, int totalOutputDuration);
  virtual void DoTerminate(TFFmpeg* sender);

 private:
  void DeliverLog(int index, int level, const std::string& msg);
  void AllDone();
  void StartNext();
  void StartTask(int index);
  void WireEngine(TFFmpeg& task);

  std::unique_ptr<TAVProbe> FProbe;
  TFFmpegList FTasks;
  std::recursive_mutex FLock;  // serialises OnLog, OnProgress, OnTerminate
  std::atomic<int> FNextIndex{-1};
  std::atomic<bool> FThreaded{false};
  std::atomic<int> FPendingStarts{0};
  std::atomic<int> FFinishedCount{0};

  std::atomic<TLogLevel> FLogLevel{TLogLevel::llInfo};
  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FProgressInterval{500};
  std::atomic<TConvertPriority> FThreadPriority{TConvertPriority::tpNormal};
};

// The published component.
class TZEraziVIV : public TCustomZEraziVIV {
 public:
  TZEraziVIV() = default;
};

}  // namespace pivora
