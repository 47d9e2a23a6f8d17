// Picture placement, frame pacing and the waveform's start: the arithmetic.
#include "Player/DisplayGeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace pivora {

// aspect -1 fills the area, 0 takes the shape from the picture and its sample aspect, and a
// positive value forces that ratio. Every result must have an even width and height. Example:
// square 320x240 in 340x250 is limited by the height to 250, which gives 333.3 wide, trimmed to
// 332, so x = (340-332)/2 = 4. Another: 720 x 16/15 = 768 wide, and 768:576 is 4:3, which fills
// 800x600 exactly.
TEST(DisplayGeometry, FitPicture) {
  struct Case {
    const char* name;
    float aspect;
    int areaW, areaH, picW, picH, sarNum, sarDen;
    TDisplayRect expected;
  };
  const Case cases[] = {
      {"fill: the whole area", -1, 400, 300, 320, 240, 0, 0, {0, 0, 400, 300}},
      {"fill: even width", -1, 401, 300, 320, 240, 0, 0, {0, 0, 400, 300}},
      {"from the stream: 16:15 pixels make 720x576 a 4:3 picture", 0, 800, 600, 720, 576, 16, 15, {0, 0, 800, 600}},
      {"from the stream: square pixels, centred in a wider area", 0, 340, 250, 320, 240, 0, 0, {4, 0, 332, 250}},
      {"wider than the area: limited by the width, centred vertically", 0, 340, 250, 600, 240, 1, 1, {0, 57, 340, 136}},
      {"forced 16:9", 16.0f / 9, 320, 240, 320, 240, 1, 1, {0, 30, 320, 180}},
      {"unknown sample aspect counts as square", 0, 320, 240, 320, 240, 0, 1, {0, 0, 320, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TDisplayRect r = FitPicture(c.aspect, c.areaW, c.areaH, c.picW, c.picH, c.sarNum, c.sarDen);
    EXPECT_EQ(r.X, c.expected.X);
    EXPECT_EQ(r.Y, c.expected.Y);
    EXPECT_EQ(r.W, c.expected.W);
    EXPECT_EQ(r.H, c.expected.H);
    EXPECT_EQ(r.W % 2, 0);
    EXPECT_EQ(r.H % 2, 0);
  }
}

// TFrameTiming carries the last pts and delay. The gap pts - LastPts becomes the new delay only
// when it is positive and small: 0.10 is learnt, while 3 s, 2 s or negative gaps keep LastDelay.
// With sync, the delay is corrected against master. For example, a picture 0.05 s behind is shown
// at once, and one 0.05 s ahead waits double. The correction never changes the stored LastDelay,
// and LastPts always becomes pts.
TEST(DisplayGeometry, PictureDelay) {
  struct Case {
    const char* name;
    double lastPts, lastDelay, pts;
    bool sync;
    double master;
    double expected, expectedLastDelay;
  };
  const Case cases[] = {
      {"steady 25 fps, in time", 1.00, 0.04, 1.04, true, 1.04, 0.04, 0.04},
      {"a 3 s gap is not trusted: the last delay", 1.00, 0.04, 4.00, false, 0, 0.04, 0.04},
      {"a picture older than the last: the last delay", 1.00, 0.04, 0.50, false, 0, 0.04, 0.04},
      {"a 2 s gap is not trusted either", 1.00, 0.05, 3.00, false, 0, 0.05, 0.05},
      {"a new spacing is learnt", 1.00, 0.04, 1.10, false, 0, 0.10, 0.10},
      {"50 ms late: shown at once", 1.00, 0.04, 1.04, true, 1.09, 0.0, 0.04},
      {"50 ms early: held twice as long", 1.00, 0.04, 1.04, true, 0.99, 0.08, 0.04},
      {"10 s or more away: no correction", 1.00, 0.04, 1.04, true, 20.0, 0.04, 0.04},
      {"within the threshold: no correction", 1.00, 0.04, 1.04, true, 1.02, 0.04, 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameTiming t{c.lastPts, c.lastDelay};
    EXPECT_NEAR(PictureDelay(t, c.pts, c.sync, c.master), c.expected, 1e-9);
    EXPECT_NEAR(t.LastDelay, c.expectedLastDelay, 1e-9);
    EXPECT_EQ(t.LastPts, c.pts);
  }
  // The first argument is the target time and the second is now. For 10.000 - 10.5 the wait would
  // be negative, so it is clamped to 0.01. For 10.040 - 10.0 the wait is 0.04.
  EXPECT_EQ(RefreshWait(10.000, 10.5), 0.01) << "never below 10 ms";
  EXPECT_NEAR(RefreshWait(10.040, 10.0), 0.04, 1e-9);
}

TEST(DisplayGeometry, WaveformStartsAtARisingZeroCrossing) {
  // One channel: a square wave that changes sign every 100 samples.
  const int size = 1024;
  // The samples are -1000 on 0-99, 200-299, 400-499, and so on, and +1000 on the hundreds between.
  // The sign therefore flips at every multiple of 100.
  std::vector<int16_t> ring(size, 0);
  for (int i = 0; i < size; ++i) ring[size_t(i)] = int16_t(((i / 100) % 2 == 0) ? -1000 : 1000);
  // From index 500 back, the best-scored crossing lies between 399 and 400.
  const int start = WaveformStart(ring.data(), size, 600, 1, 100);
  EXPECT_EQ(start, 395);
  // Silence has no crossing: the start is where the delay puts it.
  std::vector<int16_t> quiet(size, 0);
  // With silence the start depends only on the delay and size. Here the channel count (2 rather
  // than 1) does not move it.
  EXPECT_EQ(WaveformStart(quiet.data(), size, 600, 2, 100), 400);
  // Indexes wrap round the ring.
  EXPECT_EQ(WaveformStart(quiet.data(), size, 10, 1, 20), size - 10);
}

}  // namespace pivora
