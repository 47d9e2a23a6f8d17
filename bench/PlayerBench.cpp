// pivora-player-bench: plays generated clips with stereo sound through the
// embedded player, headless (SDL's dummy video and disk sound drivers), and
// reports how well it keeps up:
//   shown/due   pictures drawn against pictures due in the time played
//   cpu/s       processor seconds per second of playing
//   max gap     largest distance between a shown picture and the sound clock
//   peak RSS    after 10 s and, with --long, after 60 s (flat: bounded queues)
//
// Usage: pivora-player-bench [--long] [--seconds N]
#include "Common/Support.h"
#include "Player/FFPlayer.h"

#include "Fixtures.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using pivora::test::FixtureSpec;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Peak resident memory so far, in MB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  return 0;
}

void Serve(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pivora::ServeMainThreadCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Measure(int width, int height, double seconds, bool reportTen) {
  FixtureSpec spec;
  spec.kind = "mp4";
  spec.width = width;
  spec.height = height;
  spec.fpsNum = 30;
  spec.seconds = seconds + 2;
  const std::string clip = pivora::test::Fixture(spec);

  pivora::TFFPlayer player;
  player.OnFileOpen = [&](pivora::TCustomPlayer*, int64_t, int, int, int& w, int& h) {
    w = 640;
    h = 360;
  };
  if (!player.Open(clip, 0)) {
    std::fprintf(stderr, "cannot play %s: %s\n", clip.c_str(), player.LastError().c_str());
    std::exit(1);
  }
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  double rssTen = 0;
  if (reportTen && seconds > 10) {
    Serve(10);
    rssTen = PeakRssMb();
    Serve(seconds - 10);
  } else {
    Serve(seconds);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  const pivora::TPlayerStats stats = player.Stats();
  player.Stop(true);
  const double due = wall * 30;
  std::printf("%4dx%-4d %5.0f s  shown/due %5.1f %% (%lld/%.0f)  cpu/s %.2f  max gap %5.1f ms  peak RSS",
              width, height, seconds, 100.0 * double(stats.FramesShown) / due, (long long)stats.FramesShown, due,
              cpu / wall, double(stats.MaxAvGapUs) / 1000);
  if (rssTen > 0) std::printf(" %.0f MB at 10 s,", rssTen);
  std::printf(" %.0f MB at the end\n", PeakRssMb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool longRun = false;
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--long") == 0) longRun = true;
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "disk", 0);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
  QCoreApplication app(argc, argv);
  pivora::TFFPlayer loader;
  if (!loader.LibrariesLoaded() && !loader.LoadLibraries(pivora::AppFolder() + "Dll/")) {
    std::fprintf(stderr, "%s\n", loader.LastError().c_str());
    return 1;
  }
  Measure(1280, 720, longRun ? 60 : seconds, true);
  Measure(1920, 1080, seconds, false);
  return 0;
}
