/*
 * Plans a lossless turn by opening the clip with the given probe, checking it can be copied,
 * composing the clip's turn with the style, refusing a mirrored result and moving the start back
 * to a key frame. The probe is closed on every path that opened it. The fill functions start from
 * the main job's records and override only what the plan decides, so the plan comes first.
 */
#include "Converter/LosslessJob.h"

#include "Binding/PictureTransform.h"
#include "Probe/LosslessCheck.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace pivora {

namespace {

std::string Seconds(int64_t us) {
  char text[32];
  // Microseconds as seconds with three decimals: 4200000 becomes "4.200 s".
  std::snprintf(text, sizeof text, "%.3f s", double(us) / 1e6);
  return text;
}

std::string MirrorRefusal(int preset) {
  return std::string("\"") + PresetCaptions[preset] +
         "\" would leave this clip mirrored, and many players ignore a mirrored display matrix, so it "
         "cannot be turned losslessly; nothing was converted. Convert it without the lossless turn "
         "to re-encode it.";
}

// The parts of the notice of a copying plan.
std::string CopyNotice(const TLosslessPlan& plan, const TLosslessCheck& check, int64_t askedStartUs) {
  std::string parts;
  // Parts are joined with "; " and, when there are none, the notice is "". Otherwise it reads, for
  // example, "Lossless turn: starts at the key frame at 4.200 s, before the chosen start at 5.000
  // s."
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  if (plan.StartUs < askedStartUs)
    add("starts at the key frame at " + Seconds(plan.StartUs) + ", before the chosen start at " +
        Seconds(askedStartUs));
  if (!check.AudioCodec.empty() && !check.CopyAudio)
    add("its sound (" + check.AudioCodec + ") cannot go into an MP4 unchanged and is encoded as AAC");
  return parts.empty() ? "" : "Lossless turn: " + parts + ".";
}

}  // namespace

TLosslessPlan PlanLosslessTurn(TAVProbe& probe, const TMainJob& job) {
  TLosslessPlan plan;
  // A pipe or a stream read twice (once here) would lose its start.
  std::error_code ec;
  // The error-code overload returns false on any failure, so a path that does not exist also gets
  // this notice.
  if (!std::filesystem::is_regular_file(job.FileName, ec)) {
    plan.Notice = "Only a file on disk can be turned losslessly; it is re-encoded instead.";
    return plan;
  }
  if (!probe.Open(job.FileName)) return plan;
  const TLosslessCheck check = CheckLosslessTurn(probe);
  if (!check.Possible) {
    plan.Notice = check.Reason + " It is re-encoded instead.";
    probe.Close();
    return plan;
  }
  // What the user saw (the pictures as stored when the clip's flag is to
  // be ignored), then the style.
  const TPictureTransform own =
      job.IgnoreDisplayRotation ? TPictureTransform::Identity()
                                : StreamDisplayTransform(probe.FormatContext()->streams[check.VideoStream]).Transform;
  const TPictureTransform turn = own.Then(PresetTransform(job.PresetIndex));
  if (turn.Mirror) {
    plan.Refusal = MirrorRefusal(job.PresetIndex);
    probe.Close();
    return plan;
  }
  plan.Copy = true;
  plan.CopyAudio = check.CopyAudio;
  WriteDisplayMatrix(turn, plan.Matrix.data());
  const int64_t askedStartUs = job.TrimStart * 1000;
  plan.StartUs = KeyFrameAtOrBefore(probe, askedStartUs);
  // The length is counted from the earlier key frame, so the copy still ends where the trim ends.
  // A start of 5000 ms, a key frame at 4.2 s and a length of 3000 ms give 800000 + 3000000 =
  // 3800000 us, ending at 8.0 s.
  if (job.TrimDuration > 0) plan.DurationUs = askedStartUs - plan.StartUs + int64_t(job.TrimDuration) * 1000;
  plan.Notice = CopyNotice(plan, check, askedStartUs);
  probe.Close();
  return plan;
}

void FillLosslessInputOptions(const TMainJob& job, const TLosslessPlan& plan, TInputOptions& options) {
  FillMainInputOptions(job, options);
  options.StartTime = -1;
  options.StartTimeUs = plan.StartUs;
}

void FillLosslessOutputOptions(const TMainJob& job, const TLosslessPlan& plan, TOutputOptions& options) {
  FillMainOutputOptions(job, options);
  options.VideoCodec = "copy";
  options.VideoFilters.clear();
  options.VideoBitrate = -1;
  options.PixelFormat.clear();
  options.VideoTag.clear();
  options.VideoEncoderOptions.clear();
  options.VideoDisplayMatrix = plan.Matrix;
  if (plan.CopyAudio) options.AudioCodec = "copy";
  options.RecordingTime = -1;
  // The millisecond length is set aside, and a plan length of 0 (to the clip's end) becomes -1.
  options.RecordingTimeUs = plan.DurationUs > 0 ? plan.DurationUs : -1;
}

}  // namespace pivora
