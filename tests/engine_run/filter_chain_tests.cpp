// The flip/rotate chains: their rewrite into exact filters and the pictures
// the filter graph delivers for each preset.
#include "Converter/MainJob.h"
// The run's own filter-chain header, on purpose: these tests check the
// chains the run builds, which no client sees.
#include "Engine/VideoFilter.h"
#include "EngineRunTestSupport.h"
#include "Fixtures.h"
#include "Media/BitmapConverter.h"

#include <gtest/gtest.h>

using namespace pivora;
using namespace pivora::test;

TEST(FilterChainRewrite, QuarterTurnsBecomeExactFilters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"rotate=90", "transpose=clock"},
      {"rotate=270", "transpose=cclock"},
      {"rotate=180", "hflip,vflip"},
      {"rotate=0", "null"},
      {"hflip", "hflip"},
      {"rotate=90,vflip", "transpose=clock,vflip"},
      {"rotate=270,vflip", "transpose=cclock,vflip"},
      {"rotate=angle=90", "transpose=clock"},
      {"scale=320:240,rotate=180", "scale=320:240,hflip,vflip"},
  };
  for (const auto& c : cases) {
    std::string out, error;
    EXPECT_TRUE(RewriteFilterChain(c.in, out, error)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(error, "") << c.in;
  }
}

TEST(FilterChainRewrite, OtherAnglesAreRefusedWithAReason) {
  for (const char* chain : {"rotate=45", "rotate=PI/2", "hflip,rotate=", "rotate"}) {
    std::string out, error;
    EXPECT_FALSE(RewriteFilterChain(chain, out, error)) << chain;
    EXPECT_NE(error.find("Unsupported rotation"), std::string::npos) << chain;
  }
}

// A display turn folds into the exact turns and flips that open the chain:
// the graph never gets more of them than the one or two filters that do the
// whole job.
TEST(FilterChainRewrite, DisplayTurnsFoldIntoTheChainsHead) {
  const TPictureTransform cw = TPictureTransform::Make(1, false);
  struct Case {
    TPictureTransform source;
    const char* chain;
    const char* out;
  } cases[] = {
      {cw, "", "transpose=clock"},
      {cw, "transpose=clock", "hflip,vflip"},
      {cw, "transpose=cclock", ""},
      {cw, "transpose=clock,vflip", "hflip"},
      {TPictureTransform::Make(0, true), "hflip,scale=32:24", "scale=32:24"},
      {cw, "null,hflip, scale=32:24,hflip", "transpose=cclock_flip,scale=32:24,hflip"},
      {TPictureTransform::Make(2, false), "drawbox=x=1", "hflip,vflip,drawbox=x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrependTransform(c.source, c.chain), c.out) << c.chain;
}

TEST(FilterChainRewrite, ResizingFiltersAreRecognised) {
  EXPECT_TRUE(ChainResizesFrame("rotate=90"));
  EXPECT_TRUE(ChainResizesFrame("hflip,Scale=320:240"));
  EXPECT_TRUE(ChainResizesFrame("transpose=1"));
  EXPECT_FALSE(ChainResizesFrame("hflip,vflip"));
  EXPECT_FALSE(ChainResizesFrame("hflip, scale=320:240"));  // names are not trimmed
  EXPECT_FALSE(ChainResizesFrame(""));
}

class FilterGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }

  // The picture a graph for 160 x 120 yuv420p pictures makes of in with
  // chain; null, with the failure recorded, when it makes none. The graph
  // stays configured for further checks.
  static QImage FilterOnce(TVideoFilterGraph& graph, AVFrame* in, const std::string& chain) {
    TVideoFilterParams p;
    p.InWidth = 160;
    p.InHeight = 120;
    p.InPixFmt = AV_PIX_FMT_YUV420P;
    p.InTimeBase = {1, 25};
    p.OutPixFmt = AV_PIX_FMT_YUV420P;
    p.Chain = chain;
    std::string error;
    if (graph.Configure(p, error) != 0) {
      ADD_FAILURE() << chain << ": " << error;
      return {};
    }
    in->pts = 0;
    AVFramePtr out(ff::av_frame_alloc());
    TBitmapConverter conv;
    if (graph.Push(in) != 0 || graph.Pull(out.get()) != 0 || !conv.FrameToBitmap(out.get())) {
      ADD_FAILURE() << chain << ": no picture";
      return {};
    }
    return conv.Bitmap().copy();
  }
};

// Every preset's chain, run through the graph on a 4:3 pattern, gives the
// picture the window's right pane shows for it.
TEST_F(FilterGraphTest, EveryPresetGivesTheExpectedPicture) {
  const QImage source = PatternFrame(160, 120, 3);
  AVFramePtr in = ImageToFrame(source, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(in);
  for (int preset = 0; preset < 8; ++preset) {
    TVideoFilterGraph graph;
    const QImage filtered = FilterOnce(graph, in.get(), PresetFilter(preset));
    ASSERT_FALSE(filtered.isNull()) << preset;
    const bool quarter = preset == 1 || preset == 3 || preset == 6 || preset == 7;
    EXPECT_EQ(graph.OutWidth(), quarter ? 120 : 160) << preset;
    EXPECT_EQ(graph.OutHeight(), quarter ? 160 : 120) << preset;

    const QImage expected = Transform(source, preset);
    const double match = Psnr(filtered, expected);
    EXPECT_GT(match, 28.0) << "preset " << preset;
    // A different transform of the same picture must not pass the threshold.
    const QImage wrong = Transform(source, (preset + 4) % 8);
    if (wrong.size() == expected.size()) EXPECT_LT(Psnr(filtered, wrong), 20.0) << preset;
  }
}

// Each preset's transform moves pixels as the preset's picture shows, both
// point by point and through the filters it names.
TEST_F(FilterGraphTest, PresetTransformsMatchThePresetsPictures) {
  const QImage source = PatternFrame(160, 120, 3);
  AVFramePtr in = ImageToFrame(source, AV_PIX_FMT_YUV420P);
  ASSERT_TRUE(in);
  for (int preset = 0; preset < PresetCount; ++preset) {
    const TPictureTransform t = PresetTransform(preset);
    const QImage expected = Transform(source, preset);
    QImage moved(expected.size(), QImage::Format_BGR888);
    for (int y = 0; y < source.height(); ++y)
      for (int x = 0; x < source.width(); ++x) {
        int tx, ty;
        t.MapPoint(source.width(), source.height(), x, y, tx, ty);
        moved.setPixel(tx, ty, source.pixel(x, y));
      }
    EXPECT_GE(Psnr(moved, expected), 100) << "preset " << preset;

    TVideoFilterGraph graph;
    EXPECT_GT(Psnr(FilterOnce(graph, in.get(), t.FilterChain()), expected), 28.0) << "preset " << preset;
  }
}

// The scale comes first; the chain, or the display turn in front of it,
// turns the scaled picture, and a quarter turn exchanges the sides of the
// samples as well.
TEST_F(FilterGraphTest, ScaleIsInsertedBeforeTheChain) {
  struct Case {
    const char* chain;
    TPictureTransform source;
  } cases[] = {{"rotate=90", {}}, {"", TPictureTransform::Make(3, true)}};
  for (const auto& c : cases) {
    TVideoFilterGraph graph;
    TVideoFilterParams p;
    p.InWidth = 160;
    p.InHeight = 120;
    p.InPixFmt = AV_PIX_FMT_YUV420P;
    p.InAspect = {4, 3};
    p.ScaleWidth = 80;
    p.ScaleHeight = 60;
    p.Chain = c.chain;
    p.SourceTransform = c.source;
    std::string error;
    ASSERT_EQ(graph.Configure(p, error), 0) << error;
    EXPECT_EQ(graph.OutWidth(), 60) << c.chain;
    EXPECT_EQ(graph.OutHeight(), 80) << c.chain;
    EXPECT_EQ(graph.OutAspect().num, 3) << c.chain;
    EXPECT_EQ(graph.OutAspect().den, 4) << c.chain;
  }
}

TEST_F(FilterGraphTest, SinkDeliversTheEncoderPixelFormat) {
  const QImage source = PatternFrame(64, 48, 0);
  AVFramePtr in = ImageToFrame(source, AV_PIX_FMT_BGR24);
  TVideoFilterGraph graph;
  TVideoFilterParams p;
  p.InWidth = 64;
  p.InHeight = 48;
  p.InPixFmt = AV_PIX_FMT_BGR24;
  p.OutPixFmt = AV_PIX_FMT_YUV420P;
  p.Chain = "vflip";
  std::string error;
  ASSERT_EQ(graph.Configure(p, error), 0) << error;
  in->pts = 0;
  ASSERT_EQ(graph.Push(in.get()), 0);
  AVFramePtr out(ff::av_frame_alloc());
  ASSERT_EQ(graph.Pull(out.get()), 0);
  EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
}

TEST_F(FilterGraphTest, BadChainsFail) {
  TVideoFilterGraph graph;
  TVideoFilterParams p;
  p.InWidth = 64;
  p.InHeight = 48;
  p.InPixFmt = AV_PIX_FMT_YUV420P;
  std::string error;
  p.Chain = "rotate=33";
  EXPECT_EQ(graph.Configure(p, error), -1);
  EXPECT_NE(error, "");
  p.Chain = "nosuchfilter";
  EXPECT_EQ(graph.Configure(p, error), -1);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(graph.Configured());
}
