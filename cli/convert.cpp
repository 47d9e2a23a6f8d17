// pivora-convert: the program's main job without a window. Each FILE is
// converted in turn with the window's MP4 settings and output naming, in the
// video codec the command line chooses.
//
// Threads: the main thread parses, runs the batch and polls; the converter's
// events arrive on its worker threads and only store into TRunState. The
// signal handler only records the signal; the main loop stops the run.
#include "ConvertArgs.h"
#include "ProgressLine.h"
#include "QuotedName.h"

#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/MainJobRun.h"
#include "Converter/ZEraziVIV.h"
#include "Probe/AVProbe.h"

#include <QCoreApplication>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace pivora;

namespace {

// The number of the signal that ends the run, 0 while none came. The
// handler may run on any of the program's threads (the converter's workers
// included) while the main thread reads it: a lock-free atomic is both
// safe in a handler and ordered between threads.
std::atomic<int> GSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int signal) { GSignal = signal; }

// Ctrl-C, a closed terminal and a polite kill all stop the running
// conversion and remove its partial output. The handler is taken back after
// the first signal, so a second one ends the program at once.
void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

// What the converter's events report for the file being converted. The
// events arrive on the worker thread; the main thread polls. One record
// lives as long as the converter, which keeps the handlers that fill it,
// and is cleared before each file.
struct TRunState {
  std::mutex Lock;
  bool Finished = false;
  bool Failed = false;
  std::string Message;
  std::atomic<bool> AllDone{false};
  std::atomic<int> CurrentMs{0};
  std::atomic<int> TotalMs{-1};
  std::atomic<bool> HaveProgress{false};

  // Between runs only: no event is under way.
  void Clear() {
    std::lock_guard<std::mutex> g(Lock);
    Finished = Failed = false;
    Message.clear();
    AllDone = false;
    CurrentMs = 0;
    TotalMs = -1;
    HaveProgress = false;
  }
};

enum class TFileResult { frConverted, frFailed, frFolderFailed };

// "FILE: message", without repeating the name when the message starts with it.
void ReportOnFile(const std::string& file, const std::string& message) {
  const std::string name = cli::QuotedName(file);
  if (message.rfind(file + ":", 0) == 0)
    std::fprintf(stderr, "%s%s\n", name.c_str(), message.c_str() + file.size());
  else
    std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
}

// A finished output's path: a line of its own, quoted when it must be, or
// the bytes as they are and a NUL for scripts that asked for that.
void PrintOutput(const std::string& path, bool nullTerminated) {
  if (nullTerminated) {
    std::fwrite(path.c_str(), 1, path.size() + 1, stdout);
  } else {
    std::printf("%s\n", cli::QuotedName(path).c_str());
  }
  std::fflush(stdout);
}

// A start time at or past the end of a clip would give an output without a
// single frame that still looks like a finished file; refuse it up front.
bool StartLiesBeyondEnd(TZEraziVIV& converter, const std::string& file, int64_t startMs) {
  if (startMs <= 0) return false;
  TAVProbe& probe = converter.Probe();
  if (!probe.Open(file)) return false;  // the conversion reports why
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  probe.Close();
  return info.Duration > 0 && startMs * 1000 >= info.Duration;
}

// The run's reports, kept in state for the waiting loop.
void FollowRun(TZEraziVIV& converter, TRunState& state) {
  converter.OnProgress = [&state](int, int, int, int current, float, float, int64_t, int total) {
    state.CurrentMs = current;
    state.TotalMs = total;
    state.HaveProgress = true;
  };
  converter.OnTerminate = [&state](int index, bool finished, bool exception, const std::string& msg) {
    if (index < 0) {
      state.AllDone = true;
      return;
    }
    std::lock_guard<std::mutex> g(state.Lock);
    state.Finished = finished && !exception;
    state.Failed = exception;
    state.Message = msg;
  };
}

// Serves the run until it has ended, drawing its progress and passing a
// signal on as a stop. True when the run was stopped by a signal.
bool WaitForRun(TZEraziVIV& converter, TRunState& state, cli::TProgressLine& line) {
  bool stopped = false;
  while (!state.AllDone) {
    PumpMessages();
    if (GSignal && !stopped) {
      stopped = true;
      converter.Stop();
    }
    if (state.HaveProgress) line.Update(state.CurrentMs, state.TotalMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A run shorter than the loop's step still shows its last report.
  if (state.HaveProgress) line.Update(state.CurrentMs, state.TotalMs);
  line.Clear();
  return stopped;
}

// Keeps and prints the finished output, or says why there is none (a
// stopped or failed run leaves no partial file behind).
TFileResult ReportRun(TRunState& state, bool stopped, const std::string& file, TMainJobRun& run,
                      bool nullTerminated) {
  std::lock_guard<std::mutex> g(state.Lock);
  const bool keep = state.Finished && !stopped;
  run.Finish(keep);
  if (keep) {
    PrintOutput(run.OutputPath(), nullTerminated);
    return TFileResult::frConverted;
  }
  if (state.Failed)
    ReportOnFile(file, state.Message);
  else
    std::fprintf(stderr, "%s: Conversion stopped\n", cli::QuotedName(file).c_str());
  return TFileResult::frFailed;
}

TFileResult ConvertOne(TZEraziVIV& converter, TRunState& state, const cli::TConvertArgs& args,
                       const std::string& folder, const std::string& file, cli::TProgressLine& line) {
  state.Clear();
  if (StartLiesBeyondEnd(converter, file, args.StartMs)) {
    ReportOnFile(file, "Start time is beyond the end of the file");
    return TFileResult::frFailed;
  }

  TMainJob job;
  job.FileName = file;
  job.TrimStart = args.StartMs;
  job.TrimDuration = args.DurationMs;
  job.PresetIndex = args.Preset;
  job.VideoCodec = args.Codec;
  job.Quality = args.Quality;
  job.IgnoreDisplayRotation = args.IgnoreDisplayRotation;
  job.Lossless = args.Lossless;
  TMainJobRun run(converter);
  std::string notice;
  const TMainJobResult r = run.Configure(job, folder, &notice);
  if (!notice.empty()) ReportOnFile(file, notice);
  if (r != TMainJobResult::mjReady) {
    ReportOnFile(file, converter.LastError);
    return r == TMainJobResult::mjFolderFailed ? TFileResult::frFolderFailed : TFileResult::frFailed;
  }

  run.Start();
  const bool stopped = WaitForRun(converter, state, line);
  converter.ClearTasks();
  return ReportRun(state, stopped, file, run, args.NullTerminated);
}

}  // namespace

int main(int argc, char** argv) {
  cli::TConvertArgs args;
  std::string error;
  if (!cli::ParseConvertArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "pivora-convert: %s\nTry 'pivora-convert --help'.\n", error.c_str());
    return cli::ExitUsage;
  }
  if (args.Help) {
    std::fputs(cli::ConvertUsage(), stdout);
    return cli::ExitConverted;
  }
  if (args.Version) {
    std::printf("pivora-convert %s\n", PIVORA_VERSION);
    return cli::ExitConverted;
  }

  QuietEncoderNotices();
  QCoreApplication app(argc, argv);
  InstallSignals();

  // Declared first: the converter's handlers fill it until the converter is gone.
  TRunState state;
  TZEraziVIV converter;
  if (!converter.LoadLibraries(AppFolder() + "Dll/")) {
    std::fprintf(stderr, "pivora-convert: %s\n", LibraryLoadFailureText(converter.LastError).c_str());
    return cli::ExitFailed;
  }
  if (args.Verbose) {
    converter.OnLog = [](int index, TLogLevel level, const std::string& msg) {
      static const char* const names[] = {"quiet", "error", "info", "debug", "all"};
      std::fprintf(stderr, "[%d %s] %s\n", index, names[int(level)], msg.c_str());
    };
  }

  // Every file would meet the same missing encoder.
  if (!FindVideoEncoder(args.Codec)) {
    std::fprintf(stderr, "pivora-convert: %s\n", MissingEncoderText(args.Codec).c_str());
    return cli::ExitFailed;
  }

  std::string folder = args.OutputFolder;
  if (folder.empty()) folder = SavedOutputFolder();
  if (folder.empty()) folder = DefaultOutputFolder();

  FollowRun(converter, state);
  cli::TProgressLine line(!args.Quiet && isatty(STDERR_FILENO), STDERR_FILENO);
  const int count = int(args.Files.size());
  bool allOk = true;
  for (int i = 0; i < count && !GSignal; ++i) {
    line.StartFile(i + 1, count, ExtractFileName(args.Files[i]));
    const TFileResult r = ConvertOne(converter, state, args, folder, args.Files[i], line);
    allOk = allOk && r == TFileResult::frConverted;
    // Every further file would meet the same folder.
    if (r == TFileResult::frFolderFailed) break;
  }
  if (const int signal = GSignal) return cli::ExitSignalBase + signal;
  return allOk ? cli::ExitConverted : cli::ExitFailed;
}
