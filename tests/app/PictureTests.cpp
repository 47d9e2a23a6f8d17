// The thumbnail pictures: exact pixel mappings of the eight styles, the fit
// with black bars, the grab position and the time text.
#include "Converter/MainJob.h"
#include "Presets.h"
#include "UnitFunction.h"

#include "Fixtures.h"

#include <QColor>
#include <QDir>

#include <gtest/gtest.h>

namespace pivora {
namespace {

// A picture in which every pixel differs from every other.
QImage Numbered(int w, int h) {
  QImage img(w, h, QImage::Format_BGR888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x, y, (x * 7 + y * 13) & 0xFF));
  return img;
}

TEST(Presets, EveryPresetMatchesItsFilterChain) {
  const QImage left = Numbered(37, 23);
  for (int preset = 0; preset < PresetCount; ++preset) {
    SCOPED_TRACE(preset);
    const QImage right = PresetPicture(left, preset);
    const QImage expected = test::Transform(left, preset);
    EXPECT_EQ(right.format(), QImage::Format_BGR888);
    EXPECT_EQ(right.size(), expected.size());
    EXPECT_TRUE(right == expected);
  }
}

TEST(Presets, QuarterTurnsMapEveryPixel) {
  const QImage src = Numbered(5, 3);
  QImage cw, ccw;
  RotatePicture(src, cw, 90);
  RotatePicture(src, ccw, 270);
  ASSERT_EQ(cw.size(), QSize(3, 5));
  ASSERT_EQ(ccw.size(), QSize(3, 5));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(cw.pixel(3 - 1 - y, x), src.pixel(x, y));
      EXPECT_EQ(ccw.pixel(y, 5 - 1 - x), src.pixel(x, y));
    }
  QImage untouched = Numbered(2, 2);
  const QImage before = untouched.copy();
  RotatePicture(src, untouched, 45);
  EXPECT_TRUE(untouched == before);
}

TEST(Presets, HalfTurnEqualsBothMirrors) {
  const QImage left = Numbered(11, 8);
  QImage both = left.copy();
  MirrorBoth(both);
  QImage lr = left.copy();
  MirrorHorizontal(lr);
  const QImage lrtb = lr.mirrored(false, true).convertToFormat(QImage::Format_BGR888);
  EXPECT_TRUE(PresetPicture(left, 2) == both);
  EXPECT_TRUE(both == lrtb);
  EXPECT_EQ(both.pixel(0, 0), left.pixel(10, 7));
}

TEST(Presets, PatternFrameTurnsDiffer) {
  // The generated clips' picture: no two styles may look alike, otherwise a
  // wrong style could pass the window tests.
  const QImage frame = test::PatternFrame(64, 48, 0);
  for (int a = 0; a < PresetCount; ++a)
    for (int b = a + 1; b < PresetCount; ++b)
      EXPECT_FALSE(PresetPicture(frame, a) == PresetPicture(frame, b)) << a << " vs " << b;
}

TEST(FitRect, CentresWithEqualBars) {
  struct Case {
    QRect s, b, expected;
  } cases[] = {
      // Wider than the pane: bars above and below.
      {QRect(0, 0, 320, 180), QRect(0, 0, 356, 286), QRect(0, 43, 356, 200)},
      // Taller: bars left and right.
      {QRect(0, 0, 240, 320), QRect(0, 0, 356, 286), QRect(71, 0, 214, 286)},
      // Same aspect: fills the pane.
      {QRect(0, 0, 712, 572), QRect(0, 0, 356, 286), QRect(0, 0, 356, 286)},
      // An offset pane keeps its offset.
      {QRect(0, 0, 100, 50), QRect(10, 20, 100, 100), QRect(10, 45, 100, 50)},
      // (100 - 50) / 2 = 25 exactly; (9 - 4) / 2 = 2.5 rounds to even 2.
      {QRect(0, 0, 2, 1), QRect(0, 0, 8, 9), QRect(0, 2, 8, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.width() << "x" << c.s.height());
    EXPECT_EQ(FitRect(c.s, c.b), c.expected);
  }
}

TEST(DrawFitted, LeavesBlackBarsAndIgnoresEmptyPictures) {
  QImage canvas(356, 286, QImage::Format_BGR888);
  canvas.fill(Qt::black);
  QImage white(320, 180, QImage::Format_BGR888);
  white.fill(Qt::white);
  DrawFitted(canvas, white);
  EXPECT_EQ(canvas.pixel(178, 10), qRgb(0, 0, 0));    // top bar
  EXPECT_EQ(canvas.pixel(178, 275), qRgb(0, 0, 0));   // bottom bar
  EXPECT_EQ(canvas.pixel(178, 143), qRgb(255, 255, 255));
  EXPECT_EQ(canvas.pixel(0, 50), qRgb(255, 255, 255));  // full width

  QImage before = canvas.copy();
  DrawFitted(canvas, QImage());
  EXPECT_TRUE(canvas == before);
}

TEST(ThumbnailSeek, ScaleAndSeekPosition) {
  struct Case {
    int64_t duration, scale, quotient, seek;
  } cases[] = {
      {-1, 10, 0, 0},                                // no duration: start of the file
      {2'000'000, 100, 20'000, 1'000'000},           // 2 s
      {600'000'000, 100'000, 6'000, 300'000'000},    // 10 min
      {327'670, 10, 32'767, 163'830},                // just below the limit at scale 10
      {327'680, 100, 3'276, 163'800},                // rounded down to a multiple of scale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    const TThumbnailSeek r = ThumbnailSeek(c.duration);
    EXPECT_EQ(r.scale, c.scale);
    EXPECT_EQ(r.quotient, c.quotient);
    EXPECT_EQ(r.seekTime, c.seek);
  }
}

TEST(SecondsToText, HoursWrapAndDaysComeFirst) {
  EXPECT_EQ(SecondsToText(0), "00:00:00");
  EXPECT_EQ(SecondsToText(3723), "01:02:03");
  EXPECT_EQ(SecondsToText(86399), "23:59:59");
  EXPECT_EQ(SecondsToText(86400 + 3600 * 25 + 5), "2 01:00:05");
}

TEST(OpticalDisc, FileSystemNames) {
  EXPECT_TRUE(IsOpticalDiscFileSystem("iso9660"));
  EXPECT_TRUE(IsOpticalDiscFileSystem("udf"));
  EXPECT_FALSE(IsOpticalDiscFileSystem("ext4"));
  EXPECT_FALSE(IsOpticalDiscFolder(QDir::tempPath()));
}

}  // namespace
}  // namespace pivora

namespace pivora {
namespace {

TEST(Progress, TextAndBarPosition) {
  struct Case {
    int current, total;
    const char* text;
    int position;
  } cases[] = {
      {500, 2000, "Progress:  25.00%", 25},
      {1, 3, "Progress:  33.33%", 33},
      {2000, 2000, "Progress:  100.00%", 100},
      // Long clips: current x 100 does not fit 32 bits.
      {30'000'000, 36'000'000, "Progress:  83.33%", 83},
      // Total unknown: elapsed output time and a busy bar.
      {65'000, -1, "Progress:  00:01:05", -1},
      {1'500, 0, "Progress:  00:00:01", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ProgressText(c.current, c.total), QString(c.text));
    EXPECT_EQ(ProgressPosition(c.current, c.total), c.position);
  }
}

}  // namespace
}  // namespace pivora
