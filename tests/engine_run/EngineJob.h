// Configures an engine as the main window does, through the program's own
// input and output settings and the order in which the converter applies
// them, and runs it.
#pragma once

#include "Common/Support.h"
#include "Converter/ConverterOptions.h"
#include "Converter/MainJob.h"
#include "Engine/FFmpeg.h"
// The run's private headers, on purpose: these tests look inside a run
// (its stage thread, its read-back pass) where no client may.
#include "Engine/EngineAccess.h"
#include "Engine/Transcode.h"
#include "EngineRunTestSupport.h"
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pivora::test {

// A short 4:3 clip with stereo audio.
inline FixtureSpec FourThreeClipSpec() {
  FixtureSpec s;
  s.kind = "mp4";
  s.width = 160;
  s.height = 120;
  s.seconds = 2.0;
  return s;
}

struct TJobSettings {
  std::string Chain;  // when not empty, replaces the preset's chain
  int64_t StartMs = 0;
  int32_t DurationMs = 0;
  // Extra options set before the output is created.
  std::vector<std::pair<std::string, std::string>> Options;
  int Preset = 0;  // the window's flip/rotate preset
  TVideoCodec Codec = TVideoCodec::vcMpeg4;
  int Quality = -1;  // outside the codec's range: its default
  bool IgnoreDisplayRotation = false;
};

// What the callbacks reported.
struct TJobEvents {
  std::mutex Mutex;
  std::vector<std::string> Log;
  int Progress = 0;
  int LastTotalMs = 0;
  int LastCurrentMs = 0;
  int LastFrame = 0;
  int Terminations = 0;
  std::thread::id TerminateThread;

  bool LogHas(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex);
    for (const auto& l : Log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// The first stream of a type in a file (an empty record when there is none).
inline MediaInfo::Stream StreamOf(const std::string& path, const std::string& type) {
  for (const auto& s : Inspect(path).streams)
    if (s.type == type) return s;
  return {};
}

// A fresh output path under the fixture folder.
inline std::string OutputPath(const std::string& name) {
  const std::string dir = FixtureDir() + "/engine_run_out";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + name;
  std::remove(path.c_str());
  return path;
}

inline std::unique_ptr<TCustomFFmpeg> ConfigureJob(const std::string& input, const std::string& output,
                                                   const TJobSettings& s, TJobEvents& ev) {
  auto e = std::make_unique<TCustomFFmpeg>();
  e->PrepareEngine();
  e->SetOnLog([&ev](TCustomFFmpeg*, int level, const std::string& msg) {
    std::lock_guard<std::mutex> lock(ev.Mutex);
    ev.Log.push_back(std::to_string(level) + ": " + msg);
  });
  e->SetOnProgress([&ev](TCustomFFmpeg*, int frame, int, int currentMs, float, float, int64_t, int totalMs) {
    std::lock_guard<std::mutex> lock(ev.Mutex);
    ++ev.Progress;
    ev.LastFrame = frame;
    ev.LastCurrentMs = currentMs;
    ev.LastTotalMs = totalMs;
  });
  e->SetOnTerminate([&ev](TCustomFFmpeg*) {
    std::lock_guard<std::mutex> lock(ev.Mutex);
    ++ev.Terminations;
    ev.TerminateThread = std::this_thread::get_id();
  });
  e->SetVerbose(0);
  TMainJob job;
  job.FileName = input;
  job.PresetIndex = s.Preset;
  job.VideoCodec = s.Codec;
  job.Quality = s.Quality;
  job.TrimStart = s.StartMs;
  job.TrimDuration = s.DurationMs;
  job.IgnoreDisplayRotation = s.IgnoreDisplayRotation;
  TInputOptions in;
  FillMainInputOptions(job, in);
  ApplyInputOptions(*e, in);
  EXPECT_TRUE(e->AddInputFile(input)) << e->LastError();
  TOutputOptions out;
  FillMainOutputOptions(job, out);
  if (!s.Chain.empty()) out.VideoFilters = s.Chain;
  ApplyOutputOptions(*e, out);
  for (const auto& [name, value] : s.Options) e->SetOption(name, value);
  EXPECT_GE(e->AddOutputFile(output), 1) << e->LastError();
  ApplyExtraOptionText(*e, out.ExtraOptions, true);
  return e;
}

// Blocks a test until the worker reached a point.
struct TSignal {
  std::mutex Mutex;
  std::condition_variable Cv;
  bool Set = false;
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Set = true;
    }
    Cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(Mutex);
    return Cv.wait_for(lock, std::chrono::seconds(60), [this] { return Set; });
  }
};

// Runs a job inline to its end.
inline std::unique_ptr<TCustomFFmpeg> RunJob(const std::string& input, const std::string& output,
                                             const TJobSettings& s, TJobEvents& ev) {
  auto e = ConfigureJob(input, output, s, ev);
  e->StartConversion(false);
  return e;
}

}  // namespace pivora::test
