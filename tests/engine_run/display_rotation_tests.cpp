// Clips whose display matrix tells players to turn the stored pictures: a
// conversion turns them that way first and then applies the style, so the
// output shows the style applied to what the user saw, stored upright and
// without a matrix.
#include "EngineJob.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pivora;
using namespace pivora::test;

namespace {

struct TTurn {
  int Turns;
  bool Mirror;
};

void PrintTo(const TTurn& t, std::ostream* os) { *os << t.Turns << (t.Mirror ? " mirrored" : ""); }

// A short 4:3 clip whose matrix shows it turned by t.
FixtureSpec TurnedClip(TTurn t, double seconds = 0.4) {
  FixtureSpec s = FourThreeClipSpec();
  s.seconds = seconds;
  s.displayMatrix = DisplayMatrix(t.Turns, t.Mirror);
  return s;
}

// The fixtures' picture helper numbers the eight transforms as the presets.
int PresetLike(const TPictureTransform& t) {
  for (int p = 0; p < PresetCount; ++p)
    if (PresetTransform(p) == t) return p;
  return -1;
}

// The stored picture turned as players show it, then in the style.
QImage Expected(const QImage& stored, TTurn shown, int style) {
  return Transform(Transform(stored, PresetLike(TPictureTransform::Make(shown.Turns, shown.Mirror))), style);
}

std::string Name(TTurn t, int style) {
  return "turn" + std::to_string(t.Turns) + (t.Mirror ? "m" : "") + "_style" + std::to_string(style);
}

// The output's first and last pictures against the expected ones; a
// different transform of the same size must not pass.
void ExpectPictures(const std::string& input, const std::string& output, TTurn shown, int style,
                    const std::string& trace) {
  const std::vector<QImage> src = DecodeVideoFrames(input, 100);
  const std::vector<QImage> dst = DecodeVideoFrames(output, 100);
  ASSERT_FALSE(src.empty()) << trace;
  ASSERT_EQ(dst.size(), src.size()) << trace;
  for (size_t i : {size_t(0), src.size() - 1}) {
    const QImage expected = Expected(src[i], shown, style);
    EXPECT_GT(Psnr(dst[i], expected), 26.0) << trace << " frame " << i;
    const QImage wrong = Transform(expected, 4);  // mirrored: same size, other picture
    EXPECT_LT(Psnr(dst[i], wrong), 20.0) << trace << " frame " << i;
  }
}

class DisplayRotation : public ::testing::TestWithParam<TTurn> {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

}  // namespace

// Every matrix with a plain, a turning and a mirroring style: geometry and
// pictures follow, and the output carries no matrix.
TEST_P(DisplayRotation, OutputIsTheStyleAppliedToWhatPlayersShow) {
  const TTurn shown = GetParam();
  const FixtureSpec spec = TurnedClip(shown);
  const std::string input = Fixture(spec);
  // The container keeps every matrix but the identity, which means none.
  if (shown.Turns != 0 || shown.Mirror)
    ASSERT_EQ(StreamOf(input, "video").displayMatrix, spec.displayMatrix) << "the fixture keeps its matrix";
  for (int style : {0, 3, 6}) {
    const std::string name = Name(shown, style);
    const std::string output = OutputPath("display_" + name + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Preset = style;
    auto e = RunJob(input, output, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << name << ": " << e->RunResult().ErrorMessage;
    const MediaInfo::Stream v = StreamOf(output, "video");
    const bool swapped = TPictureTransform::Make(shown.Turns, shown.Mirror).Then(PresetTransform(style)).SwapsSize();
    EXPECT_EQ(v.width, swapped ? spec.height : spec.width) << name;
    EXPECT_EQ(v.height, swapped ? spec.width : spec.height) << name;
    EXPECT_TRUE(v.displayMatrix.empty()) << name;
    ExpectPictures(input, output, shown, style, name);
  }
}

INSTANTIATE_TEST_SUITE_P(AllEight, DisplayRotation,
                         ::testing::Values(TTurn{0, false}, TTurn{1, false}, TTurn{2, false}, TTurn{3, false},
                                           TTurn{0, true}, TTurn{1, true}, TTurn{2, true}, TTurn{3, true}),
                         [](const ::testing::TestParamInfo<TTurn>& info) {
                           return "Turn" + std::to_string(info.param.Turns) + (info.param.Mirror ? "Mirrored" : "");
                         });

class DisplayRotationJobs : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

// Asked to ignore the flag, the engine converts the pictures as stored.
TEST_F(DisplayRotationJobs, IgnoringTheFlagKeepsTheStoredPictures) {
  const FixtureSpec spec = TurnedClip({1, false});
  const std::string input = Fixture(spec);
  const std::string output = OutputPath("display_ignored.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Preset = 4;
  s.IgnoreDisplayRotation = true;
  auto e = RunJob(input, output, s, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_EQ(StreamOf(output, "video").width, spec.width);
  EXPECT_TRUE(StreamOf(output, "video").displayMatrix.empty());
  ExpectPictures(input, output, {0, false}, s.Preset, "ignored");
}

// A trimmed part and a two-pass encode of a turned clip come out turned too.
TEST_F(DisplayRotationJobs, TrimsAndBothPassesAgree) {
  const std::string input = Fixture(TurnedClip({3, false}, 2.0));
  const std::string logBase = OutputPath("display_twopass");
  for (const char* pass : {"1", "2"}) {
    const std::string output = OutputPath(std::string("display_pass") + pass + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Preset = 3;
    s.StartMs = 800;
    s.DurationMs = 600;
    s.Options = {{"pass", pass}, {"passlogfile", logBase}};
    auto e = RunJob(input, output, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << pass << ": " << e->RunResult().ErrorMessage;
    // A quarter turn back and a quarter turn forth: upright, as stored.
    const std::vector<QImage> dst = DecodeVideoFrames(output, 100);
    ASSERT_EQ(dst.size(), 15u) << pass;
    const std::vector<QImage> src = DecodeVideoFrames(input, 1, 20);
    ASSERT_EQ(src.size(), 1u);
    EXPECT_GT(Psnr(dst[0], Expected(src[0], {3, false}, s.Preset)), 26.0) << pass;
    EXPECT_EQ(dst[0].size(), src[0].size()) << pass;
  }
}

// Matrices that are no quarter turn: a damaged one is ignored, a slanted
// one is taken as the nearest quarter turn; both say so in the log.
TEST_F(DisplayRotationJobs, DamagedAndSlantedMatricesAreLoggedNotFollowedBlindly) {
  const int32_t w = 1 << 30;
  struct Case {
    const char* name;
    std::vector<int32_t> matrix;
    TTurn shown;
    const char* log;
  } cases[] = {
      {"flat", {65536, 65536, 0, 65536, 65536, 0, 0, 0, w}, {0, false}, "Display matrix ignored"},
      {"hundred_degrees", {-11380, 64540, 0, -64540, -11380, 0, 0, 0, w}, {1, false}, "nearest quarter turn"},
  };
  for (const auto& c : cases) {
    FixtureSpec spec = FourThreeClipSpec();
    spec.seconds = 0.4;
    spec.displayMatrix = c.matrix;
    const std::string input = Fixture(spec);
    const std::string output = OutputPath(std::string("display_") + c.name + ".mp4");
    TJobEvents ev;
    auto e = RunJob(input, output, {}, ev);
    ASSERT_FALSE(e->RunResult().HasError) << c.name << ": " << e->RunResult().ErrorMessage;
    EXPECT_TRUE(ev.LogHas(c.log)) << c.name;
    ExpectPictures(input, output, c.shown, 0, c.name);
  }
}

// Crop and pad sizes speak of the stored picture: on a turned clip they are
// refused with a way out, and no file is left.
TEST_F(DisplayRotationJobs, CropOnATurnedClipIsRefusedWithAWayOut) {
  const std::string input = Fixture(TurnedClip({1, false}));
  const std::string output = OutputPath("display_crop.mp4");
  auto e = std::make_unique<TCustomFFmpeg>();
  e->PrepareEngine();
  ASSERT_TRUE(e->AddInputFile(input)) << e->LastError();
  e->SetOption("croptop", "8");
  EXPECT_LT(e->AddOutputFile(output), 1);
  EXPECT_NE(e->LastError().find("rotation flag"), std::string::npos) << e->LastError();
}
