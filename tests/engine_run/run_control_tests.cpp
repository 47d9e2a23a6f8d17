// Starting, pausing, resuming and stopping runs, and failing runs.
#include "EngineJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace pivora;
using namespace pivora::test;

namespace {

class RunControl : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

FixtureSpec LongClip() {
  FixtureSpec s;
  s.kind = "mp4";
  s.width = 160;
  s.height = 120;
  s.seconds = 6.0;
  return s;
}

double VideoDuration(const std::string& path) { return StreamOf(path, "video").duration; }

}  // namespace

TEST_F(RunControl, ThreadedRunEndsOnItsWorkerWithOneTermination) {
  const std::string out = OutputPath("threaded.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "rotate=90";
  auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, s, ev);
  TSignal ended;
  auto inner = e->OnTerminate();
  e->SetOnTerminate([&](TCustomFFmpeg* sender) {
    inner(sender);
    ended.Raise();
  });
  TCustomFFmpeg::TConvertThread* thread = e->StartConversion(true, 3);
  ASSERT_NE(thread, nullptr);
  const std::thread::id worker = thread->ThreadID();
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(e->Running());
  // A second start while running does nothing.
  EXPECT_EQ(e->StartConversion(true, 3), nullptr);
  thread->Resume();
  ASSERT_TRUE(ended.Wait());
  e->StopConversion();  // returns at once: the run is over
  EXPECT_TRUE(e->RunResult().Finished);
  EXPECT_FALSE(e->RunResult().HasError);
  EXPECT_TRUE(e->Ended());
  EXPECT_EQ(e->ConvertThread(), nullptr);
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_EQ(ev.TerminateThread, worker);
  // An ended engine does not start again.
  EXPECT_EQ(e->StartConversion(false), nullptr);
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_NEAR(VideoDuration(out), 2.0, 0.1);
}

// Stop mid-run: the run still flushes and writes the trailer, so the file
// is complete, playable and shorter.
TEST_F(RunControl, StopMidRunLeavesAPlayableShorterFile) {
  const std::string input = Fixture(LongClip());
  const std::string out = OutputPath("stopped.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "hflip";
  auto e = ConfigureJob(input, out, s, ev);
  e->SetProgressInterval(0);
  e->SetOnProgress([&](TCustomFFmpeg* sender, int frame, int, int, float, float, int64_t, int) {
    // From the run's own thread a stop only requests.
    if (frame >= 25) sender->StopConversion();
  });
  e->StartConversion(false);
  EXPECT_FALSE(e->RunResult().Finished);
  EXPECT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_EQ(ev.Terminations, 1);
  const double d = VideoDuration(out);
  EXPECT_GT(d, 0.9);
  EXPECT_LT(d, 3.0);
  const auto frames = DecodeVideoFrames(out, 1000);
  EXPECT_EQ(double(frames.size()), std::round(d * 25));
  EXPECT_GT(Psnr(frames[0], Transform(DecodeVideoFrames(input, 1)[0], 4)), 26.0);
}

// Paused: no progress at all until Resume; then the run goes on to its end.
TEST_F(RunControl, PausedRunMakesNoProgressUntilResumed) {
  const std::string out = OutputPath("paused.mp4");
  TJobEvents ev;
  auto e = ConfigureJob(Fixture(LongClip()), out, TJobSettings{}, ev);
  e->SetPipelined(true);
  e->SetProgressInterval(0);
  TSignal paused;
  std::atomic<int> reports{0};
  bool pausedOnce = false;
  e->SetOnProgress([&](TCustomFFmpeg* sender, int frame, int, int, float, float, int64_t, int) {
    ++reports;
    if (frame >= 20 && !pausedOnce) {
      pausedOnce = true;
      sender->PauseConversion();
      paused.Raise();
    }
  });
  TSignal ended;
  e->SetOnTerminate([&](TCustomFFmpeg*) { ended.Raise(); });
  auto* thread = e->StartConversion(true, 3);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(paused.Wait());
  // Both stages of the split run are held: the output stage would report.
  EXPECT_NE(TEngineAccess::Control(*e).StageThread.load(), std::thread::id());
  const int before = reports.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports.load(), before);
  EXPECT_TRUE(e->Paused());
  EXPECT_TRUE(e->Running());
  e->ResumeConversion();
  ASSERT_TRUE(ended.Wait());
  e->StopConversion();
  EXPECT_GT(reports.load(), before);
  EXPECT_TRUE(e->RunResult().Finished);
  EXPECT_NEAR(VideoDuration(out), 6.0, 0.1);
}

TEST_F(RunControl, StopOnAPausedRunEndsIt) {
  const std::string out = OutputPath("paused_stop.mp4");
  TJobEvents ev;
  auto e = ConfigureJob(Fixture(LongClip()), out, TJobSettings{}, ev);
  e->SetPipelined(true);
  e->SetProgressInterval(0);
  TSignal paused;
  bool pausedOnce = false;
  e->SetOnProgress([&](TCustomFFmpeg* sender, int frame, int, int, float, float, int64_t, int) {
    if (frame >= 20 && !pausedOnce) {
      pausedOnce = true;
      sender->PauseConversion();
      paused.Raise();
    }
  });
  auto* thread = e->StartConversion(true, 3);
  ASSERT_NE(thread, nullptr);
  thread->Resume();
  ASSERT_TRUE(paused.Wait());
  EXPECT_NE(TEngineAccess::Control(*e).StageThread.load(), std::thread::id());
  e->StopConversion();  // returns after the termination: both stages ended
  EXPECT_EQ(TEngineAccess::Control(*e).StageThread.load(), std::thread::id());
  EXPECT_FALSE(e->Running());
  EXPECT_TRUE(e->Ended());
  EXPECT_FALSE(e->RunResult().Finished);
  EXPECT_FALSE(e->RunResult().HasError);
  EXPECT_EQ(ev.Terminations, 1);
  const double d = VideoDuration(out);
  EXPECT_GT(d, 0.5);
  EXPECT_LT(d, 5.0);
}

// A worker that is stopped before it was ever let go converts nothing,
// leaves no file and still reports its end once.
TEST_F(RunControl, StopBeforeTheWorkerRunsLeavesNoFile) {
  const std::string out = OutputPath("never_ran.mp4");
  TJobEvents ev;
  auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, TJobSettings{}, ev);
  ASSERT_NE(e->StartConversion(true, 0), nullptr);
  e->StopConversion();
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_FALSE(e->RunResult().Finished);
  EXPECT_FALSE(FileExists(out));
}

TEST_F(RunControl, EndConversionOfANeverStartedRunDeliversItsTerminationOnce) {
  const std::string out = OutputPath("ended_unstarted.mp4");
  TJobEvents ev;
  auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, TJobSettings{}, ev);
  e->EndConversion();
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_NE(ev.TerminateThread, std::this_thread::get_id());
  EXPECT_FALSE(e->RunResult().Finished);
  EXPECT_FALSE(e->RunResult().HasError);
  e->EndConversion();
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_EQ(e->StartConversion(false), nullptr);
}

TEST_F(RunControl, StartWithoutOutputFailsWithTheMessage) {
  TJobEvents ev;
  TCustomFFmpeg e;
  e.PrepareEngine();
  e.SetOnTerminate([&](TCustomFFmpeg*) { ++ev.Terminations; });
  e.SetOnLog([&](TCustomFFmpeg*, int level, const std::string& msg) {
    ev.Log.push_back(std::to_string(level) + ": " + msg);
  });
  ASSERT_TRUE(e.AddInputFile(Fixture(FourThreeClipSpec())));
  EXPECT_EQ(e.StartConversion(true, 3), nullptr);
  EXPECT_TRUE(e.RunResult().HasError);
  EXPECT_EQ(e.RunResult().ErrorMessage, "At least one output file must be specified");
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_TRUE(ev.LogHas("-1: At least one output file must be specified"));
}

// A stop asked for from inside the termination handler (the handler runs
// on the thread that ends the run) only requests, for every way a run can
// end: a refused start, an end without a run, a run on a worker.
TEST_F(RunControl, StopFromTheTerminationHandlerReturns) {
  for (const std::string how : {"refused", "never started", "worker"}) {
    SCOPED_TRACE(how);
    TJobEvents ev;
    std::unique_ptr<TCustomFFmpeg> e;
    if (how == "refused") {
      e = std::make_unique<TCustomFFmpeg>();
      e->PrepareEngine();
      ASSERT_TRUE(e->AddInputFile(Fixture(FourThreeClipSpec())));
    } else {
      e = ConfigureJob(Fixture(FourThreeClipSpec()), OutputPath("stop_in_handler.mp4"), TJobSettings{}, ev);
    }
    TSignal ended;
    int terminations = 0;
    e->SetOnTerminate([&](TCustomFFmpeg* sender) {
      ++terminations;
      sender->StopConversion();
      sender->EndConversion();
      ended.Raise();
    });
    if (how == "refused") {
      EXPECT_EQ(e->StartConversion(true, 3), nullptr);
    } else if (how == "never started") {
      e->EndConversion();
    } else {
      auto* thread = e->StartConversion(true, 3);
      ASSERT_NE(thread, nullptr);
      thread->Resume();
    }
    ASSERT_TRUE(ended.Wait());
    e->StopConversion();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(e->Ended());
  }
}

// A start and an end of the same never-run engine from two threads at once
// (a Stop while an ending task starts the next one): whichever wins, the
// termination comes exactly once.
TEST_F(RunControl, RacingStartAndEndDeliverOneTermination) {
  for (int round = 0; round < 20; ++round) {
    TJobEvents ev;
    auto e = ConfigureJob(Fixture(FourThreeClipSpec()), OutputPath("start_end_race.mp4"), TJobSettings{}, ev);
    std::atomic<bool> go{false};
    std::thread starter([&] {
      while (!go) std::this_thread::yield();
      if (auto* thread = e->StartConversion(true, 3)) thread->Resume();
    });
    go = true;
    e->EndConversion();
    starter.join();
    e->StopConversion();  // waits for a run that the starter may have begun
    EXPECT_EQ(ev.Terminations, 1) << "round " << round;
    EXPECT_TRUE(e->Ended());
  }
}

// A run that fails mid-file reports the error and leaves no output behind.
TEST_F(RunControl, FailingRunReportsTheErrorAndLeavesNoFile) {
  FixtureSpec spec = LongClip();
  spec.kind = "truncated";
  const std::string out = OutputPath("failed.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Options = {{"xerror", "1"}};
  auto e = RunJob(Fixture(spec), out, s, ev);
  EXPECT_TRUE(e->RunResult().HasError);
  EXPECT_NE(e->RunResult().ErrorMessage.find("Error while decoding stream #0."), std::string::npos)
      << e->RunResult().ErrorMessage;
  EXPECT_TRUE(ev.LogHas("-1: Error while decoding stream"));
  EXPECT_EQ(ev.Terminations, 1);
  EXPECT_FALSE(FileExists(out));
}

// Without "xerror" a broken input only loses what cannot be decoded.
TEST_F(RunControl, BrokenInputWithoutXerrorStillGivesAPlayableFile) {
  FixtureSpec spec = LongClip();
  spec.kind = "truncated";
  const std::string out = OutputPath("truncated.mp4");
  TJobEvents ev;
  auto e = RunJob(Fixture(spec), out, TJobSettings{}, ev);
  EXPECT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_TRUE(e->RunResult().Finished);
  const double d = VideoDuration(out);
  EXPECT_GT(d, 0.5);
  EXPECT_LT(d, 6.0);
  EXPECT_GT(DecodeVideoFrames(out, 1000).size(), 10u);
}

// Garbage in the middle of the media data: without "xerror" only the
// broken packets are lost, and the run ends normally; with it the run
// fails at the first one.
TEST_F(RunControl, DecodeErrorsDropOnlyTheBrokenPackets) {
  FixtureSpec spec = LongClip();
  spec.kind = "corrupt";
  const std::string input = Fixture(spec);
  {
    const std::string out = OutputPath("corrupt.mp4");
    TJobEvents ev;
    auto e = RunJob(input, out, TJobSettings{}, ev);
    EXPECT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    EXPECT_TRUE(e->RunResult().Finished);
    EXPECT_TRUE(ev.LogHas("1: Error while decoding stream #0."));
    EXPECT_GT(DecodeVideoFrames(out, 1000).size(), 100u);  // the first and last thirds at least
    EXPECT_NEAR(VideoDuration(out), 6.0, 0.2);
  }
  {
    const std::string out = OutputPath("corrupt_xerror.mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = {{"xerror", "1"}};
    auto e = RunJob(input, out, s, ev);
    EXPECT_TRUE(e->RunResult().HasError);
    EXPECT_EQ(e->RunResult().ErrorMessage.rfind("Error while decoding stream #0.", 0), 0u)
        << e->RunResult().ErrorMessage;
    EXPECT_FALSE(FileExists(out));
  }
}
