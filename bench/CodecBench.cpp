// pivora-codec-bench: converts one clip with every output video codec at
// its default quality, through the converter component as the window does
// it (no turn), and prints for each the output's size, its PSNR against the
// source and the encoding time, with size and time as ratios to MPEG-4
// Part 2 (the default) measured in the same run.
//
// Usage: pivora-codec-bench [FILE]   (default: a generated 768x576, 25 fps,
// 8 s clip with stereo sound and fine detail that pans, which the codecs
// must spend bits on as on a camera's picture)
#include "ComponentPipeline.h"
#include "Fixtures.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pivora;

std::string DefaultClip() {
  test::FixtureSpec spec;
  spec.kind = "mp4";
  spec.width = 768;
  spec.height = 576;
  spec.seconds = 8;
  spec.texture = true;
  return test::Fixture(spec);
}

// Mean PSNR (dB) of the output's pictures against the source's, picture by
// picture, decoded in blocks so that a long clip does not sit in memory.
double MeanPsnr(const std::string& source, const std::string& output) {
  constexpr int Block = 25;
  double sum = 0;
  int count = 0;
  for (int first = 0;; first += Block) {
    const std::vector<QImage> a = test::DecodeVideoFrames(source, Block, first);
    const std::vector<QImage> b = test::DecodeVideoFrames(output, Block, first);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) sum += test::Psnr(a[i], b[i]);
    count += int(n);
    if (n < size_t(Block)) break;
  }
  return count > 0 ? sum / count : 0;
}

struct TResult {
  const TVideoCodecInfo* Codec = nullptr;
  double Bytes = 0, Psnr = 0, Seconds = 0;
};

TResult Measure(const std::string& input, const std::string& folder, TVideoCodec codec) {
  TResult r;
  r.Codec = &VideoCodecInfo(codec);
  const auto start = std::chrono::steady_clock::now();
  const std::string output = bench::ConvertWithComponent(input, folder, 0, codec);
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.Bytes = double(fs::file_size(output));
  r.Psnr = MeanPsnr(input, output);
  fs::remove(output);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QuietEncoderNotices();
  try {
    const std::string input = argc > 1 ? argv[1] : DefaultClip();
    const fs::path folder = fs::temp_directory_path() / ("pivora-codec-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::printf("clip: %s\n", input.c_str());
    std::printf("%-14s %10s %7s %9s %7s %9s %7s\n", "codec", "size kB", "size x", "PSNR dB", "dPSNR", "time s",
                "time x");
    std::vector<TResult> results;
    for (int i = 0; i < VideoCodecCount; ++i) {
      results.push_back(Measure(input, folder.string() + "/", TVideoCodec(i)));
      const TResult& base = results.front();
      const TResult& r = results.back();
      std::printf("%-14s %10.1f %7.3f %9.2f %+7.2f %9.2f %7.2f\n", r.Codec->Caption, r.Bytes / 1024,
                  r.Bytes / base.Bytes, r.Psnr, r.Psnr - base.Psnr, r.Seconds, r.Seconds / base.Seconds);
      std::fflush(stdout);
    }
    fs::remove_all(folder);
    const TResult& base = results[0];
    const TResult& h264 = results[size_t(TVideoCodec::vcH264)];
    const bool met = h264.Bytes <= 0.6 * base.Bytes && h264.Psnr >= base.Psnr;
    std::printf("H.264 goal (at most 0.6x the bytes at no worse PSNR): %s\n", met ? "met" : "not met");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pivora-codec-bench: %s\n", e.what());
    return 1;
  }
}
