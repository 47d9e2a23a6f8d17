// The output video codecs the program offers: one table that the job's
// settings, the window's "Video codec" choice and the command line's
// --codec and --quality all read. MPEG-4 Part 2 at a fixed bit rate is the
// default; the others are encoded at a constant quality (CRF) by encoders
// that the installed libavcodec may or may not carry.
//
// Threads: a constant table and functions that read it; any thread, except
// QuietEncoderNotices, which changes the environment (see there).
#pragma once

#include <string>

struct AVCodec;

namespace pivora {

enum class TVideoCodec { vcMpeg4, vcH264, vcH265, vcAV1 };
constexpr int VideoCodecCount = 4;

// One encoder that writes a codec, with the options it is opened with
// ("name=value" lines: its own threads, speed, profile ...).
struct TVideoEncoderEntry {
  const char* Name = nullptr;  // libavcodec's encoder name; nullptr ends the list
  const char* Options = "";
  // 4:2:0 pictures of an odd width or height are refused: the last column
  // or row is cropped off (EvenSizeFilter) rather than invented.
  bool EvenSize = false;
};

// The filter that crops a picture to even sides, keeping its top left.
inline constexpr const char* EvenSizeFilter = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0";

struct TVideoCodecInfo {
  TVideoCodec Codec;
  const char* Caption;  // shown in the window: "H.264"
  const char* CliName;  // --codec word: "h264"
  // Tried in this order; the first the installed libavcodec has is used.
  TVideoEncoderEntry Encoders[2];
  int Bitrate;         // bit/s for a fixed-rate codec; 0 for a quality-driven one
  int DefaultQuality;  // CRF; 0 when the codec has none
  int MinQuality, MaxQuality;
  const char* PixelFormat;  // "" = as the encoder takes the picture
  const char* Tag;          // "" = the muxer's own
  // Debian's libavcodec59 carries every one of these encoders; this names
  // the encoder library it is built with.
  const char* Package;
};

const TVideoCodecInfo& VideoCodecInfo(TVideoCodec codec);
// The codec of a --codec word or a caption; false when none matches.
bool FindVideoCodec(const std::string& text, TVideoCodec& codec);
bool HasQuality(TVideoCodec codec);
// The quality to use: the given one when it is in the codec's range, else
// the codec's default.
int EffectiveQuality(TVideoCodec codec, int quality);

// SVT-AV1 writes its notices straight to the terminal, past the log
// routing: it is told to keep to errors unless the environment already
// says otherwise. Changes the environment: call before threads start.
void QuietEncoderNotices();

// The first of the codec's encoders that the loaded libavcodec has, with
// its table entry; nullptr when it has none (or is not loaded).
const AVCodec* FindVideoEncoder(TVideoCodec codec, const TVideoEncoderEntry** entry = nullptr);
// What to tell the user when the loaded libavcodec has none of the codec's
// encoders: the codec, the encoders looked for and the package to install.
std::string MissingEncoderText(TVideoCodec codec);

}  // namespace pivora
