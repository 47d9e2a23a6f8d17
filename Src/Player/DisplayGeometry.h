// Where a picture goes in the video area, where the waveform starts, and
// how long a picture stays: plain arithmetic, kept apart from SDL and the
// threads so it can be checked directly.
#pragma once

#include <cstdint>

namespace pivora {

struct TDisplayRect {
  int X = 0, Y = 0, W = 0, H = 0;
};

// The picture's place in an area of areaW x areaH: aspectRatio < 0 fills
// the area, > 0 forces that width/height ratio, 0 takes the ratio from the
// picture's size and sample aspect (sarNum/sarDen, 0 when unknown). Width
// and height are even; the picture is centred.
TDisplayRect FitPicture(float aspectRatio, int areaW, int areaH, int pictureW, int pictureH, int sarNum,
                        int sarDen);

// Index in a ring of samples (channels interleaved) where the waveform
// starts: delay sample frames before writeIndex, moved back to a rising
// zero crossing within the last 1000 samples when there is one.
int WaveformStart(const int16_t* ring, int ringSize, int writeIndex, int channels, int delay);

// The pacing state of the pictures (seconds).
struct TFrameTiming {
  double LastPts = 0;
  double LastDelay = 0.04;
};

// How long the picture at pts stays before the next one: the time since
// the previous picture (a gap of 2 s or more, or none, repeats the last
// delay), then, when syncing to a master clock that is less than 10 s away,
// 0 for a late picture and twice the delay for an early one.
double PictureDelay(TFrameTiming& timing, double pts, bool syncToMaster, double masterClock);
// The wait until frameTimer, never below 10 ms.
double RefreshWait(double frameTimer, double now);

}  // namespace pivora
