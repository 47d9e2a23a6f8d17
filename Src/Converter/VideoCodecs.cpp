#include "Converter/VideoCodecs.h"

#include "Engine/FFmpeg.h"

#include <cstdlib>

namespace pivora {

namespace {

// Every encoder but MPEG-4 Part 2 runs on as many threads as it finds
// cores ("threads=auto"); MPEG-4 Part 2 keeps the single thread whose
// output is its reference. The 4:2:0 8-bit picture and H.264's High
// profile (its level follows the picture size) play on phones and in
// browsers; "hvc1" is the H.265 tag Apple's players want. x265 writes its
// notices straight to the terminal unless told to keep to errors.
const TVideoCodecInfo Codecs[VideoCodecCount] = {
    {TVideoCodec::vcMpeg4, "MPEG-4 Part 2", "mpeg4", {{"mpeg4", ""}}, 1300000, 0, 0, 0, "", "",
     "libavcodec59"},
    {TVideoCodec::vcH264, "H.264", "h264", {{"libx264", "threads=auto\npreset=medium\nprofile=high", true}}, 0, 23, 1,
     51, "yuv420p", "", "libx264-164"},
    {TVideoCodec::vcH265, "H.265", "h265",
     {{"libx265", "threads=auto\npreset=medium\nx265-params=log-level=error", true}}, 0, 28, 0, 51, "yuv420p", "hvc1",
     "libx265-199"},
    {TVideoCodec::vcAV1, "AV1", "av1",
     {{"libsvtav1", "threads=auto\npreset=8", true}, {"libaom-av1", "threads=auto\ncpu-used=6\nrow-mt=1"}}, 0, 35, 1,
     63, "yuv420p", "", "libsvtav1enc1"},
};

}  // namespace

const TVideoCodecInfo& VideoCodecInfo(TVideoCodec codec) {
  const int i = int(codec);
  return Codecs[i >= 0 && i < VideoCodecCount ? i : 0];
}

bool FindVideoCodec(const std::string& text, TVideoCodec& codec) {
  for (const TVideoCodecInfo& info : Codecs)
    if (text == info.CliName || text == info.Caption) {
      codec = info.Codec;
      return true;
    }
  return false;
}

bool HasQuality(TVideoCodec codec) { return VideoCodecInfo(codec).DefaultQuality > 0; }

int EffectiveQuality(TVideoCodec codec, int quality) {
  const TVideoCodecInfo& info = VideoCodecInfo(codec);
  return quality >= info.MinQuality && quality <= info.MaxQuality ? quality : info.DefaultQuality;
}

void QuietEncoderNotices() { setenv("SVT_LOG", "1", 0); }

const AVCodec* FindVideoEncoder(TVideoCodec codec, const TVideoEncoderEntry** entry) {
  if (!ff::avcodec_find_encoder_by_name) return nullptr;  // libavcodec is not loaded
  for (const TVideoEncoderEntry& e : VideoCodecInfo(codec).Encoders) {
    if (!e.Name) break;
    if (const AVCodec* found = TCustomFFmpeg::FindEncoderByName(e.Name)) {
      if (entry) *entry = &e;
      return found;
    }
  }
  return nullptr;
}

std::string MissingEncoderText(TVideoCodec codec) {
  const TVideoCodecInfo& info = VideoCodecInfo(codec);
  std::string names;
  for (const TVideoEncoderEntry& e : info.Encoders) {
    if (!e.Name) break;
    names += (names.empty() ? "" : " or ") + std::string(e.Name);
  }
  std::string text = "The installed libavcodec has no " + std::string(info.Caption) + " encoder (" + names + ").";
  text += " Debian's package libavcodec59 has it";
  if (std::string(info.Package) != "libavcodec59") text += ", built with " + std::string(info.Package);
  return text + ": sudo apt-get install libavcodec59";
}

}  // namespace pivora
