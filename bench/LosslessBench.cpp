// pivora-lossless-bench: the lossless turn (pictures copied, the turn
// written as a display matrix) against the re-encoded turn of the same
// clip, both through the converter component as the window runs them, on a
// generated 60 s 1280x720 30 fps H.264 clip with stereo sound turned by
// "Rotate 90°CW". Prints the median time of each and their ratio.
//
// Usage: pivora-lossless-bench [--reps N] [--seconds S]
#include "ComponentPipeline.h"
#include "Fixtures.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRotateClockwise = 3;  // the window's preset "Rotate 90°CW"

std::string OutputFolder(const std::string& way) {
  const fs::path dir = fs::path(pivora::test::FixtureDir()).parent_path() / "lossless-bench-out" / way;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string() + "/";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds of each of reps runs of convert (a fresh output folder each time).
std::vector<double> Time(int reps, const std::string& way, const std::function<void(const std::string&)>& convert) {
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    const std::string folder = OutputFolder(way);
    const auto start = std::chrono::steady_clock::now();
    convert(folder);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int reps = 3;
  double seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
  }
  pivora::test::FixtureSpec spec;
  spec.kind = "mp4";
  spec.width = 1280;
  spec.height = 720;
  spec.fpsNum = 30;
  spec.seconds = seconds;
  spec.sampleRate = 48000;
  try {
    const std::string clip = pivora::test::Fixture(spec);
    std::printf("clip: %s\n", clip.c_str());
    const auto convert = [&clip](bool lossless) {
      return [&clip, lossless](const std::string& folder) {
        pivora::bench::ConvertWithComponent(clip, folder, kRotateClockwise, pivora::TVideoCodec::vcMpeg4,
                                            lossless);
      };
    };
    const double lossless = Median(Time(reps, "lossless", convert(true)));
    const double encoded = Median(Time(reps, "encoded", convert(false)));
    std::printf("re-encoded turn: %8.3f s (median of %d)\n", encoded, reps);
    std::printf("lossless turn:   %8.3f s (median of %d)\n", lossless, reps);
    std::printf("ratio re-encoded / lossless: %.1fx\n", lossless > 0 ? encoded / lossless : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pivora-lossless-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
