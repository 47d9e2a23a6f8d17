// Whether a clip can be turned without re-encoding: its pictures copied
// into an MP4 as they are, the turn written as the video stream's display
// matrix. Asked of an open probe; the window greys its choice out with the
// reason, the converter falls back to re-encoding with it.
//
// Threads: like the probe, on the thread that uses the probe.
#pragma once

#include "Probe/AVProbe.h"

#include <cstdint>
#include <string>

namespace pivora {

struct TLosslessCheck {
  bool Possible = false;   // the first video stream goes into an MP4 unchanged
  std::string Reason;      // why not, a sentence for the user; empty when possible
  int VideoStream = -1;
  bool CopyAudio = false;  // the first sound stream goes in unchanged too
  std::string AudioCodec;  // that stream's codec name ("" without sound)
};

// The answer for the probe's open file (owned or attached); a closed
// probe gets "no file" as its reason.
TLosslessCheck CheckLosslessTurn(const TCustomAVProbe& probe);

// Why the file cannot be turned losslessly, opening it with probe (and
// closing it again); "" when it can.
std::string LosslessHindrance(TCustomAVProbe& probe, const std::string& fileName);

// The presentation time of the first video stream's key frame at or before
// time (microseconds from the file's start, as the probe's Seek counts):
// where a copy that is asked to start at time really starts. time itself
// when the file has no key frame there to find (or no video stream), and
// 0 for a time of 0 or less. Needs a probe that owns its file; moves its
// read position.
int64_t KeyFrameAtOrBefore(TCustomAVProbe& probe, int64_t time);

}  // namespace pivora
