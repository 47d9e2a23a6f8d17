// Opening, positions, pause, seek, the end of the file and stopping.
#include "PlayerTestSupport.h"

#include "Binding/FFmpegLoader.h"

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

namespace pivora::test {

namespace {

std::string VideoClip(double seconds = 4.0) { return PlayerTest::Clip("mp4", seconds); }

}  // namespace

TEST_F(PlayerTest, NewPlayerDefaultsAndIdleOperations) {
  EXPECT_EQ(P->GetVersion(), "1.2c");
  EXPECT_EQ(P->AudioVolume(), 128);
  EXPECT_FALSE(P->Playing());
  // Nothing to act on: each returns without an event.
  P->Stop(true);
  P->Stop(false);
  P->Pause();
  P->Resume();
  P->TogglePause();
  P->Seek(1000000);
  EXPECT_TRUE(States.empty());
  // A stored volume above SDL's maximum stays as it is.
  P->SetAudioVolume(192);
  EXPECT_EQ(P->AudioVolume(), 192);
}

TEST_F(PlayerTest, OpenReportsDurationSizeAndPlayState) {
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  EXPECT_EQ(FileOpens, 1);
  EXPECT_NEAR(double(Duration) / 1e6, 4.0, 0.1);
  EXPECT_EQ(FrameW, 320);
  EXPECT_EQ(FrameH, 240);
  ASSERT_TRUE(WaitFor([&] { return SawState(TPlayState::psPlay); }));
  P->Stop(true);
  EXPECT_FALSE(P->Playing());
  EXPECT_TRUE(SawState(TPlayState::psStop));
}

TEST_F(PlayerTest, PositionsArriveOnTheMainThreadAndFollowTheWallClock) {
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  Play(1600);
  P->Stop(true);
  ASSERT_GE(Positions.size(), 10u);
  for (size_t i = 0; i < Positions.size(); ++i) {
    EXPECT_TRUE(Positions[i].OnMainThread);
    if (i > 0) {
      EXPECT_GT(Positions[i].Pts, Positions[i - 1].Pts) << "at " << i;
      // Only moves larger than 10 ms are reported.
      EXPECT_GT(Positions[i].Pts - Positions[i - 1].Pts, 10000);
    }
  }
  // From the second report on (the first waits for the sound to start),
  // the position advances with the wall clock.
  const auto& a = Positions[1];
  const auto& b = Positions.back();
  const double played = double(b.Pts - a.Pts) / 1e6;
  const double elapsed = std::chrono::duration<double>(b.At - a.At).count();
  // Loose bounds: a clock running at twice the speed or standing still
  // fails, a busy machine's wavering does not.
  EXPECT_GT(played, elapsed * 0.6);
  EXPECT_LT(played, elapsed * 1.4);
}

TEST_F(PlayerTest, PauseFreezesThePositionAndResumeContinuesIt) {
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  Play(600);
  P->Pause();
  EXPECT_TRUE(P->IsPaused());
  P->Pause();  // already paused: no second event
  Play(300);  // a report already on its way may still land
  const int64_t paused = LastPosition();
  const size_t reports = Positions.size();
  Play(700);
  EXPECT_EQ(Positions.size(), reports) << "the position moved while paused";
  P->Resume();
  P->Resume();  // already playing: no second event
  Play(500);
  P->Stop(true);
  ASSERT_GT(Positions.size(), reports);
  // The clock continues where it stopped: no jump by the paused time.
  EXPECT_GE(Positions[reports].Pts, paused);
  EXPECT_LT(Positions[reports].Pts, paused + 400000);
  EXPECT_NEAR(double(LastPosition() - paused) / 1e6, 0.5, 0.3);
  std::lock_guard<std::mutex> lock(Mutex);
  EXPECT_EQ(std::count(States.begin(), States.end(), TPlayState::psPause), 1);
  EXPECT_EQ(std::count(States.begin(), States.end(), TPlayState::psResume), 1);
}

TEST_F(PlayerTest, TogglePauseRaisesPauseThenResume) {
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  Play(200);
  P->TogglePause();
  P->TogglePause();
  P->Stop(true);
  std::lock_guard<std::mutex> lock(Mutex);
  const auto pause = std::find(States.begin(), States.end(), TPlayState::psPause);
  ASSERT_NE(pause, States.end());
  EXPECT_NE(std::find(pause, States.end(), TPlayState::psResume), States.end());
}

TEST_F(PlayerTest, SeekShowsThePictureAtTheTarget) {
  P->SetHook(true);
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  Play(300);
  const size_t before = HooksCopy().size();
  P->Seek(2000000);
  ASSERT_TRUE(WaitFor([&] {
    const auto hooks = HooksCopy();
    for (size_t i = before; i < hooks.size(); ++i)
      if (hooks[i].Pts >= 1500000) return true;
    return false;
  }));
  P->Stop(true);
  const auto hooks = HooksCopy();
  auto first = std::find_if(hooks.begin() + long(before), hooks.end(),
                            [](const THookSeen& h) { return h.Pts >= 1500000; });
  ASSERT_NE(first, hooks.end());
  EXPECT_NEAR(double(first->Pts) / 1e6, 2.0, 0.001);
  // The pattern tells the frame: frame 50 at 25 frames a second.
  const double match = Psnr(first->Bitmap, PatternFrame(320, 240, 50));
  EXPECT_GT(match, 30);
  EXPECT_GT(match, Psnr(first->Bitmap, PatternFrame(320, 240, 51)) + 3);
}

TEST_F(PlayerTest, SeekBeyondTheDurationGoesToTheEnd) {
  ASSERT_TRUE(P->Open(VideoClip(2.0), 0)) << P->LastError();
  Play(200);
  P->Seek(60000000);
  // The end is raised once the queues are empty, which may be a few
  // pictures before the last one is shown; the position then reaches the
  // duration.
  ASSERT_TRUE(WaitFor([&] { return SawState(TPlayState::psEnd) && LastPosition() == Duration; }));
  EXPECT_EQ(P->LastError().find("error while seeking"), std::string::npos) << P->LastError();
  P->Stop(true);
}

TEST_F(PlayerTest, TheEndOfTheFileIsReportedWithTheDuration) {
  ASSERT_TRUE(P->Open(VideoClip(1.0), 0)) << P->LastError();
  ASSERT_TRUE(WaitFor([&] { return SawState(TPlayState::psEnd) && LastPosition() == Duration; }));
  // Reaching the end does not close the playback; the owner stops it.
  EXPECT_TRUE(P->Playing());
  P->Stop(false);
  ASSERT_TRUE(WaitFor([&] { return SawState(TPlayState::psStop); }));
  EXPECT_FALSE(P->Playing());
}

TEST_F(PlayerTest, OpenFailuresLeaveTheirReason) {
  struct Case {
    const char* name;
    std::function<std::string()> file;
    std::function<void(TFFPlayer&)> setup;
    std::string expected;  // the end of LastError
  };
  const std::string missing = FixtureDir() + "/no-such-clip.mp4";
  FixtureSpec textSpec;
  textSpec.kind = "text";
  const Case cases[] = {
      {"missing file", [&] { return missing; }, nullptr, missing + ": no such file or directory"},
      {"not media", [&] { return Fixture(textSpec); }, nullptr, ": Unknown format"},
      {"both streams disabled", [] { return VideoClip(); },
       [](TFFPlayer& p) {
         p.DisableAudio = true;
         p.DisableVideo = true;
       },
       ": could not open codecs, no stream to play."},
      {"name too long", [] { return "/tmp/" + std::string(1100, 'a') + ".mp4"; }, nullptr,
       "longer than 1024 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFFPlayer player;
    if (c.setup) c.setup(player);
    const std::string file = c.file();
    EXPECT_FALSE(player.Open(file, 0));
    EXPECT_FALSE(player.Playing());
    const std::string error = player.LastError();
    ASSERT_GE(error.size(), c.expected.size()) << error;
    EXPECT_EQ(error.substr(error.size() - c.expected.size()), c.expected) << error;
  }
}

TEST_F(PlayerTest, LogsFromThePlayersThreadsArriveOnTheMainThread) {
  struct Line {
    TLogType type;
    std::string text;
    bool onMain;
  };
  std::vector<Line> lines;
  P->OnLog = [&](TCustomPlayer*, TLogType type, const std::string& text) {
    lines.push_back({type, text, IsMainThread()});
  };
  const std::string missing = FixtureDir() + "/no-such-clip.mp4";
  // The reason is found on the demux thread; it never waits for the main
  // thread, which is waiting for it.
  EXPECT_FALSE(P->Open(missing, 0));
  EXPECT_EQ(P->LastError(), missing + ": no such file or directory");
  ASSERT_TRUE(WaitFor([&] {
    for (const Line& l : lines)
      if (l.text == P->LastError()) return true;
    return false;
  }));
  for (const Line& l : lines) EXPECT_TRUE(l.onMain) << l.text;
}

TEST_F(PlayerTest, DisableDisplayDisablesVideoAndStillPlaysSound) {
  P->DisableDisplay = true;
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  EXPECT_TRUE(P->DisableVideo);
  Play(500);
  P->Stop(true);
  EXPECT_FALSE(Positions.empty());
  EXPECT_EQ(FrameW, -1);
}

// A file plays with the settings it was opened with: changing them while it
// plays touches nothing of the running playback (its threads never read the
// player's fields) and takes effect with the next file.
TEST_F(PlayerTest, SettingsChangedWhilePlayingApplyToTheNextFile) {
  AreaW = 320;
  AreaH = 240;
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  EXPECT_EQ(FrameW, 320);
  ASSERT_TRUE(WaitFor([&] { return P->Stats().FramesShown > 0; }));
  P->DisableDisplay = true;
  P->DisableVideo = true;
  P->DisableAudio = true;
  const TPlayerStats before = P->Stats();
  Play(500);
  const TPlayerStats after = P->Stats();
  EXPECT_GT(after.FramesShown, before.FramesShown) << "the pictures went on";
  EXPECT_GT(after.AudioCallbacks, before.AudioCallbacks) << "the sound went on";
  P->Stop(true);

  EXPECT_FALSE(P->Open(VideoClip(), 0));
  EXPECT_NE(P->LastError().find("no stream to play"), std::string::npos) << P->LastError();
  P->DisableAudio = false;
  ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
  EXPECT_EQ(FrameW, -1);
  const int64_t frames = P->Stats().FramesShown;
  Play(300);
  P->Stop(true);
  EXPECT_EQ(P->Stats().FramesShown, frames);
}

TEST_F(PlayerTest, AStreamAfterASubtitleStreamStillPlays) {
  FixtureSpec spec;
  spec.kind = "datastream";
  ASSERT_TRUE(P->Open(Fixture(spec), 0)) << P->LastError();
  EXPECT_EQ(FrameW, 320);
  Play(300);
  P->Stop(true);
  EXPECT_FALSE(Positions.empty());
}

// BeginOpen returns while the file is still opening: the owner's thread
// goes on with its events, and the result arrives there afterwards. The
// test holds the lock that probing a file needs, so the open cannot end
// before it lets go.
TEST_F(PlayerTest, BeginOpenLeavesTheCallerFreeWhileTheFileOpens) {
  std::vector<std::pair<bool, bool>> results;  // opened, on the main thread
  P->OnOpened = [&](TCustomPlayer*, bool ok) { results.push_back({ok, IsMainThread()}); };
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  {
    std::lock_guard<std::recursive_mutex> probing(LibraryLock());
    const auto t0 = Clock::now();
    ASSERT_TRUE(P->BeginOpen(VideoClip(), 0)) << P->LastError();
    EXPECT_TRUE(P->Opening());
    EXPECT_FALSE(P->Playing());
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(ticks, 5) << "the caller's events were not served";
    EXPECT_TRUE(results.empty());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 2000);
  }
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return !results.empty();
  }));
  EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(FileOpens, 1);
  EXPECT_TRUE(P->Playing());
  ASSERT_TRUE(WaitFor([&] { return !Positions.empty(); }));

  // A failure arrives the same way, with its reason.
  results.clear();
  const std::string missing = FixtureDir() + "/no-such-clip.mp4";
  ASSERT_TRUE(P->BeginOpen(missing, 0));
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return !results.empty();
  }));
  EXPECT_EQ(results, (std::vector<std::pair<bool, bool>>{{false, true}}));
  EXPECT_EQ(P->LastError(), missing + ": no such file or directory");

  // Stopped while opening: cancelled, and nothing arrives later.
  results.clear();
  ASSERT_TRUE(P->BeginOpen(VideoClip(), 0));
  P->Stop(true);
  EXPECT_FALSE(P->Opening());
  Play(300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(P->Playing());
}

// Many playbacks in one process: each ends its threads and frees its
// objects (run under the sanitizers to see leaks and races).
TEST_F(PlayerTest, RepeatedOpenSeekStopCycles) {
  const std::string clip = VideoClip(2.0);
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(P->Open(clip, 0)) << i << ": " << P->LastError();
    Play(20 + (i % 5) * 10);
    P->Seek(int64_t(i % 3) * 500000);
    if (i % 4 == 0) P->TogglePause();
    Play(10);
    P->Stop(i % 2 == 0);
  }
  P->Stop(true);
  EXPECT_FALSE(P->Playing());
}

}  // namespace pivora::test
