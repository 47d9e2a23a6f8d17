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

struct TPresetOption {
  const char* Name;
  const char* Value;
};

// The disc formats: codecs, muxer, picture size per norm, then the library
// options in the order they are set, and the sound and aspect defaults.
struct TDiscPreset {
  const char* Type;  // also the muxer's name
  const char* VideoCodec;
  const char* AudioCodec;
  const char* NtscSize;
  const char* PalSize;
  TPresetOption Options[9];  // ends at the first empty name
  int SampleRate;
  bool ForceStereo;
  float MuxPreload;  // 0: unchanged
  const char* Aspect;
};

const TDiscPreset DiscPresets[] = {
    {"vcd", "mpeg1video", "mp2", "352x240", "352x288",
     {{"b", "1150000"}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"},
      {"ab", "224000"}, {"packetsize", "2324"}, {"muxrate", "1411200"}},
     // Preload chosen so that the first audio and video packets of a VCD
     // stream reach the player's buffers in time.
     44100, true, 0.44f, "4:3"},
    {"svcd", "mpeg2video", "mp2", "480x480", "480x576",
     {{"b", "2040000"}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"},
      {"flags", "+scan_offset"}, {"ab", "224000"}, {"packetsize", "2324"}},
     44100, false, 0, "4:3"},
    {"dvd", "mpeg2video", "ac3", "720x480", "720x576",
     {{"b", "6000000"}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"},
      {"packetsize", "2048"}, {"muxrate", "10080000"}, {"ab", "448000"}},
     48000, false, 0, "16:9"},
};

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
    if (FValues.FFrameRate.den == 0) throw FFmpegException("frame_rate is invalid.");
    n = NormOfRate(FValues.FFrameRate.num * 1000.0 / FValues.FFrameRate.den);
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
    if (FValues.FVerbose > 0 && FOnLog)
      Log(1, Format("Assuming %s for target.", n == nmPal ? "PAL" : "NTSC"));
  }

  static const char* const rates[3] = {"25", "30000/1001", "24000/1001"};
  const bool ntscSize = n != nmPal;

  if (type == "dv" || type == "dv50") {
    SetOutputFormat("dv");
    SetFrameSize(ntscSize ? "720x480" : "720x576");
    SetPixelFormat(type == "dv50" ? "yuv422p" : ntscSize ? "yuv411p" : "yuv420p");
    SetFrameRate(rates[n]);
    FValues.FAudioSampleRate = 48000;
    FValues.FAudioChannels = 2;
    return;
  }

  const TDiscPreset* preset = nullptr;
  for (const TDiscPreset& p : DiscPresets)
    if (type == p.Type) preset = &p;
  if (!preset) throw FFmpegException("Unknown target type");

  SetCodecName(AVMEDIA_TYPE_VIDEO, preset->VideoCodec);
  SetCodecName(AVMEDIA_TYPE_AUDIO, preset->AudioCodec);
  SetOutputFormat(preset->Type);
  SetFrameSize(ntscSize ? preset->NtscSize : preset->PalSize);
  SetFrameRate(rates[n]);
  SetDefaultOption("g", n == nmPal ? "15" : "18");
  for (const TPresetOption& o : preset->Options) {
    if (!o.Name) break;
    SetDefaultOption(o.Name, o.Value);
  }
  FValues.FAudioSampleRate = preset->SampleRate;
  // VCD sound is always stereo; the others only lift mono to stereo.
  if (preset->ForceStereo || FValues.FAudioChannels == 1) FValues.FAudioChannels = 2;
  if (preset->MuxPreload > 0) FValues.FMuxPreload = preset->MuxPreload;
  if (FValues.FFrameAspect == 0) {
    Log(1, Format("Assuming %s for aspect ratio", preset->Aspect));
    SetAspect(preset->Aspect);
  }
}

}  // namespace pivora
