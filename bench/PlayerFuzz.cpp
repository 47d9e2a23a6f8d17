// pivora-player-fuzz: the embedded player over one (damaged) file, as
// scripts/fuzz-player.py drives it: open, play a second, seek to the middle,
// play a little more, stop. Headless (SDL's dummy drivers).
//
// Prints one line: "opened", "refused: REASON" or "slow stop: N ms" (a stop
// that took longer than the player's bound). Exit status 0 after a normal
// run, 3 after a slow stop, 1 for a usage or library error.
//
// Usage: pivora-player-fuzz FILE
#include "Common/Support.h"
#include "Player/FFPlayer.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void Serve(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    pivora::ServeMainThreadCalls();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 1;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QCoreApplication app(argc, argv);
  pivora::TFFPlayer player;
  if (!player.LibrariesLoaded() && !player.LoadLibraries(pivora::AppFolder() + "Dll/")) {
    std::fprintf(stderr, "%s\n", player.LastError().c_str());
    return 1;
  }
  int64_t duration = 0;
  player.OnFileOpen = [&](pivora::TCustomPlayer*, int64_t d, int, int, int& w, int& h) {
    duration = d;
    w = 160;
    h = 120;
  };
  if (!player.Open(argv[1], 0)) {
    std::printf("refused: %s\n", player.LastError().c_str());
    return 0;
  }
  Serve(1.0);
  player.Seek(duration > 0 ? duration / 2 : 500000);
  Serve(0.3);
  const auto stopping = Clock::now();
  player.Stop(true);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopping).count();
  if (took > 2000) {
    std::printf("slow stop: %lld ms\n", (long long)took);
    return 3;
  }
  std::printf("opened\n");
  return 0;
}
