// Whole conversions configured as the main window does them: every preset
// on a 4:3 clip and on a clip with an odd duration and 48 kHz 5.1 audio.
#include "EngineJob.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pivora;
using namespace pivora::test;

namespace {

FixtureSpec OddFiveOneClip() {
  FixtureSpec s;
  s.kind = "mkv";  // audio at 48 kHz 5.1
  s.width = 176;
  s.height = 144;
  s.seconds = 1.37;
  s.sampleRate = 48000;
  s.channels = 6;
  return s;
}

struct PresetCase {
  int Preset;
  bool FiveOne;
};

class PresetConversion : public ::testing::TestWithParam<PresetCase> {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

}  // namespace

// The output is an MP4 with mpeg4 video and 44.1 kHz stereo AAC; quarter
// turns exchange the size, and every checked frame is the source frame
// turned as the preset says.
TEST_P(PresetConversion, OutputFramesAreTheSourceTurnedAsThePresetSays) {
  const PresetCase c = GetParam();
  const FixtureSpec spec = c.FiveOne ? OddFiveOneClip() : FourThreeClipSpec();
  const std::string input = Fixture(spec);
  const std::string output =
      OutputPath("preset" + std::to_string(c.Preset) + (c.FiveOne ? "_51" : "_43") + ".mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Preset = c.Preset;
  auto e = RunJob(input, output, s, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_TRUE(e->RunResult().Finished);
  EXPECT_EQ(ev.Terminations, 1);

  EXPECT_NE(Inspect(output).format.find("mp4"), std::string::npos);
  const MediaInfo::Stream v = StreamOf(output, "video");
  const MediaInfo::Stream a = StreamOf(output, "audio");
  EXPECT_EQ(v.codec, "mpeg4");
  EXPECT_EQ(a.codec, "aac");
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  const bool quarter = c.Preset == 1 || c.Preset == 3 || c.Preset == 6 || c.Preset == 7;
  EXPECT_EQ(v.width, quarter ? spec.height : spec.width);
  EXPECT_EQ(v.height, quarter ? spec.width : spec.height);
  // Audio in step: both streams cover the clip.
  EXPECT_NEAR(v.duration, spec.seconds, 0.1);
  EXPECT_NEAR(a.duration, spec.seconds, 0.1);

  const int frames = int(std::lround(spec.seconds * 25));
  const std::vector<QImage> src = DecodeVideoFrames(input, frames);
  const std::vector<QImage> dst = DecodeVideoFrames(output, frames);
  ASSERT_EQ(dst.size(), src.size());
  for (int i : {0, frames / 2, frames - 1}) {
    const QImage expected = Transform(src[size_t(i)], c.Preset);
    EXPECT_GT(Psnr(dst[size_t(i)], expected), 26.0) << "preset " << c.Preset << " frame " << i;
    // The preset's look-alike (same output size) must not pass.
    static const int kLookAlike[8] = {4, 3, 5, 1, 0, 2, 7, 6};
    const QImage wrong = Transform(src[size_t(i)], kLookAlike[c.Preset]);
    ASSERT_EQ(wrong.size(), expected.size());
    EXPECT_LT(Psnr(dst[size_t(i)], wrong), 20.0) << "preset " << c.Preset << " frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPresets, PresetConversion,
                         ::testing::Values(PresetCase{0, false}, PresetCase{1, false}, PresetCase{2, false},
                                           PresetCase{3, false}, PresetCase{4, false}, PresetCase{5, false},
                                           PresetCase{6, false}, PresetCase{7, false}, PresetCase{0, true},
                                           PresetCase{1, true}, PresetCase{2, true}, PresetCase{3, true},
                                           PresetCase{4, true}, PresetCase{5, true}, PresetCase{6, true},
                                           PresetCase{7, true}),
                         [](const ::testing::TestParamInfo<PresetCase>& info) {
                           return "Preset" + std::to_string(info.param.Preset) +
                                  (info.param.FiveOne ? "_Odd51" : "_FourThree");
                         });
