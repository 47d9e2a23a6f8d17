// Crop, pad and scale without a chain, stream copy, volume and previews.
#include "EngineJob.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace pivora;
using namespace pivora::test;

namespace {

class PicturePath : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

}  // namespace

// Each geometry option gives its size, and the picture inside is the
// source's (the pad border has the pad colour, black by default).
TEST_F(PicturePath, CropPadAndScaleGiveTheirGeometry) {
  const std::string input = Fixture(FourThreeClipSpec());  // 160x120
  const QImage source = DecodeVideoFrames(input, 1)[0];
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    int width, height;
    QRect sourceRect;  // what of the source is expected ...
    QRect outputRect;  // ... where in the output
  } cases[] = {
      {"crop", {{"croptop", "16"}, {"cropbottom", "16"}, {"cropleft", "32"}, {"cropright", "32"}}, 96, 88,
       QRect(32, 16, 96, 88), QRect(0, 0, 96, 88)},
      {"pad", {{"padtop", "16"}, {"padbottom", "16"}, {"padleft", "32"}, {"padright", "32"}}, 224, 152,
       QRect(0, 0, 160, 120), QRect(32, 16, 160, 120)},
      {"scale", {{"s", "80x60"}}, 80, 60, QRect(0, 0, 160, 120), QRect(0, 0, 80, 60)},
  };
  for (const auto& c : cases) {
    const std::string out = OutputPath(std::string("geometry_") + c.name + ".mp4");
    TJobEvents ev;
    TJobSettings s;
    s.Options = c.options;
    auto e = RunJob(input, out, s, ev);
    ASSERT_FALSE(e->RunResult().HasError) << c.name << ": " << e->RunResult().ErrorMessage;
    const auto v = StreamOf(out, "video");
    EXPECT_EQ(v.width, c.width) << c.name;
    EXPECT_EQ(v.height, c.height) << c.name;
    const QImage picture = DecodeVideoFrames(out, 1)[0];
    const QImage expected = source.copy(c.sourceRect).scaled(c.outputRect.size(), Qt::IgnoreAspectRatio,
                                                             Qt::SmoothTransformation);
    EXPECT_GT(Psnr(picture.copy(c.outputRect).convertToFormat(QImage::Format_BGR888),
                   expected.convertToFormat(QImage::Format_BGR888)),
              24.0)
        << c.name;
    if (std::string(c.name) == "pad") {
      const QColor corner = picture.pixelColor(2, 2);
      EXPECT_LT(corner.red() + corner.green() + corner.blue(), 30) << "pad colour";
    }
  }
}

// Crop or pad with a resizing chain is refused as the filters say.
TEST_F(PicturePath, CropWithAChainIsRefused) {
  const std::string out = OutputPath("crop_chain.mp4");
  TJobEvents ev;
  TCustomFFmpeg e;
  e.PrepareEngine();
  e.SetVerbose(-1);
  ASSERT_TRUE(e.AddInputFile(Fixture(FourThreeClipSpec())));
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("vfilters", "hflip");
  e.SetOption("cropleft", "8");
  // The output creation already refuses this combination; a run given it
  // anyway fails in its setup with the filter text.
  if (e.AddOutputFile(out) >= 0) {
    e.StartConversion(false);
    EXPECT_TRUE(e.RunResult().HasError);
    EXPECT_EQ(e.RunResult().ErrorMessage,
              "Error opening filters: Cannot enable crop options and filters at the same time.");
  } else {
    EXPECT_EQ(e.LastError(), "Cannot enable crop options and filters at the same time.");
  }
}

// Audio copied as it is, video re-encoded and turned; "vol" with a copied
// stream is refused.
TEST_F(PicturePath, AudioStreamCopy) {
  const std::string input = Fixture(FourThreeClipSpec());
  {
    const std::string out = OutputPath("acopy.mp4");
    TJobEvents ev;
    TCustomFFmpeg e;
    e.PrepareEngine();
    e.SetVerbose(-1);
    ASSERT_TRUE(e.AddInputFile(input));
    e.SetOption("vcodec", "mpeg4");
    e.SetOption("vfilters", "rotate=180");
    e.SetOption("acodec", "copy");
    ASSERT_GE(e.AddOutputFile(out), 1) << e.LastError();
    e.StartConversion(false);
    ASSERT_FALSE(e.RunResult().HasError) << e.RunResult().ErrorMessage;
    const auto a = StreamOf(out, "audio");
    const auto ia = StreamOf(input, "audio");
    EXPECT_EQ(a.codec, ia.codec);
    EXPECT_EQ(a.sampleRate, ia.sampleRate);
    EXPECT_NEAR(a.duration, ia.duration, 0.05);
    EXPECT_GT(e.RunResult().AudioSize, 0);
  }
  {
    const std::string out = OutputPath("acopy_vol.mp4");
    TCustomFFmpeg e;
    e.PrepareEngine();
    e.SetVerbose(-1);
    ASSERT_TRUE(e.AddInputFile(input));
    e.SetOption("vcodec", "mpeg4");
    e.SetOption("acodec", "copy");
    e.SetOption("vol", "512");
    ASSERT_GE(e.AddOutputFile(out), 1) << e.LastError();
    e.StartConversion(false);
    EXPECT_TRUE(e.RunResult().HasError);
    EXPECT_EQ(e.RunResult().ErrorMessage, "-acodec copy and -vol are incompatible (frames are not decoded)");
    EXPECT_FALSE(FileExists(out));
  }
}

// Preview bitmaps show the encoded (turned) pictures, at most one per
// preview interval; a failing conversion to a bitmap is not the case here.
TEST_F(PicturePath, PreviewBitmapsShowTheTurnedPictures) {
  const std::string out = OutputPath("preview.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Chain = "rotate=90";
  auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, s, ev);
  int previews = 0;
  QSize size;
  e->SetPreviewInterval(0);
  e->SetPostHooks(2);
  e->SetOnPreviewBitmap([&](TCustomFFmpeg*, const QImage& bitmap, int, int64_t) {
    ++previews;
    size = bitmap.size();
  });
  e->StartConversion(false);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_GT(previews, 0);
  EXPECT_EQ(size, QSize(120, 160));

  // Copying the video stream cannot show previews.
  const std::string copyOut = OutputPath("preview_copy.mp4");
  TCustomFFmpeg c;
  c.PrepareEngine();
  c.SetVerbose(-1);
  ASSERT_TRUE(c.AddInputFile(Fixture(FourThreeClipSpec())));
  c.SetOption("vcodec", "copy");
  c.SetOption("an", "1");
  ASSERT_GE(c.AddOutputFile(copyOut), 1) << c.LastError();
  c.SetPostHooks(2);
  c.StartConversion(false);
  EXPECT_EQ(c.RunResult().ErrorMessage,
            "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
}

// The preview window is a target the engine creates once, at the first
// picture, and shows the encoded pictures in on the run's thread; a target
// that reports itself closed ends the previews, not the conversion. Without
// a way to create a target the previews switch themselves off.
TEST_F(PicturePath, PreviewTargetsShowThePicturesUntilClosed) {
  struct TTarget : IPreviewTarget {
    int Shows = 0;
    QSize Size;
    std::thread::id Thread;
    bool Show(const QImage& bitmap, int, int64_t) override {
      Size = bitmap.size();
      Thread = std::this_thread::get_id();
      return ++Shows < 2;  // closed by the user while showing the second
    }
    bool Closed() const override { return Shows >= 2; }
  };
  struct Case {
    const char* name;
    bool factory;
  } cases[] = {{"target", true}, {"no_target", false}};
  for (const Case& c : cases) {
    TJobEvents ev;
    TJobSettings s;
    s.Chain = "rotate=90";
    auto e = ConfigureJob(Fixture(FourThreeClipSpec()), OutputPath(std::string("preview_") + c.name + ".mp4"), s, ev);
    auto target = std::make_shared<TTarget>();
    int created = 0;
    if (c.factory)
      e->SetPreviewTargetFactory([&]() -> std::shared_ptr<IPreviewTarget> {
        ++created;
        return target;
      });
    e->SetPreviewInterval(0);
    e->SetPostHooks(1);
    e->StartConversion(false);
    EXPECT_TRUE(e->RunResult().Finished) << c.name << ": " << e->RunResult().ErrorMessage;
    EXPECT_EQ(e->PostHooks() & 1, 0) << c.name;
    EXPECT_EQ(created, c.factory ? 1 : 0) << c.name;
    EXPECT_EQ(target->Shows, c.factory ? 2 : 0) << c.name;
    if (c.factory) {
      EXPECT_EQ(target->Size, QSize(120, 160));
      EXPECT_EQ(target->Thread, std::this_thread::get_id());
    }
  }
}

// Plug-in hooks run on the decoded pictures inside the hook ranges only,
// and stop for good after the last range.
TEST_F(PicturePath, PluginHooksRunInsideTheirRanges) {
  const std::string input = Fixture(FourThreeClipSpec());
  const std::string out = OutputPath("vhook.mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Options = {{"vhook", std::string(PAINT_HOOK) + " 255 32"}};
  auto e = ConfigureJob(input, out, s, ev);
  ASSERT_TRUE(e->OptionValues().FUsingHooks);
  e->SetHookRanges({{400000, 800000}, {1200000, 1280000}});
  e->StartConversion(false);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_FALSE(e->OptionValues().FUsingHooks);  // past the last range
  const auto frames = DecodeVideoFrames(out, 50);
  ASSERT_EQ(frames.size(), 50u);
  // Full luma over the source's red corner block.
  auto painted = [&](int i) { return qGray(frames[size_t(i)].pixel(8, 8)) > 180; };
  for (int i : {0, 9, 21, 29, 33, 49}) EXPECT_FALSE(painted(i)) << i;
  for (int i : {10, 15, 20, 30, 32}) EXPECT_TRUE(painted(i)) << i;
}
