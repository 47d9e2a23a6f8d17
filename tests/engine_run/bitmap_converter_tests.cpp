// Pictures to 24-bit bitmaps and back, also for bottom-up (negative pitch)
// pictures such as a vertical flip delivers.
#include "EngineRunTestSupport.h"
#include "Fixtures.h"
#include "Media/BitmapConverter.h"

#include <gtest/gtest.h>

using namespace pivora;
using namespace pivora::test;

// Each test needs the converter libraries loaded before it touches a frame.
class BitmapConverterTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

TEST_F(BitmapConverterTest, YuvPictureBecomesTheSameBitmap) {
  const QImage src = PatternFrame(96, 64, 1);
  AVFramePtr f = ImageToFrame(src, AV_PIX_FMT_YUV420P);
  TBitmapConverter conv;
  ASSERT_TRUE(conv.FrameToBitmap(f.get()));
  EXPECT_EQ(conv.Bitmap().format(), QImage::Format_BGR888);
  EXPECT_EQ(conv.Bitmap().size(), src.size());
  // The 28 dB floor allows for 4:2:0 chroma subsampling and rounding on the way through YUV.
  EXPECT_GT(Psnr(conv.Bitmap(), src), 28.0);
}

TEST_F(BitmapConverterTest, NegativeLineSizesAreReadBottomUp) {
  const QImage src = PatternFrame(64, 48, 2);
  AVFramePtr f = ImageToFrame(src, AV_PIX_FMT_BGR24);
  // Describe the same memory upside down, as a vertical flip does.
  uint8_t* data[4] = {f->data[0] + ptrdiff_t(47) * f->linesize[0], nullptr, nullptr, nullptr};
  // With the start at row 47 (the last of 48) and a negated pitch, the converter walks rows
  // upward, reading the picture mirrored vertically.
  int ls[4] = {-f->linesize[0], 0, 0, 0};
  TBitmapConverter conv;
  ASSERT_TRUE(conv.FrameToBitmap(data, ls, AV_PIX_FMT_BGR24, 48, 64));
  EXPECT_GT(Psnr(conv.Bitmap(), src.mirrored(false, true)), 40.0);

  AVFramePtr y = ImageToFrame(src, AV_PIX_FMT_YUV420P);
  uint8_t* yd[4];
  int yl[4];
  for (int i = 0; i < 3; ++i) {
    // Luma has 48 rows and each 4:2:0 chroma plane half that, 24; each plane starts at its own
    // last row.
    int h = i == 0 ? 48 : 24;
    yd[i] = y->data[i] + ptrdiff_t(h - 1) * y->linesize[i];
    yl[i] = -y->linesize[i];
  }
  yd[3] = nullptr;
  yl[3] = 0;
  ASSERT_TRUE(conv.FrameToBitmap(yd, yl, AV_PIX_FMT_YUV420P, 48, 64));
  EXPECT_GT(Psnr(conv.Bitmap(), src.mirrored(false, true)), 28.0);
}

TEST_F(BitmapConverterTest, EditedBitmapIsWrittenBack) {
  const QImage src = PatternFrame(64, 48, 0);
  for (AVPixelFormat fmt : {AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P}) {
    AVFramePtr f = ImageToFrame(src, fmt);
    TBitmapConverter conv;
    ASSERT_TRUE(conv.FrameToBitmap(f.get()));
    // The white bitmap is written back into the frame's own planes. A second converter then reads
    // the frame afresh, so the check never sees the first converter's bitmap.
    conv.Bitmap().fill(QColor(255, 255, 255));
    ASSERT_TRUE(conv.BitmapToFrame(f->data, f->linesize));
    TBitmapConverter check;
    ASSERT_TRUE(check.FrameToBitmap(f.get()));
    QImage white(64, 48, QImage::Format_BGR888);
    white.fill(QColor(255, 255, 255));
    // Compared with plain white: BGR24 stores it exactly, YUV420P within conversion rounding.
    EXPECT_GT(Psnr(check.Bitmap(), white), 35.0) << fmt;
  }
}
