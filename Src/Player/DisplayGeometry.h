// Where a picture goes in the video area, and where the waveform starts:
// plain arithmetic, kept apart from SDL so it can be checked directly.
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

}  // namespace pivora
