/*
 * Pure arithmetic behind the display. FitPicture picks an aspect ratio and fits a centred
 * rectangle to it, and WaveformStart chooses a trigger point in the sample ring. PictureDelay and
 * RefreshWait pace the pictures through the TFrameTiming state that the caller keeps.
 */
#include "Player/DisplayGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace pivora {

TDisplayRect FitPicture(float aspectRatio, int areaW, int areaH, int pictureW, int pictureH, int sarNum,
                        int sarDen) {
  float aspect;
  // A negative aspectRatio with a zero-sized area falls through to the picture's own ratio.
  if (aspectRatio < 0 && areaW != 0 && areaH != 0) {
    aspect = float(areaW) / float(areaH);
  } else if (aspectRatio > 0) {
    aspect = aspectRatio;
  } else {
    aspect = sarNum != 0 && sarDen != 0 ? float(sarNum) / float(sarDen) : 0.0f;
    if (aspect <= 0) aspect = 1.0f;
    if (pictureH > 0) aspect = aspect * float(pictureW) / float(pictureH);
  }
  if (aspect <= 0) aspect = 1.0f;
  int h = areaH;
  // The height is fitted first and the width made even by clearing bit 0. For example, a 1280x720
  // area at 4/3 gives {160,0,960,720}.
  int w = int(std::nearbyint(float(h) * aspect)) & ~1;
  if (w > areaW) {
    w = areaW;
    h = int(std::nearbyint(float(w) / aspect)) & ~1;
  }
  return {(areaW - w) / 2, (areaH - h) / 2, w, h};
}

int WaveformStart(const int16_t* ring, int ringSize, int writeIndex, int channels, int delay) {
  auto wrap = [ringSize](int64_t i) { return int(((i % ringSize) + ringSize) % ringSize); };
  const int x0 = wrap(int64_t(writeIndex) - int64_t(delay) * channels);
  int start = x0;
  int best = INT_MIN;
  // Each step of the scan goes back one sample frame. It keeps the index with the largest drop
  // over 9 frames among those whose samples 4 and 5 frames on differ in sign (their XOR is
  // negative).
  for (int i = 0; i < 1000; i += channels) {
    const int idx = wrap(int64_t(x0) - i);
    const int score = ring[idx] - ring[wrap(idx + 9 * channels)];
    if (best < score && (ring[wrap(idx + 4 * channels)] ^ ring[wrap(idx + 5 * channels)]) < 0) {
      best = score;
      start = idx;
    }
  }
  return start;
}

double PictureDelay(TFrameTiming& timing, double pts, bool syncToMaster, double masterClock) {
  double delay = pts - timing.LastPts;
  // For example, LastPts 1.00 and pts 1.04 store a delay of 0.04. A master clock of 1.10 gives
  // diff −0.06 ≤ −0.04, so the delay becomes 0.
  if (delay <= 0 || delay >= 2.0)
    delay = timing.LastDelay;
  else
    timing.LastDelay = delay;
  timing.LastPts = pts;
  if (syncToMaster) {
    const double diff = pts - masterClock;
    const double threshold = std::max(0.01, delay);
    if (std::fabs(diff) < 10.0) {
      if (diff <= -threshold)
        delay = 0;  // late: show at once to catch up
      else if (diff >= threshold)
        delay = 2 * delay;  // early: hold the picture longer
    }
  }
  return delay;
}

// A frame timer already past still waits 10 ms.
double RefreshWait(double frameTimer, double now) { return std::max(frameTimer - now, 0.01); }

}  // namespace pivora
