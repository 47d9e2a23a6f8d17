// Shared set-up of the probe tests: libraries loaded once, library log
// lines recorded, fixture shortcuts.
#pragma once

#include "Binding/FFmpegLoader.h"
#include "Fixtures.h"
#include "Log/FFmpegLogger.h"
#include "LogRecorder.h"
#include "Probe/AVProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pivora::test {

class ProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError();
    SetLibraryLogLevel(3);  // let debug lines (level 2) through as well
  }
};

using pivora::test::LogRecorder;

inline FixtureSpec Clip(const std::string& kind, double seconds, bool audio = true) {
  FixtureSpec spec;
  spec.kind = kind;
  spec.seconds = seconds;
  spec.audio = audio;
  return spec;
}

// The pattern picture number that best matches the image, searched around
// the expected one.
inline int BestPatternMatch(const QImage& image, int expected, int radius = 3) {
  int best = -1;
  double bestPsnr = -1;
  for (int n = std::max(0, expected - radius); n <= expected + radius; ++n) {
    const double p = Psnr(image, PatternFrame(image.width(), image.height(), n));
    if (p > bestPsnr) bestPsnr = p, best = n;
  }
  return best;
}

}  // namespace pivora::test
