// pivora-convert: the program's main job without a window. Each FILE is
// converted in turn with the window's fixed MP4 settings and output naming.
#include "ConvertArgs.h"

#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/ZEraziVIV.h"
#include "Probe/AVProbe.h"

#include <QCoreApplication>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace pivora;

namespace {

volatile std::sig_atomic_t GInterrupted = 0;

void OnSignal(int) { GInterrupted = 1; }

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// What the converter's events report for the file being converted. The
// events arrive on the worker thread; the main thread polls.
struct TRunState {
  std::mutex Lock;
  bool Finished = false;
  bool Failed = false;
  std::string Message;
  std::atomic<bool> AllDone{false};
  std::atomic<int> CurrentMs{0};
  std::atomic<int> TotalMs{-1};
  std::atomic<bool> HaveProgress{false};
};

class TProgressBar {
 public:
  explicit TProgressBar(bool enabled) : FEnabled(enabled) {}
  void Draw(const std::string& name, int currentMs, int totalMs) {
    if (!FEnabled) return;
    constexpr int Width = 30;
    char line[512];
    if (totalMs > 0) {
      double pct = currentMs * 100.0 / totalMs;
      if (pct < 0) pct = 0;
      if (pct > 100) pct = 100;
      const int fill = int(pct * Width / 100);
      std::snprintf(line, sizeof line, "\r[%s%s] %6.2f%%  %s", std::string(size_t(fill), '#').c_str(),
                    std::string(size_t(Width - fill), '.').c_str(), pct, name.c_str());
    } else {
      std::snprintf(line, sizeof line, "\r%8.1f s  %s", currentMs / 1000.0, name.c_str());
    }
    // Redrawn only when it changed: the main loop polls far more often
    // than reports arrive.
    if (FDrawn && FLast == line) return;
    FLast = line;
    std::fputs(line, stderr);
    FDrawn = true;
  }
  void Clear() {
    if (FDrawn) std::fputs("\r\033[K", stderr);
    FDrawn = false;
    FLast.clear();
  }

 private:
  bool FEnabled;
  bool FDrawn = false;
  std::string FLast;
};

// "FILE: message", without repeating the name when the message starts with it.
void ReportFailure(const std::string& file, const std::string& message) {
  if (message.rfind(file + ":", 0) == 0)
    std::fprintf(stderr, "%s\n", message.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", file.c_str(), message.c_str());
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

// Converts one file; true when a complete output was written.
bool ConvertOne(TZEraziVIV& converter, const cli::TConvertArgs& args, const std::string& folder,
                const std::string& file, TProgressBar& bar) {
  TRunState state;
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

  if (StartLiesBeyondEnd(converter, file, args.StartMs)) {
    ReportFailure(file, "Start time is beyond the end of the file");
    return false;
  }

  TMainJob job;
  job.FileName = file;
  job.TrimStart = args.StartMs;
  job.TrimDuration = args.DurationMs;
  job.PresetIndex = args.Preset;
  std::string outPath;
  const TMainJobResult r = ConfigureMainJob(converter, job, folder, outPath);
  if (r != TMainJobResult::mjReady) {
    ReportFailure(file, converter.LastError);
    converter.ClearTasks();
    return false;
  }

  const std::string name = ExtractFileName(file);
  converter.Start(1);
  bool stopped = false;
  while (!state.AllDone) {
    PumpMessages();
    if (GInterrupted && !stopped) {
      stopped = true;
      converter.Stop();
    }
    if (state.HaveProgress) bar.Draw(name, state.CurrentMs, state.TotalMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bar.Clear();
  converter.ClearTasks();

  std::lock_guard<std::mutex> g(state.Lock);
  if (state.Finished && !stopped) {
    std::printf("%s\n", outPath.c_str());
    std::fflush(stdout);
    return true;
  }
  // A stopped or failed run leaves no partial file behind.
  std::remove(outPath.c_str());
  if (state.Failed)
    ReportFailure(file, state.Message);
  else
    std::fprintf(stderr, "%s: Conversion stopped\n", file.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  cli::TConvertArgs args;
  std::string error;
  if (!cli::ParseConvertArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "pivora-convert: %s\nTry 'pivora-convert --help'.\n", error.c_str());
    return 2;
  }
  if (args.Help) {
    std::fputs(cli::ConvertUsage(), stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("pivora-convert 2.0 (converter %s)\n", TZEraziVIV::GetVersion().c_str());
    return 0;
  }

  QCoreApplication app(argc, argv);
  InstallSignals();

  TZEraziVIV converter;
  if (!converter.LoadLibraries(AppFolder() + "Dll/")) {
    std::fprintf(stderr, "pivora-convert: %s\n", converter.LastError.c_str());
    return 1;
  }
  if (args.Verbose) {
    converter.OnLog = [](int index, TLogLevel level, const std::string& msg) {
      static const char* const names[] = {"quiet", "error", "info", "debug", "all"};
      std::fprintf(stderr, "[%d %s] %s\n", index, names[int(level)], msg.c_str());
    };
  }

  std::string folder = args.OutputFolder;
  if (folder.empty()) folder = SavedOutputFolder();
  if (folder.empty()) {
    folder = DefaultOutputFolder();
    // A machine without a desktop has no desktop folder to create it in.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }

  TProgressBar bar(!args.Quiet && isatty(STDERR_FILENO));
  bool allOk = true;
  for (const std::string& file : args.Files) {
    if (GInterrupted) {
      allOk = false;
      break;
    }
    if (!ConvertOne(converter, args, folder, file, bar)) allOk = false;
  }
  return allOk ? 0 : 1;
}
