// Target presets: the settings of the standard disc formats (VCD, SVCD,
// DVD, DV) for a television norm given or detected from the frame rate.
#include "Engine/FFmpeg.h"

#include "Engine/FFUtils.h"

#include <cmath>
#include <cstring>

namespace pivora {

namespace {

enum TNorm { nmPal = 0, nmNtsc = 1, nmFilm = 2 };

// The frame rate's 1000-fold rounded value decides PAL (25000) or NTSC
// (29970, 23976); -1 when it decides nothing.
int NormOfRate(double fr1000) {
  const long fr = std::lround(fr1000);
  if (fr == 25000) return nmPal;
  if (fr == 29970 || fr == 23976) return nmNtsc;
  return -1;
}

}  // namespace

void TCustomFFmpeg::SetTarget(const std::string& value) {
  const std::string v = Trim(value);
  std::string norm = "auto", type = v;
  for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
    const size_t n = std::strlen(prefix);
    if (v.compare(0, n, prefix) == 0) {
      norm.assign(prefix, n - 1);
      type = v.substr(n);
      break;
    }
  }
  ApplyTargetPreset(type, norm, "ntsc");
}

void TCustomFFmpeg::ApplyTargetPreset(const std::string& type, const std::string& norm,
                                      const std::string& defaultNorm) {
  int n;
  if (norm == "pal") n = nmPal;
  else if (norm == "ntsc") n = nmNtsc;
  else if (norm == "film") n = nmFilm;
  else {
    if (FFrameRate.den == 0) throw FFmpegException("frame_rate is invalid.");
    n = NormOfRate(FFrameRate.num * 1000.0 / FFrameRate.den);
    // Otherwise the first video stream of the opened inputs that has a
    // telling rate decides.
    for (int i = 0; n < 0 && i < FInputFileCount; ++i) {
      const AVFormatContext* ic = FInputFiles[i].Context.get();
      if (!ic) continue;
      for (unsigned s = 0; n < 0 && s < ic->nb_streams; ++s) {
        const AVStream* st = ic->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        AVRational rate = st->avg_frame_rate.num && st->avg_frame_rate.den ? st->avg_frame_rate
                                                                           : st->r_frame_rate;
        if (rate.num && rate.den) n = NormOfRate(rate.num * 1000.0 / rate.den);
      }
    }
    if (n < 0) n = defaultNorm == "film" ? nmFilm : defaultNorm == "ntsc" ? nmNtsc : nmPal;
    if (FVerbose > 0 && FOnLog) Log(1, Format("Assuming %s for target.", n == nmPal ? "PAL" : "NTSC"));
  }

  static const char* const rates[3] = {"25", "30000/1001", "24000/1001"};
  const bool ntscSize = n != nmPal;
  const char* gop = n == nmPal ? "15" : "18";
  auto assumeAspect = [this](const char* aspect) {
    if (FFrameAspect != 0) return;
    Log(1, Format("Assuming %s for aspect ratio", aspect));
    SetAspect(aspect);
  };

  if (type == "vcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg1video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    SetOutputFormat("vcd");
    SetFrameSize(ntscSize ? "352x240" : "352x288");
    SetFrameRate(rates[n]);
    SetDefaultOption("g", gop);
    SetDefaultOption("b", "1150000");
    SetDefaultOption("maxrate", "1150000");
    SetDefaultOption("minrate", "1150000");
    SetDefaultOption("bufsize", "327680");
    SetDefaultOption("ab", "224000");
    FAudioSampleRate = 44100;
    FAudioChannels = 2;
    SetDefaultOption("packetsize", "2324");
    SetDefaultOption("muxrate", "1411200");
    // Preload chosen so that the first audio and video packets of a VCD
    // stream reach the player's buffers in time.
    FMuxPreload = 0.44f;
    assumeAspect("4:3");
  } else if (type == "svcd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "mp2");
    SetOutputFormat("svcd");
    SetFrameSize(ntscSize ? "480x480" : "480x576");
    SetFrameRate(rates[n]);
    SetDefaultOption("g", gop);
    SetDefaultOption("b", "2040000");
    SetDefaultOption("maxrate", "2516000");
    SetDefaultOption("minrate", "0");
    SetDefaultOption("bufsize", "1835008");
    SetDefaultOption("flags", "+scan_offset");
    SetDefaultOption("ab", "224000");
    FAudioSampleRate = 44100;
    SetDefaultOption("packetsize", "2324");
    if (FAudioChannels == 1) FAudioChannels = 2;
    assumeAspect("4:3");
  } else if (type == "dvd") {
    SetCodecName(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    SetCodecName(AVMEDIA_TYPE_AUDIO, "ac3");
    SetOutputFormat("dvd");
    SetFrameSize(ntscSize ? "720x480" : "720x576");
    SetFrameRate(rates[n]);
    SetDefaultOption("g", gop);
    SetDefaultOption("b", "6000000");
    SetDefaultOption("maxrate", "9000000");
    SetDefaultOption("minrate", "0");
    SetDefaultOption("bufsize", "1835008");
    SetDefaultOption("packetsize", "2048");
    SetDefaultOption("muxrate", "10080000");
    SetDefaultOption("ab", "448000");
    FAudioSampleRate = 48000;
    if (FAudioChannels == 1) FAudioChannels = 2;
    assumeAspect("16:9");
  } else if (type == "dv" || type == "dv50") {
    SetOutputFormat("dv");
    SetFrameSize(ntscSize ? "720x480" : "720x576");
    SetPixelFormat(type == "dv50" ? "yuv422p" : ntscSize ? "yuv411p" : "yuv420p");
    SetFrameRate(rates[n]);
    FAudioSampleRate = 48000;
    FAudioChannels = 2;
  } else {
    throw FFmpegException("Unknown target type");
  }
}

}  // namespace pivora
