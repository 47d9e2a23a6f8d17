// Trim, frame limits, frame-rate control, "shortest", hooks and progress.
#include "EngineJob.h"

#include "Common/Support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace pivora;
using namespace pivora::test;

namespace {

class EngineEdgeCases : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

// Index of the source frame that best matches the picture.
int BestMatch(const QImage& picture, const std::vector<QImage>& source, int preset) {
  int best = -1;
  double bestPsnr = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const double p = Psnr(picture, Transform(source[i], preset));
    if (p > bestPsnr) {
      bestPsnr = p;
      best = int(i);
    }
  }
  return best;
}

}  // namespace

// Start and recording time give the span the trim dialog chose, starting
// with the picture at the trim start, and the progress total is the span.
TEST_F(EngineEdgeCases, TrimGivesTheChosenSpan) {
  FixtureSpec spec = FourThreeClipSpec();
  spec.seconds = 3.0;
  const std::string input = Fixture(spec);
  const std::string out = OutputPath("trim.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "rotate=270";
  s.StartMs = 1000;
  s.DurationMs = 1200;
  auto e = RunJob(input, out, s, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  const auto v = StreamOf(out, "video");
  const auto a = StreamOf(out, "audio");
  EXPECT_NEAR(v.duration, 1.2, 0.05);
  EXPECT_NEAR(a.duration, 1.2, 0.06);
  EXPECT_EQ(ev.LastTotalMs, 1200);
  EXPECT_NEAR(ev.LastCurrentMs, 1200, 50);
  const std::vector<QImage> source = DecodeVideoFrames(input, 75);
  const std::vector<QImage> output = DecodeVideoFrames(out, 100);
  ASSERT_EQ(output.size(), 30u);
  EXPECT_EQ(BestMatch(output.front(), source, 1), 25);
  EXPECT_EQ(BestMatch(output.back(), source, 1), 54);
}

TEST_F(EngineEdgeCases, VframesLimitsTheVideoFrames) {
  const std::string out = OutputPath("vframes.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Options = {{"vframes", "10"}};
  auto e = RunJob(Fixture(FourThreeClipSpec()), out, s, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_TRUE(e->RunResult().Finished);
  EXPECT_EQ(DecodeVideoFrames(out, 100).size(), 10u);
}

// Frame-rate control: 25 frames/s into a 30 frames/s encoder.
TEST_F(EngineEdgeCases, FrameRateControlDuplicatesOrPassesFrames) {
  struct Case {
    const char* vsync;
    size_t frames;
    int duplicated;
  } cases[] = {
      // 50 pictures from 0 to 1.96 s cover 59 ticks of 1/30 s: the last
      // picture is not stretched beyond its own time.
      {"1", 59, 9},
      {"0", 50, 0},
  };
  for (const auto& c : cases) {
    const std::string out = OutputPath(std::string("vsync") + c.vsync + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = {{"r", "30"}, {"vsync", c.vsync}};
    auto e = RunJob(Fixture(FourThreeClipSpec()), out, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    EXPECT_EQ(DecodeVideoFrames(out, 200).size(), c.frames) << "vsync " << c.vsync;
    EXPECT_EQ(e->RunResult().FramesDuplicated, c.duplicated) << "vsync " << c.vsync;
    EXPECT_EQ(e->RunResult().FramesDropped, 0) << "vsync " << c.vsync;
  }
}

// Two inputs: 1 s of video and 3 s of audio. "shortest" ends everything
// with the shorter input; without it the audio goes on.
TEST_F(EngineEdgeCases, ShortestEndsWithTheShorterInput) {
  FixtureSpec video = FourThreeClipSpec();
  video.seconds = 1.0;
  video.audio = false;
  FixtureSpec audio;
  audio.kind = "wav";
  audio.seconds = 3.0;
  for (bool shortest : {true, false}) {
    const std::string out = OutputPath(shortest ? "shortest.mp4" : "longest.mp4");
    TCustomFFmpeg e;
    e.PrepareEngine();
    e.SetVerbose(-1);
    ASSERT_TRUE(e.AddInputFile(Fixture(video))) << e.LastError();
    ASSERT_TRUE(e.AddInputFile(Fixture(audio))) << e.LastError();
    e.SetOption("vcodec", "mpeg4");
    e.SetOption("acodec", "libfaac");
    e.SetOption("ar", "44100");
    e.SetOption("ac", "2");
    if (shortest) e.SetOption("shortest", "1");
    ASSERT_GE(e.AddOutputFile(out), 1) << e.LastError();
    e.StartConversion(false);
    ASSERT_FALSE(e.RunResult().HasError) << e.RunResult().ErrorMessage;
    EXPECT_NEAR(StreamOf(out, "video").duration, 1.0, 0.05);
    EXPECT_NEAR(StreamOf(out, "audio").duration, shortest ? 1.0 : 3.0, 0.15) << shortest;
  }
}

// The custom hook edits the bitmap of every picture before the chain; a
// handler that throws leaves its picture unchanged; StopHook ends it.
TEST_F(EngineEdgeCases, CustomHookEditsPicturesUntilItStops) {
  const std::string input = Fixture(FourThreeClipSpec());
  const std::string out = OutputPath("custom_hook.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "rotate=90";
  auto e = ConfigureJob(input, out, s, ev);
  int calls = 0;
  e->SetOnCustomHook([&](TCustomFFmpeg*, QImage& bitmap, int frame, int64_t, bool& update, bool& stop) {
    ++calls;
    if (frame == 4) throw std::runtime_error("handler broke");
    if (frame >= 10) bitmap.fill(QColor(255, 255, 255));
    update = frame >= 10;
    stop = frame == 20;
  });
  e->StartConversion(false);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_EQ(calls, 20);
  EXPECT_TRUE(ev.LogHas("0: Error occurs OnCustomHook: handler broke"));
  const auto src = DecodeVideoFrames(input, 50);
  const auto dst = DecodeVideoFrames(out, 50);
  ASSERT_EQ(dst.size(), 50u);
  QImage white(dst[0].size(), QImage::Format_BGR888);
  white.fill(QColor(255, 255, 255));
  EXPECT_GT(Psnr(dst[3], Transform(src[3], 3)), 26.0);   // frame number 4 (threw)
  EXPECT_GT(Psnr(dst[9], white), 30.0);                  // frame number 10
  EXPECT_GT(Psnr(dst[19], white), 30.0);                 // frame number 20 (stops, still updated)
  EXPECT_GT(Psnr(dst[30], Transform(src[30], 3)), 26.0);
}

// Progress: reports while running, the last one at the end; none before
// the first picture; an audio-only output has no frame number.
TEST_F(EngineEdgeCases, ProgressReportsCarryTheRunsPosition) {
  {
    const std::string out = OutputPath("progress.mp4");
    TJobEvents ev;
    auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, TJobSettings{}, ev);
    e->SetProgressInterval(0);
    int lastFrame = 0;
    bool ordered = true, firstSecondFps = true;
    e->SetOnProgress(
        [&](TCustomFFmpeg*, int frame, int fps, int current, float q, float, int64_t size, int total) {
          ordered = ordered && frame >= lastFrame && frame >= 1;
          firstSecondFps = firstSecondFps && (fps >= 0);
          lastFrame = frame;
          ev.LastCurrentMs = current;
          ev.LastTotalMs = total;
          ++ev.Progress;
          EXPECT_GE(q, 0.0f);
          EXPECT_GE(size, 0);
        });
    e->StartConversion(false);
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    EXPECT_GT(ev.Progress, 10);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(lastFrame, 50);
    EXPECT_NEAR(ev.LastCurrentMs, 2000, 30);
    EXPECT_NEAR(ev.LastTotalMs, 2000, 100);
  }
  {
    const std::string out = OutputPath("progress_audio_only.mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = {{"vn", "1"}};
    auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, s, ev);
    int frame = 0, fps = 0;
    float quality = 0;
    e->SetOnProgress([&](TCustomFFmpeg*, int f, int r, int current, float q, float, int64_t, int) {
      frame = f;
      fps = r;
      quality = q;
      ev.LastCurrentMs = current;
    });
    e->StartConversion(false);
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(fps, -1);
    EXPECT_EQ(quality, -1.0f);
    EXPECT_NEAR(ev.LastCurrentMs, 2000, 60);
  }
}

TEST_F(EngineEdgeCases, BadChainsFailTheSetupWithTheReason) {
  struct Case {
    const char* chain;
    std::vector<std::pair<std::string, std::string>> options;
    const char* message;
  } cases[] = {
      {"rotate=45", {}, "Error opening filters: Unsupported rotation"},
      {"nosuchfilter", {}, "Error opening filters!"},
  };
  for (const auto& c : cases) {
    const std::string out = OutputPath("badchain.mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Chain = c.chain;
    s.Options = c.options;
    auto e = RunJob(Fixture(FourThreeClipSpec()), out, s, ev);
    EXPECT_TRUE(e->RunResult().HasError) << c.chain;
    EXPECT_EQ(e->RunResult().ErrorMessage.rfind(c.message, 0), 0u) << e->RunResult().ErrorMessage;
    EXPECT_EQ(ev.Terminations, 1);
    EXPECT_FALSE(FileExists(out)) << c.chain;
  }
}

// Two-pass encoding: pass 1 writes the statistics log, pass 2 reads it;
// "vstats_file" gets one line per encoded picture.
TEST_F(EngineEdgeCases, TwoPassLogAndVideoStatistics) {
  const std::string input = Fixture(FourThreeClipSpec());
  const std::string logBase = OutputPath("twopass");
  const std::string stats = OutputPath("vstats.txt");
  for (const char* pass : {"1", "2"}) {
    const std::string out = OutputPath(std::string("pass") + pass + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = {{"pass", pass}, {"passlogfile", logBase}};
    if (std::string(pass) == "2") s.Options.push_back({"vstats_file", stats});
    auto e = RunJob(input, out, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << "pass " << pass << ": " << e->RunResult().ErrorMessage;
    EXPECT_EQ(DecodeVideoFrames(out, 100).size(), 50u);
    EXPECT_GT(FileSizeByName(logBase + "-0.log"), 0) << pass;
  }
  std::FILE* f = std::fopen(stats.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int lines = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f))
    if (std::string(line).rfind("frame=", 0) == 0) ++lines;
  std::fclose(f);
  EXPECT_EQ(lines, 50);

  // Without a name the log goes to the user's cache folder, never to the
  // current folder or the program's.
  const std::string cache = OutputPath("cache");
  ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);
  TJobEvents ev;
  TJobSettings s;
  s.Options = {{"pass", "1"}};
  auto e = RunJob(input, OutputPath("default-log.mp4"), s, ev);
  unsetenv("XDG_CACHE_HOME");
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_GT(FileSizeByName(cache + "/pivora/ffmpeg2pass-0.log"), 0);
  EXPECT_FALSE(FileExists("ffmpeg2pass-0.log"));
  EXPECT_FALSE(FileExists(AppFolder() + "ffmpeg2pass-0.log"));
}

// The audio synchronisation modes keep a regular input as it is.
TEST_F(EngineEdgeCases, AudioSyncModesKeepTheAudioInStep) {
  FixtureSpec spec;
  spec.kind = "mkv";
  spec.width = 160;
  spec.height = 120;
  spec.seconds = 2.0;
  spec.sampleRate = 48000;
  spec.channels = 6;
  for (const char* mode : {"1", "100"}) {
    const std::string out = OutputPath(std::string("async") + mode + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = {{"async", mode}};
    auto e = RunJob(Fixture(spec), out, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    EXPECT_NEAR(StreamOf(out, "audio").duration, 2.0, 0.06) << "async " << mode;
    EXPECT_EQ(StreamOf(out, "audio").sampleRate, 44100);
  }
}

// A rate such as 1000000/66667 exceeds what MPEG-4 Part 2 can code; the
// encoder gets the nearest rate it accepts instead of failing to open.
TEST_F(EngineEdgeCases, UncodableFrameRateIsReducedForMpeg4) {
  FixtureSpec spec = FourThreeClipSpec();
  spec.fpsNum = 1000000;
  spec.fpsDen = 66667;
  const std::string out = OutputPath("rate_reduced.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "vflip";
  auto e = RunJob(Fixture(spec), out, s, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  const auto v = StreamOf(out, "video");
  EXPECT_NEAR(v.duration, 2.0, 0.15);
  EXPECT_NEAR(double(DecodeVideoFrames(out, 100).size()), 30.0, 1.0);
}
