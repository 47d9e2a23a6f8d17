// The lossless turn of one job: when the clip allows it, its pictures are
// copied into the MP4 as they are and the turn is written as the video
// stream's display matrix (the clip's own turn composed with the style);
// its sound is copied when an MP4 holds it, otherwise encoded with the
// usual audio settings. A clip that does not allow it is re-encoded, and a
// style whose result mirrors the picture is refused, since many players
// ignore a mirrored display matrix.
//
// Threads: on the thread that configures the converter (its probe's).
#pragma once

#include "Converter/MainJob.h"

#include <array>
#include <cstdint>
#include <string>

namespace pivora {

class TAVProbe;

struct TLosslessPlan {
  bool Copy = false;       // the pictures are copied; false: the job is re-encoded
  bool CopyAudio = false;  // the sound is copied too; false: encoded (or there is none)
  int64_t StartUs = 0;     // where the copy starts: the key frame at or before the trim's start
  int64_t DurationUs = 0;  // from there to the trim's end; 0: to the clip's end
  std::array<int32_t, 9> Matrix{};  // the output video stream's display matrix
  std::string Notice;      // one line for the user ("" when there is nothing to say)
  std::string Refusal;     // set when the style cannot be turned losslessly: nothing is converted
};

// The plan for job (whose Lossless is set) from the clip as the probe
// opens it. A clip the probe cannot open gets a plan that re-encodes
// without a notice: the conversion then says what is wrong with it.
TLosslessPlan PlanLosslessTurn(TAVProbe& probe, const TMainJob& job);

// The records of a copying plan: the main job's, with the pictures (and
// the sound, where the plan says so) copied, no picture filter, the
// plan's start, length and display matrix.
void FillLosslessInputOptions(const TMainJob& job, const TLosslessPlan& plan, TInputOptions& options);
void FillLosslessOutputOptions(const TMainJob& job, const TLosslessPlan& plan, TOutputOptions& options);

}  // namespace pivora
