// Progress report (callback or log line), the end-of-run summary and the
// per-frame video statistics file.
#include "Engine/Transcode.h"

#include "Engine/FFUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>

namespace pivora {

namespace {

// Quantiser histogram of option "qphist": one for the whole process.
std::array<std::atomic<int>, 52> gQpHistogram{};

// The encoder's type is used when there is one, and the stream's parameters otherwise, for a
// stream with no encoder.
bool IsVideo(const TOutputStreamState& ost) {
  return (ost.Encoder ? ost.Encoder->codec_type : ost.Stream->codecpar->codec_type) == AVMEDIA_TYPE_VIDEO;
}

// The histogram after counting this quality: one hex digit per quantiser.
std::string QpHistogramText(float quality) {
  // A rounded quality outside 0..51 is not counted, but the text is still built.
  const int qp = int(std::lrint(quality));
  if (qp >= 0 && qp < 52) ++gQpHistogram[size_t(qp)];
  std::string text;
  // Only the first 32 bins are shown. Each digit is log2(count+1), rounded: 7 counts give
  // log2(8)=3, printed "3", and 1000 counts give about 9.97, printed "A".
  for (int j = 0; j < 32; ++j)
    text += Format("%X", int(std::lrint(std::log2(double(gQpHistogram[size_t(j)].load()) + 1))));
  return text;
}

// PSNR per plane and overall: of the last picture, or of the whole run in
// the last report.
std::string PsnrText(const TOutputStreamState& ost, bool isLast, int frameNumber) {
  const AVCodecContext* enc = ost.Encoder;
  double errorSum = 0, scaleSum = 0;
  static const char kPlane[3] = {'Y', 'U', 'V'};
  std::string text = "PSNR=";
  for (int j = 0; j < 3; ++j) {
    // The last report uses the encoder's error sum with the scale multiplied by frameNumber. Other
    // reports use ost.Errors of one picture.
    double error = isLast ? double(enc->error[j]) : double(ost.Errors[j]);
    double scale = double(enc->width) * enc->height * 255.0 * 255.0;
    if (isLast) scale *= frameNumber;
    // Each chroma plane is weighted as a quarter of the luma area. For 720x576 the Y scale is
    // 720*576*65025 ≈ 2.70e10, and U and V each get ≈ 6.74e9.
    if (j) scale /= 4;
    errorSum += error;
    scaleSum += scale;
    // A zero error prints 99.99 instead of an infinite value.
    text += Format("%c:%2.2f ", kPlane[j], error > 0 ? -10.0 * std::log10(error / scale) : 99.99);
  }
  // The overall figure is the summed error over the summed scales, so each plane counts by its
  // size.
  text += Format("*:%2.2f ", errorSum > 0 ? -10.0 * std::log10(errorSum / scaleSum) : 99.99);
  return text;
}

}  // namespace

void TCustomFFmpeg::TRunState::ReportProgress(bool isLast) {
  TProgressFigures figures;
  bool seenVideo = false;
  // Only the first video stream gives frame, fps and quality. Each later video stream adds just
  // its own "q=".
  for (const auto& p : Outputs) {
    const TOutputStreamState& ost = *p;
    if (!IsVideo(ost)) continue;
    if (seenVideo) {
      figures.Text += Format("q=%2.1f ", ost.Encode ? ost.Quality : -1.0f);
      continue;
    }
    seenVideo = true;
    // Nothing is reported before the first picture has been written.
    if (ost.FrameCount < 1) return;
    DescribeVideo(ost, isLast, figures);
  }
  // No stream has a time yet: report 0 ms rather than a number that does
  // not fit.
  double tOut = EarliestEndTime();
  // 1e10 is EarliestEndTime's value for "no stream has an end time".
  const bool noTime = tOut >= 1e10;
  if (noTime) tOut = 0;
  // The 0.01 s floor keeps the bitrate division in SendProgress finite.
  if (tOut < 0.01) tOut = 0.01;
  const int currentMs = WorkDoneMs(noTime ? 0 : int(std::min<double>(tOut * 1000.0, INT_MAX)), isLast);
  const int64_t total = WrittenSize();
  if (Engine.FOnProgress || Engine.FValues.FVerbose > 0 || isLast)
    SendProgress(figures, total, tOut, currentMs);
  if (isLast && Engine.FValues.FVerbose >= 0 && Engine.FOnLog) {
    // Overhead is the written size beyond the streams' own bytes: 1050 kB written for 1000 kB of
    // streams gives 5%.
    const double s = double(Engine.FResult.VideoSize + Engine.FResult.AudioSize + Engine.FResult.ExtraSize);
    Engine.Log(
        1, Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                  double(Engine.FResult.VideoSize) / 1024, double(Engine.FResult.AudioSize) / 1024,
                  double(Engine.FResult.ExtraSize) / 1024, s > 0 ? 100.0 * (double(total) - s) / s : 0.0));
  }
}

namespace {
// What the last pass of a rewritten output is assumed to copy per second
// (reading and writing the file once).
constexpr double ReadBackBytesPerSecond = 100e6;
}  // namespace

double TCustomFFmpeg::TRunState::ReadBackShare() const {
  const double elapsed = double(ff::av_gettime_relative() - Engine.FTimerStart) / 1000000.0;
  const double pass = double(WrittenSize()) / ReadBackBytesPerSecond;
  // Share = pass / (elapsed + pass). For 200 MB written the pass takes 2 s, and after 18 s elapsed
  // the share is 2/20 = 0.1.
  return pass > 0 ? pass / (std::max(elapsed, 0.0) + pass) : 0.0;
}

int TCustomFFmpeg::TRunState::WorkDoneMs(int mediaMs, bool isLast) {
  const int total = Engine.FValues.FTotalDurationMs;
  // Media time passes through unchanged unless the output is rewritten at the end and the total
  // duration is known.
  if (!RewritesAtEnd || total <= 0 || isLast) return mediaMs;
  double done;
  // Before the read-back starts, media progress is scaled down by the share left for it. During
  // read-back, a total of 60000 with FrozenShare 0.1 and ReadBackDone 0.5 gives 60000*0.95 =
  // 57000.
  if (ReadBackDone < 0) {
    done = std::min(mediaMs, total) * (1.0 - ReadBackShare());
  } else {
    done = total * (1.0 - FrozenShare + FrozenShare * ReadBackDone);
  }
  // The total is for the last report only, when the file is whole.
  LastReportedMs = std::max(LastReportedMs, std::min(int(done), total - 1));
  return LastReportedMs;
}

void TCustomFFmpeg::TRunState::DescribeVideo(const TOutputStreamState& ost, bool isLast,
                                             TProgressFigures& figures) const {
  const double elapsed = double(ff::av_gettime_relative() - Engine.FTimerStart) / 1000000.0;
  figures.FrameNumber = ost.FrameCount;
  // Fps is reported only after the first second, rounded to the nearest whole number.
  figures.Fps = elapsed > 1 ? int(figures.FrameNumber / elapsed + 0.5) : 0;
  figures.Quality = ost.Encode ? ost.Quality : -1.0f;
  figures.Text += Format("frame=%5d fps=%3d q=%3.1f ", figures.FrameNumber, figures.Fps, figures.Quality);
  if (isLast) figures.Text += "L";
  if (Engine.FValues.FQpHistogram) figures.Text += QpHistogramText(figures.Quality);
  if (ost.Encode && ost.Encoder && (ost.Encoder->flags & AV_CODEC_FLAG_PSNR))
    figures.Text += PsnrText(ost, isLast, figures.FrameNumber);
}

double TCustomFFmpeg::TRunState::EarliestEndTime() const {
  double earliest = 1e10;
  for (const auto& ost : Outputs) {
    if (ost->EndTime == AV_NOPTS_VALUE) continue;
    // The end time is converted to seconds with the stream's time base. Non-positive times are
    // ignored.
    const double t = double(ost->EndTime) * av_q2d(ost->Stream->time_base);
    if (t > 0 && t < earliest) earliest = t;
  }
  return earliest;
}

int64_t TCustomFFmpeg::TRunState::WrittenSize() const {
  AVFormatContext* oc = Engine.FOutputFileCount > 0 ? Engine.FOutputFiles[0].Context.get() : nullptr;
  if (!oc || !oc->pb) return 0;
  int64_t total = ff::avio_size(oc->pb);
  // avio_size fails on an output that cannot seek, so the current write position is used instead.
  if (total < 0) total = ff::avio_seek(oc->pb, 0, SEEK_CUR);
  return total < 0 ? 0 : total;
}

void TCustomFFmpeg::TRunState::SendProgress(TProgressFigures& figures, int64_t total, double tOut, int currentMs) {
  // Bytes*8 per second /1000 gives kbit/s. tOut is at least 0.01 here.
  const float bitRate = float(double(total) * 8 / tOut / 1000);
  std::string& text = figures.Text;
  text += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(total) / 1024, tOut, double(bitRate));
  if (Engine.FValues.FVerbose > 1)
    text += Format(" dup=%d drop=%d", Engine.FResult.FramesDuplicated, Engine.FResult.FramesDropped);
  // When a callback is set, it replaces the log line.
  if (Engine.FOnProgress)
    Engine.FOnProgress(&Engine, figures.FrameNumber, figures.Fps, currentMs, figures.Quality, bitRate, total,
                       Engine.FValues.FTotalDurationMs);
  else if (Engine.FValues.FVerbose >= 0 && Engine.FOnLog)
    Engine.Log(1, text);
}

void TCustomFFmpeg::TRunState::WriteVideoStats(TOutputStreamState& ost, int frameSize) {
  if (!VStatsFile) {
    // The file is opened at the first call, and "w" empties an existing file.
    VStatsFile = std::fopen(Engine.FValues.FVStatsFileName.c_str(), "w");
    if (!VStatsFile) Fail("fopen fail: " + Engine.FValues.FVStatsFileName);
  }
  AVCodecContext* enc = ost.Encoder;
  // Only video encoders write lines.
  if (!enc || enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
  std::fprintf(VStatsFile, "frame= %5d q= %2.1f ", ost.FrameCount, double(ost.Quality));
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(VStatsFile, "PSNR= %6.2f ",
                 ost.Errors[0] > 0
                     ? -10.0 * std::log10(double(ost.Errors[0]) / (double(enc->width) * enc->height * 255.0 * 255.0))
                     : 99.99);
  std::fprintf(VStatsFile, "f_size= %6d ", frameSize);
  const double tb = av_q2d(enc->time_base);
  double ti = double(ost.SyncPosition) * tb;
  if (ti < 0.01) ti = 0.01;
  // This instant bitrate treats the frame as lasting one time-base tick. avg divides the whole
  // video size by ti, which has a floor of 0.01 s.
  const double bitrate = frameSize * 8 / tb / 1000.0;
  const double avg = double(Engine.FResult.VideoSize) * 8 / ti / 1000.0;
  std::fprintf(VStatsFile, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               double(Engine.FResult.VideoSize) / 1024, ti, bitrate, avg);
  std::fprintf(VStatsFile, "type= %c\n", ost.PictType);
}

}  // namespace pivora
