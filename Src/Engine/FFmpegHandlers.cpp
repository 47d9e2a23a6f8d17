// Option handlers that parse, validate or compute: formats, times, sizes,
// rates, crop and pad, formats, codec names, tags, maps, matrices, bitstream
// filters, statistics file, frame hooks. Each raises FFmpegException with
// the user-visible text and leaves the engine unchanged when it raises
// (except where a comment says otherwise).
#include "Engine/FFmpeg.h"

#include "Common/Assert.h"
#include "Common/Support.h"
#include "Engine/EngineAccess.h"
#include "Engine/FFUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pivora {

namespace {

// "pgmyuv" stands for the image2 muxer/demuxer with raw YUV stills; it is
// accepted with a warning.
std::string MapPgmYuv(TCustomFFmpeg& e, const std::string& name) {
  // Any other name passes through unchanged; only the exact "pgmyuv" is replaced by "image2". The
  // compatibility flag is set here, before the caller looks the format up, so it stays set even if
  // that lookup then fails.
  if (name != "pgmyuv") return name;
  Values(e).FPgmYuvCompat = true;
  e.Log(1, "pgmyuv format is deprecated, use image2");
  return "image2";
}

}  // namespace

// ---- formats ----

void TCustomFFmpeg::SetInputFormat(const std::string& value) {
  // An empty name leaves the input format as it was, so a blank option value cannot clear a format
  // chosen earlier.
  if (value.empty()) return;
  const std::string name = MapPgmYuv(*this, value);
  const AVInputFormat* f = ff::av_find_input_format(name.c_str());
  if (!f) throw FFmpegException(Format("Unknown input format: %s", name.c_str()));
  FValues.FInputFormat = f;
}

void TCustomFFmpeg::SetOutputFormat(const std::string& value) {
  if (value.empty()) return;
  const std::string name = MapPgmYuv(*this, value);
  // The name is matched only as a short format name (no file name or MIME type), so "mp4" works
  // but "out.mp4" does not.
  const AVOutputFormat* f = ff::av_guess_format(name.c_str(), nullptr, nullptr);
  if (!f) throw FFmpegException(Format("Unknown output format: %s", name.c_str()));
  FValues.FOutputFormat = f;
}

// Unlike the two one-sided setters, this one overwrites both formats: a name that only a muxer
// knows sets FInputFormat to null, and one that only a demuxer knows sets FOutputFormat to null.
void TCustomFFmpeg::SetFormat(const std::string& value) {
  if (value.empty()) return;
  const std::string name = MapPgmYuv(*this, value);
  // One name serves as the input format before an input and as the output
  // format before an output.
  FValues.FInputFormat = ff::av_find_input_format(name.c_str());
  FValues.FOutputFormat = ff::av_guess_format(name.c_str(), nullptr, nullptr);
  // It fails only when neither side knows the name; then both fields have already been set to
  // null.
  if (!FValues.FInputFormat && !FValues.FOutputFormat)
    throw FFmpegException(Format("Unknown input or output format: %s", name.c_str()));
}

// ---- times ----

void TCustomFFmpeg::ParseTimeOption(const std::string& name, const std::string& value) {
  // Every name except "timestamp" is read as a duration ("90", "00:01:30"); "timestamp" is read as
  // a date, which may be "now".
  const bool duration = name != "timestamp";
  int64_t us = INT64_MIN;
  if (ff::av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0 || us == INT64_MIN)
    throw FFmpegException(Format("Invalid %s specification for %s: %s",
                                 duration ? "duration" : "date", name.c_str(), value.c_str()));
  // "t" goes through SetRecordingTime, so a zero or negative duration is silently ignored there,
  // while "ss" and "itsoffset" store any parsed value, zero and negative included.
  if (name == "t") {
    SetRecordingTime(us);
  } else if (name == "ss") {
    FValues.FStartTime = us;
  } else if (name == "itsoffset") {
    FValues.FInputTsOffset = us;
  } else if (name == "timestamp") {
    // The date is stored in whole seconds, rounded to nearest: 1500000 us gives 2.
    FValues.FRecordTimestamp = int64_t(std::nearbyint(double(us) / 1000000.0));
  }
}

void TCustomFFmpeg::SetStartTime(int64_t us) {
  // Unlike "ss" in ParseTimeOption, this setter refuses zero and negative times and keeps the
  // earlier value.
  if (us > 0) FValues.FStartTime = us;
}

void TCustomFFmpeg::SetRecordingTime(int64_t us) {
  if (us <= 0) return;
  FValues.FRecordingTime = us;
  // The progress total is in milliseconds and clamped to int32: 90 s = 90000000 us gives 90000 ms.
  FValues.FTotalDurationMs = int32_t(std::min<int64_t>(us / 1000, INT32_MAX));
}

void TCustomFFmpeg::SetRecordingTimeMs(int32_t ms) {
  if (ms <= 0) return;
  // Widened before multiplying, so large values such as 3000000 ms (3e9 us) do not overflow int32.
  FValues.FRecordingTime = int64_t(ms) * 1000;
  FValues.FTotalDurationMs = ms;
}

void TCustomFFmpeg::SetProgramId(int32_t id) {
  if (id >= 0) FValues.FProgramId = id;
}

void TCustomFFmpeg::SetAudioVolume(int32_t volume) {
  if (volume >= 0) FValues.FAudioVolume = volume;
}

void TCustomFFmpeg::SetAudioSyncMode(int32_t mode) { FValues.FAudioSyncMode = mode; }
void TCustomFFmpeg::SetVideoSyncMode(int32_t mode) { FValues.FVideoSyncMode = mode; }

void TCustomFFmpeg::SetMuxMaxDelay(float seconds) {
  if (seconds > 0) FValues.FMuxMaxDelay = seconds;
}

void TCustomFFmpeg::SetMuxPreload(float seconds) {
  if (seconds > 0) FValues.FMuxPreload = seconds;
}

// ---- picture ----

void TCustomFFmpeg::SetFrameRate(const std::string& value) {
  if (value.empty()) return;
  AVRational rate{0, 0};
  // On failure the stored rate is left untouched; "25", "30000/1001" and names such as "ntsc" are
  // accepted by the library parser.
  if (ff::av_parse_video_rate(&rate, value.c_str()) < 0) throw FFmpegException("Incorrect frame rate");
  FValues.FFrameRate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& value) {
  if (value.empty()) return;
  int w = 0, h = 0;
  // Accepts "640x480" as well as the library's size abbreviations.
  if (ff::av_parse_video_size(&w, &h, value.c_str()) < 0) throw FFmpegException("Incorrect frame size");
  // The odd size stays stored although it is refused.
  FValues.FFrameWidth = w;
  FValues.FFrameHeight = h;
  // Refused sizes still replace the stored width and height (see above), so a later crop works
  // against the odd size.
  if ((w % 2) != 0 || (h % 2) != 0) throw FFmpegException("Frame size must be a multiple of 2");
}

void TCustomFFmpeg::SetAspect(const std::string& value) {
  if (value.empty()) return;
  double aspect = 0;
  // "16:9" is read as two integers giving 1.777...; text without a colon is read as a float, such
  // as "1.85".
  const size_t colon = value.find(':');
  if (colon != std::string::npos) {
    const int x = StrToIntDef(value.substr(0, colon), 0);
    const int y = StrToIntDef(value.substr(colon + 1), 0);
    // A zero or negative denominator, or text that is not a number, leaves aspect at 0, which the
    // check below refuses: "4:0" throws.
    aspect = y <= 0 ? 0 : double(x) / double(y);
  } else {
    aspect = StrToFloatDef(value, 0);
  }
  if (aspect == 0) throw FFmpegException("Incorrect aspect ratio specification.");
  FValues.FFrameAspect = float(aspect);
}

static const char* const VerticalCropText =
    "Vertical crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";
static const char* const HorizontalCropText =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";

namespace {

// A crop takes an even number of lines or columns off the current picture,
// so the size it shrinks must be larger than the crop.
void Crop(int value, const char* oddText, const char* rangeText, int32_t& crop, int32_t& size) {
  // A negative value means "not given": nothing is stored and nothing is thrown.
  if (value < 0) return;
  if (value % 2 != 0) throw FFmpegException(oddText);
  // The crop is checked against the size as already reduced by earlier crops: height 480, top 16
  // leaves 464, so a bottom crop of 464 is then refused.
  if (value >= size) throw FFmpegException(rangeText);
  crop = value;
  // The frame size shrinks by each accepted crop, so top and bottom (or left and right) crops add
  // up against one shrinking height or width.
  size -= value;
}

// A pad border is even; the encoded size grows by it when the stream is made.
void Pad(int value, const char* oddText, int32_t& pad) {
  if (value < 0) return;
  if (value % 2 != 0) throw FFmpegException(oddText);
  pad = value;
}

}  // namespace

void TCustomFFmpeg::SetCropTop(int value) {
  Crop(value, "Top crop size must be a multiple of 2", VerticalCropText, FValues.FCropTop,
       FValues.FFrameHeight);
}

void TCustomFFmpeg::SetCropBottom(int value) {
  Crop(value, "Bottom crop size must be a multiple of 2", VerticalCropText, FValues.FCropBottom,
       FValues.FFrameHeight);
}

void TCustomFFmpeg::SetCropLeft(int value) {
  Crop(value, "Left crop size must be a multiple of 2", HorizontalCropText, FValues.FCropLeft,
       FValues.FFrameWidth);
}

void TCustomFFmpeg::SetCropRight(int value) {
  Crop(value, "Right crop size must be a multiple of 2", HorizontalCropText, FValues.FCropRight,
       FValues.FFrameWidth);
}

void TCustomFFmpeg::SetPadTop(int value) {
  Pad(value, "Top pad size must be a multiple of 2", FValues.FPadTop);
}
void TCustomFFmpeg::SetPadBottom(int value) {
  Pad(value, "Bottom pad size must be a multiple of 2", FValues.FPadBottom);
}
void TCustomFFmpeg::SetPadLeft(int value) {
  Pad(value, "Left pad size must be a multiple of 2", FValues.FPadLeft);
}
void TCustomFFmpeg::SetPadRight(int value) {
  Pad(value, "Right pad size must be a multiple of 2", FValues.FPadRight);
}

void TCustomFFmpeg::SetPadColor(int rgb) {
  // The three pad colour components are filled in place from the colour by RgbToYuv.
  RgbToYuv(rgb, FValues.FPadColor[0], FValues.FPadColor[1], FValues.FPadColor[2]);
}

// "list": the header line (index -1) and one line per format the library
// knows; describe fills the buffer and is false past the last format.
template <typename Describe>
static void LogFormatList(TCustomFFmpeg& e, Describe describe) {
  // Without a log sink there is nowhere to print the list, so no formats are described.
  if (!e.OnLog()) return;
  char buffer[128];
  // The loop stops at the first index that describe refuses, so formats after a gap in the
  // numbering are not listed; each line is trimmed of the padding the library adds.
  for (int i = -1; describe(buffer, int(sizeof buffer), i); ++i) e.Log(1, Trim(buffer));
}

void TCustomFFmpeg::SetPixelFormat(const std::string& value) {
  if (value == "list") {
    // Index -1 skips the descriptor check so that the library writes its header line.
    LogFormatList(*this, [](char* buffer, int size, int i) {
      return (i < 0 || ff::av_pix_fmt_desc_get(AVPixelFormat(i))) &&
             ff::av_get_pix_fmt_string(buffer, size, AVPixelFormat(i));
    });
    return;
  }
  // No check here: an unknown name stores whatever av_get_pix_fmt returns for it (AV_PIX_FMT_NONE)
  // without an error.
  FValues.FFramePixFmt = ff::av_get_pix_fmt(value.c_str());
}

void TCustomFFmpeg::SetSampleFormat(const std::string& value) {
  if (value == "list") {
    LogFormatList(*this, [](char* buffer, int size, int i) {
      return (i < 0 || ff::av_get_sample_fmt_name(AVSampleFormat(i))) &&
             ff::av_get_sample_fmt_string(buffer, size, AVSampleFormat(i));
    });
    return;
  }
  FValues.FAudioSampleFmt = ff::av_get_sample_fmt(value.c_str());
}

void TCustomFFmpeg::SetVideoFilters(const std::string& value) {
  if (!value.empty()) FValues.FVideoFilters = value;
}

// ---- audio ----

void TCustomFFmpeg::SetAudioSampleRate(int value) {
  if (value > 0) FValues.FAudioSampleRate = value;
}

void TCustomFFmpeg::SetAudioChannels(int value) {
  if (value > 0) FValues.FAudioChannels = value;
}

// ---- codecs ----

void TCustomFFmpeg::SetCodecName(AVMediaType kind, const std::string& value) {
  if (value.empty()) return;
  std::string& name = kind == AVMEDIA_TYPE_VIDEO   ? FValues.FVideoCodecName
                      : kind == AVMEDIA_TYPE_AUDIO ? FValues.FAudioCodecName
                                                   : FValues.FSubtitleCodecName;
  // The copy flag is picked with the same kind mapping as the name: anything but video or audio
  // counts as subtitle.
  int32_t& copy = kind == AVMEDIA_TYPE_VIDEO   ? FValues.FVideoStreamCopy
                  : kind == AVMEDIA_TYPE_AUDIO ? FValues.FAudioStreamCopy
                                               : FValues.FSubtitleStreamCopy;
  // The name is cleared first, so "copy" leaves the codec name empty for this kind.
  name.clear();
  // A later name does not undo an earlier "copy": the flag lasts until the
  // next stream of that kind is created.
  if (value == "copy") copy = 1;
  else name = value;
}

const AVCodec* TCustomFFmpeg::FindEncoderByName(const std::string& name) {
  if (name.empty()) return nullptr;
  const AVCodec* c = ff::avcodec_find_encoder_by_name(name.c_str());
  // The external AAC encoder is not part of the installed library; its
  // native encoder takes the same settings.
  if (!c && name == "libfaac") c = ff::avcodec_find_encoder_by_name("aac");
  return c;
}

const AVCodec* TCustomFFmpeg::FindDecoderByName(const std::string& name) {
  if (name.empty()) return nullptr;
  return ff::avcodec_find_decoder_by_name(name.c_str());
}

bool TCustomFFmpeg::FindCodecId(const std::string& name, AVMediaType type, AVCodecID& codecId,
                                bool encoder) {
  codecId = AV_CODEC_ID_NONE;
  // An empty name means "no codec chosen" and is not an error; codecId stays AV_CODEC_ID_NONE.
  if (name.empty()) return true;
  const char* kind = encoder ? "encoder" : "decoder";
  const AVCodec* c = encoder ? FindEncoderByName(name) : FindDecoderByName(name);
  if (!c) {
    FLastError = Format("Unknown %s '%s'", kind, name.c_str());
    return false;
  }
  // A name of the wrong kind, such as a video encoder requested for audio, is refused with its own
  // message.
  if (c->type != type) {
    FLastError = Format("Invalid %s type '%s'", kind, name.c_str());
    return false;
  }
  codecId = c->id;
  return true;
}

// Packs four characters with the first in the low byte, the usual FourCC order; the callers check
// the length first.
static uint32_t FourCC(const std::string& v) {
  return uint32_t((unsigned char)v[0]) | uint32_t((unsigned char)v[1]) << 8 |
         uint32_t((unsigned char)v[2]) << 16 | uint32_t((unsigned char)v[3]) << 24;
}

void TCustomFFmpeg::SetAudioTag(const std::string& value) {
  if (value.empty()) return;
  PIVORA_ASSERT(value.size() == 4, "audio tag parameter must be 4 chars", "Src/FFmpeg");
  FValues.FAudioCodecTag = FourCC(value);
}

void TCustomFFmpeg::SetVideoTag(const std::string& value) {
  if (value.empty()) return;
  PIVORA_ASSERT(value.size() == 4, "video tag parameter must be 4 chars", "Src/FFmpeg");
  FValues.FVideoCodecTag = FourCC(value);
}

void TCustomFFmpeg::SetQScale(const std::string& value) {
  // StrToFloat throws EConvertError for text that is not a number; the negated test also refuses
  // NaN.
  const double q = StrToFloat(value);
  if (!(q > 0) || q > 255) throw FFmpegException("qscale must be > 0.0 and <= 255");
  FValues.FVideoQScale = float(q);
}

void TCustomFFmpeg::SetPass(const std::string& value) {
  const int pass = StrToInt(value);
  if (pass != 1 && pass != 2) throw FFmpegException("pass number can be only 1 or 2");
  FValues.FPassNumber = pass;
}

void TCustomFFmpeg::SetBitRate(const std::string& name, const std::string& value) {
  // Nothing further happens when the generic option was not accepted, or when there is no log sink
  // to warn through.
  if (!SetDefaultOption(name, value) || !FOnLog) return;
  // Names starting with 'a' ("ab") read the audio defaults (slot 1); every other name reads the
  // video defaults (slot 0), in the order PrepareEngine fills them.
  const int t = !name.empty() && name[0] == 'a' ? 1 : 0;
  int64_t rate = 0;
  // Values under 1000 suggest kbit/s was meant: "-ab 128" gives 128 and triggers the warning.
  if (ff::av_opt_get_int(FOptionSet.CodecDefaults[t].get(), "b", 0, &rate) >= 0 && rate < 1000)
    Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

// ---- maps, scales, metadata ----

void TCustomFFmpeg::AddStreamMap(const std::string& value) {
  // The count is checked before parsing, so a full table refuses even text that could not be
  // parsed.
  if (FValues.FStreamMapCount >= MaxStreamMaps)
    throw FFmpegException(Format("Too many stream maps (at most %d)", MaxStreamMaps));
  TStreamMapEntry m;
  char* p = const_cast<char*>(value.c_str());
  // Any single character separates the numbers (0:1, 0.1,0.0).
  m.FileIndex = int32_t(std::strtol(p, &p, 0));
  if (*p) ++p;
  m.StreamIndex = int32_t(std::strtol(p, &p, 0));
  if (*p) {
    ++p;
    m.SyncFileIndex = int32_t(std::strtol(p, &p, 0));
    if (*p) ++p;
    m.SyncStreamIndex = int32_t(std::strtol(p, &p, 0));
  } else {
    // Without a sync part the stream syncs to itself: "0:1" gives file 0 stream 1 and sync 0:1,
    // while "0:1:2:3" gives sync 2:3.
    m.SyncFileIndex = m.FileIndex;
    m.SyncStreamIndex = m.StreamIndex;
  }
  FValues.FStreamMaps[FValues.FStreamMapCount++] = m;
}

void TCustomFFmpeg::AddMetadataMap(const std::string& value) {
  if (FValues.FMetadataMapCount >= MaxMetadataMaps)
    throw FFmpegException(Format("Too many metadata maps (at most %d)", MaxMetadataMaps));
  TMetadataMapEntry m;
  char* p = const_cast<char*>(value.c_str());
  // "1:0" copies metadata from input 1 into output 0's... rather: OutFileIndex 1, InFileIndex 0,
  // in the order written.
  m.OutFileIndex = int32_t(std::strtol(p, &p, 0));
  if (*p) ++p;
  m.InFileIndex = int32_t(std::strtol(p, &p, 0));
  FValues.FMetadataMaps[FValues.FMetadataMapCount++] = m;
}

void TCustomFFmpeg::SetTimeScale(const std::string& value) {
  char* p = const_cast<char*>(value.c_str());
  // The text is "index:scale", such as "1:0.5", which scales stream 1's timestamps by 0.5.
  const long index = std::strtol(p, &p, 0);
  if (*p) ++p;
  const double scale = std::strtod(p, nullptr);
  if (index >= MaxStreams) throw FFmpegException(Format("stream index over MAX_STREAMS(%d)", MaxStreams));
  if (index < 0) throw FFmpegException(Format("Invalid stream index %ld", index));
  // The scale is stored for the input that will be added next (slot FInputFileCount), so the
  // option must come before that input.
  if (FInputFileCount >= MaxFiles)
    throw FFmpegException(Format("Too many input files (at most %d)", MaxFiles));
  FValues.FInputTimeScales[FInputFileCount][index] = scale;
}

void TCustomFFmpeg::AddMetadata(const std::string& keyEqualsValue) {
  const size_t eq = keyEqualsValue.find('=');
  // Only the first '=' splits: "title=a=b" gives key "title" and value "a=b".
  if (eq == std::string::npos) throw FFmpegException("Missing =");
  AddMetadata(keyEqualsValue.substr(0, eq), keyEqualsValue.substr(eq + 1));
}

void TCustomFFmpeg::AddMetadata(const std::string& key, const std::string& value) {
  FValues.FMetadata.push_back(TMetadataPair{key, value});
}

// ---- matrices ----

void TCustomFFmpeg::SetMatrix(std::optional<std::array<uint16_t, 64>>& matrix,
                              const std::string& value) {
  // Built in a local copy and assigned only after parsing, so a syntax error leaves the previous
  // matrix in place.
  std::array<uint16_t, 64> m{};
  const char* p = value.c_str();
  for (int i = 0; i < 64; ++i) {
    // Each coefficient is parsed up to the next comma and cast to 16 bits; text that is not a
    // number gives 0.
    m[i] = uint16_t(std::strtol(p, nullptr, 10));
    const char* comma = std::strchr(p, ',');
    if (!comma) {
      // Fewer than 64 comma-separated values is an error naming the last coefficient read;
      // anything after the 64th is ignored.
      if (i < 63) throw FFmpegException(Format("Syntax error in matrix \"%s\" at coeff %d", value.c_str(), i));
      break;
    }
    p = comma + 1;
  }
  matrix = m;
}

void TCustomFFmpeg::SetIntraMatrix(const std::string& value) { SetMatrix(FValues.FIntraMatrix, value); }
void TCustomFFmpeg::SetInterMatrix(const std::string& value) { SetMatrix(FValues.FInterMatrix, value); }

// ---- bitstream filters ----

void TCustomFFmpeg::AddBitstreamFilter(const std::string& name, const std::string& value) {
  // An empty value or one that starts with '=' (no filter name) is ignored without an error.
  if (value.empty() || value[0] == '=') return;
  const size_t eq = value.find('=');
  const std::string filterName = eq != std::string::npos ? value.substr(0, eq) : value;
  const AVBitStreamFilter* f = ff::av_bsf_get_by_name(filterName.c_str());
  if (!f) throw FFmpegException(Format("Unknown bitstream filter %s", Trim(value).c_str()));
  // The option name's first letter picks the chain: "vbsf" video, "absf" audio, anything else (and
  // an empty name) subtitle.
  const char kind = name.empty() ? 's' : name[0];
  TBsfChain& chain = kind == 'v'   ? FValues.FVideoBsfChain
                     : kind == 'a' ? FValues.FAudioBsfChain
                                   : FValues.FSubtitleBsfChain;
  // Only the filter itself is appended; the text after '=' is not kept here. Filters run in the
  // order given.
  chain.push_back(f);
}

// ---- statistics file ----

void TCustomFFmpeg::SetVStats() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[16];
  // The file name carries the local time as HHMMSS, so two runs started in the same second share a
  // name.
  std::strftime(clock, sizeof clock, "%H%M%S", &local);
  // The user's cache folder: the program's own folder is no place to write
  // once installed, nor is wherever it happens to run.
  const std::string folder = CacheFolder();
  if (folder.empty()) throw FFmpegException("No cache folder for the statistics file: HOME is not set");
  // The name is appended directly to the folder text, with no separator added between them.
  FValues.FVStatsFileName = Format("%svstats_%s.log", folder.c_str(), clock);
}

void TCustomFFmpeg::SetVStatsFile(const std::string& value) { FValues.FVStatsFileName = value; }

// ---- frame hooks ----

void TCustomFFmpeg::AddVideoHook(const std::string& value) {
  // A non-zero result from loading the plug-in throws, and the flag below stays as it was.
  if (::pivora::AddVideoHook(FHookList, value) != 0) throw FFmpegException(VideoHookFailureText(value));
  FValues.FUsingHooks = true;
}

void TCustomFFmpeg::SetHookRanges(const std::vector<THookRange>& ranges) {
  FValues.FHookRanges = ranges;
  std::sort(FValues.FHookRanges.begin(), FValues.FHookRanges.end(),
            [](const THookRange& a, const THookRange& b) { return a.End < b.End; });
  // The scan position restarts at the first range, the one that ends earliest.
  FValues.FHookRangeIndex = 0;
}

}  // namespace pivora
