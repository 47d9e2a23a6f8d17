// What a file may claim before the engine takes the claim for damage: the
// limits that keep a small damaged file from making a huge or endless
// output. (The sample rates live with the audio path: AudioPipeline.h.)
//
// Threads: constants and pure functions; any thread.
#pragma once

#include "Binding/MediaHeaders.h"

#include <cstdint>

namespace pivora {

// Frame rates no camera or screen recording has: a header that claims a
// rate outside them is damaged, and an output at that rate would either
// drop every picture but one or repeat each one for hours.
constexpr double MinBelievableFrameRate = 1.0 / 60;
constexpr double MaxBelievableFrameRate = 1000;

inline bool BelievableFrameRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return false;
  const double fps = double(rate.num) / rate.den;
  return fps >= MinBelievableFrameRate && fps <= MaxBelievableFrameRate;
}

// The longest gap in a video's time line that is filled with repeats of the
// picture before it (seconds); across a longer one that picture is shown
// once, for the whole gap.
constexpr double MaxRepeatedSeconds = 3.0;

// An output may last at most this many times the input's duration, plus
// the slack (microseconds): beyond that the input's time stamps are damaged
// and the run fails instead of filling the disk.
constexpr int64_t MaxOutputLengthFactor = 4;
constexpr int64_t OutputLengthSlack = 10'000'000;

}  // namespace pivora
