// pivora-bench: converts one generated 1280x720, 30 fps, 20 s clip with
// stereo 48 kHz audio, once through a minimal direct pipeline and once
// through the converter component with the clockwise quarter turn, and
// prints both wall-clock times and their ratio.
//
// Usage: pivora-bench [--benchmark_repetitions=N] [other Google Benchmark flags]
#include "ComponentPipeline.h"
#include "DirectPipeline.h"
#include "Fixtures.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pivora::test::FixtureSpec;

const std::string& Clip() {
  static const std::string path = [] {
    FixtureSpec spec;
    spec.kind = "mp4";
    spec.width = 1280;
    spec.height = 720;
    spec.fpsNum = 30;
    spec.seconds = 20;
    spec.sampleRate = 48000;
    spec.channels = 2;
    return pivora::test::Fixture(spec);
  }();
  return path;
}

std::string OutputFolder() {
  const fs::path dir = fs::path(pivora::test::FixtureDir()).parent_path() / "bench-out";
  fs::create_directories(dir);
  return dir.string() + "/";
}

// The output must be the job's result, not just any file: a turned picture,
// mpeg4 and AAC 44.1 kHz stereo.
std::string CheckOutput(const std::string& path) {
  const auto info = pivora::test::Inspect(path);
  bool video = false, audio = false;
  for (const auto& s : info.streams) {
    if (s.type == "video") video = s.codec == "mpeg4" && s.width == 720 && s.height == 1280;
    if (s.type == "audio") audio = s.codec == "aac" && s.sampleRate == 44100 && s.channels == 2;
  }
  if (!video) return "output video is not mpeg4 720x1280";
  if (!audio) return "output audio is not AAC 44100 Hz stereo";
  if (info.duration < 19.5) return "output is shorter than the source";
  return {};
}

// CPU time of the whole process (every thread, also ended ones), in ms. On a
// machine shared with other work the wall-clock times swing; the CPU time a
// conversion costs does not.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::map<std::string, std::vector<double>>& CpuTimes() {
  static std::map<std::string, std::vector<double>> times;  // per benchmark, milliseconds
  return times;
}

void BM_Direct(benchmark::State& state) {
  const std::string out = OutputFolder() + "direct.mp4";
  try {
    const std::string& in = Clip();
    for (auto _ : state) {
      const double cpu = ProcessCpuMs();
      pivora::bench::ConvertDirect(in, out);
      CpuTimes()["BM_Direct"].push_back(ProcessCpuMs() - cpu);
    }
    if (const std::string fault = CheckOutput(out); !fault.empty()) state.SkipWithError(fault.c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  fs::remove(out);
}
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Component(benchmark::State& state) {
  const std::string folder = OutputFolder() + "component/";
  fs::remove_all(folder);
  try {
    const std::string& in = Clip();
    std::string out;
    for (auto _ : state) {
      state.PauseTiming();
      fs::remove_all(folder);
      state.ResumeTiming();
      const double cpu = ProcessCpuMs();
      out = pivora::bench::ConvertWithComponent(in, folder, 3);
      CpuTimes()["BM_Component"].push_back(ProcessCpuMs() - cpu);
    }
    if (const std::string fault = CheckOutput(out); !fault.empty()) state.SkipWithError(fault.c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_Component)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Keeps each benchmark's per-iteration wall-clock times for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, std::vector<double>> times;  // milliseconds
};

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The component hands work to the Qt main thread, as in the programs.
  QCoreApplication app(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    std::fprintf(stderr, "Source clip: %s\n", Clip().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot generate the source clip: %s\n", e.what());
    return 1;
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto direct = reporter.times.find("BM_Direct");
  const auto component = reporter.times.find("BM_Component");
  if (direct != reporter.times.end())
    std::printf("direct pipeline:     %10.1f ms\n", Best(direct->second));
  if (component != reporter.times.end())
    std::printf("converter component: %10.1f ms\n", Best(component->second));
  if (direct != reporter.times.end() && component != reporter.times.end()) {
    std::printf("ratio component/direct: %.3f (target 1.10 or less)\n",
                Best(component->second) / Best(direct->second));
    const auto& cpu = CpuTimes();
    if (cpu.count("BM_Direct") && cpu.count("BM_Component")) {
      const double d = Best(cpu.at("BM_Direct")), c = Best(cpu.at("BM_Component"));
      std::printf("cpu time: direct %.1f ms, component %.1f ms, ratio %.3f\n", d, c, c / d);
    }
  }
  return 0;
}
