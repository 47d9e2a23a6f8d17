// A player whose events are recorded, and waiting that keeps the main
// thread serving the player's hand-overs.
#pragma once

#include "Common/Support.h"
#include "Player/FFPlayer.h"

#include "Fixtures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pivora::test {

using Clock = std::chrono::steady_clock;

// One OnPosition call as recorded: its pts, when it arrived, and whether it ran on the main
// thread. Tests use these to check that positions reach the main thread and how they are paced.
struct TPositionSeen {
  int64_t Pts;
  Clock::time_point At;
  bool OnMainThread;
};

// Bitmap holds copy() of the hook's image, so the record keeps its own pixels even if the player
// later reuses its buffer.
struct THookSeen {
  int64_t Pts;
  QImage Bitmap;
};

class PlayerTest : public ::testing::Test {
 public:
  // Runs once for the whole suite. It loads the libraries from AppFolder() + "Dll/" unless they
  // are already loaded. A failure stops every test and reports LastError().
  static void SetUpTestSuite() {
    TFFPlayer loader;
    ASSERT_TRUE(loader.LibrariesLoaded() || loader.LoadLibraries(AppFolder() + "Dll/")) << loader.LastError();
  }

  void SetUp() override {
    P = std::make_unique<TFFPlayer>();
    // Each open records the duration and frame size and counts itself. sw and sh are written only
    // when a test has set AreaW; otherwise the player keeps the display size it proposed.
    P->OnFileOpen = [this](TCustomPlayer*, int64_t duration, int w, int h, int& sw, int& sh) {
      Duration = duration;
      FrameW = w;
      FrameH = h;
      FileOpens++;
      if (AreaW > 0) {
        sw = AreaW;
        sh = AreaH;
      }
    };
    // Positions is written and read without Mutex, unlike States and Hooks. OnMainThread records
    // whether each call actually came on the main thread.
    P->OnPosition = [this](TCustomPlayer*, int64_t pts) {
      Positions.push_back({pts, Clock::now(), IsMainThread()});
    };
    P->OnState = [this](TCustomPlayer*, TPlayState s) {
      std::lock_guard<std::mutex> lock(Mutex);
      States.push_back(s);
    };
    P->OnHook = [this](TCustomPlayer*, QImage& bitmap, int64_t pts) {
      std::lock_guard<std::mutex> lock(Mutex);
      Hooks.push_back({pts, bitmap.copy()});
    };
  }

  void TearDown() override { P.reset(); }

  // Waits, serving the main thread, until done() or the time is up.
  static bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto limit = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > limit) return false;
      ServeMainThreadCalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // done() is never true, so this only serves the main thread for ms milliseconds.
  static void Play(int ms) { WaitFor([] { return false; }, ms); }

  bool SawState(TPlayState s) {
    std::lock_guard<std::mutex> lock(Mutex);
    return std::find(States.begin(), States.end(), s) != States.end();
  }
  // Returns a copy taken under Mutex, so the caller can read it while the hook thread keeps
  // appending.
  std::vector<THookSeen> HooksCopy() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Hooks;
  }
  // Gives -1 until the first position arrives.
  int64_t LastPosition() const { return Positions.empty() ? -1 : Positions.back().Pts; }

  // A generated clip of the fixtures' kind ("mp4", "wav", ...).
  static std::string Clip(const char* kind, double seconds) {
    FixtureSpec spec;
    spec.kind = kind;
    spec.seconds = seconds;
    return Fixture(spec);
  }

  // A folder of its own for one test's files.
  static std::string Scratch(const std::string& name) {
    // The process id in the name keeps concurrent runs apart. The folder is emptied and recreated
    // so each test starts clean.
    const std::string dir = FixtureDir() + "/player-" + name + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::unique_ptr<TFFPlayer> P;
  std::mutex Mutex;
  std::vector<TPlayState> States;
  std::vector<THookSeen> Hooks;
  std::vector<TPositionSeen> Positions;
  int64_t Duration = 0;
  int FrameW = 0, FrameH = 0, FileOpens = 0;
  int AreaW = 0, AreaH = 0;  // the size OnFileOpen hands back, when set
};

}  // namespace pivora::test
