// Container side of the probe: opening, attaching, stream counts, container
// information and seeking.
#include "Probe/AVProbe.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Media/InputSource.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace pivora {

namespace {

std::string Printf(const char* format, int value) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Gives the value of the entry named key, or an empty string when the entry is missing or has no
// value.
std::string MetadataText(AVDictionary* metadata, const char* key) {
  const AVDictionaryEntry* e = ff::av_dict_get(metadata, key, nullptr, 0);
  return e && e->value ? e->value : "";
}

// strtol reads only leading digits: "2019-05-01" gives 2019 and "3/12" gives 3. Text without a
// leading number gives 0, the same as an absent entry.
int32_t MetadataNumber(AVDictionary* metadata, const char* key) {
  const std::string text = MetadataText(metadata, key);
  return text.empty() ? 0 : int32_t(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

// The probe starts in the closed state: with no context, every count and first index is -1.
TCustomAVProbe::TCustomAVProbe() { ScanStreams(); }

// Non-virtual cleanup: an owned input is closed, while an attached one is left to its owner.
TCustomAVProbe::~TCustomAVProbe() { CloseContainer(); }

// The checks run in a fixed order, so the message names only the first missing library.
void TCustomAVProbe::CheckLibraries() {
  if (!Loader().IsLoaded(TLibraryKind::lkAVCodec)) throw std::runtime_error("LibAVCodec not loaded.");
  if (!Loader().IsLoaded(TLibraryKind::lkAVFormat)) throw std::runtime_error("LibAVFormat not loaded.");
  if (!Loader().IsLoaded(TLibraryKind::lkAVUtil)) throw std::runtime_error("LibAVUtil not loaded.");
  if (!Loader().IsLoaded(TLibraryKind::lkSWScale)) throw std::runtime_error("LibSwScale not loaded.");
}

// The text is stored even when the log entry point is not bound and nothing is logged.
void TCustomAVProbe::Fail(int level, const std::string& text) {
  FLastError = text;
  if (ff::av_log) ff::av_log(nullptr, level, "%s\n", text.c_str());
}

// Counts are -1 without a context and start at 0 with one. Only video, audio and subtitle streams
// are counted by kind; other kinds count only toward StreamCount. Example: streams audio, video,
// video give 2 video streams, first video 1, first audio 0, and first subtitle -1.
void TCustomAVProbe::ScanStreams() {
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
  if (!FFormatContext) return;
  FStreamCount = int(FFormatContext->nb_streams);
  FProgramCount = int(FFormatContext->nb_programs);
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (FFormatContext->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ++FVideoStreamCount;
        if (FFirstVideoStream < 0) FFirstVideoStream = i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        ++FAudioStreamCount;
        if (FFirstAudioStream < 0) FFirstAudioStream = i;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        ++FSubtitleStreamCount;
        if (FFirstSubtitleStream < 0) FFirstSubtitleStream = i;
        break;
      default:
        break;
    }
  }
}

// Libraries are checked before Close, so a throw leaves the current file open. The virtual Close
// also releases a derived probe's decoding state.
bool TCustomAVProbe::Open(const std::string& fileName, const std::string& formatName) {
  CheckLibraries();
  Close();

  const AVInputFormat* format = nullptr;
  if (!formatName.empty()) {
    format = ff::av_find_input_format(formatName.c_str());
    if (!format) {
      FLastError = "Unknown input format: " + formatName;
      return false;
    }
  }

  TInputRequest request;
  request.Format = format;
  AVInputContextPtr input = OpenInput(fileName, std::move(request), FLastError);
  if (!input) return false;
  // The raw pointer is taken before the move, since input no longer holds it afterwards.
  FFormatContext = input.get();
  FOwnedContext = std::move(input);
  FOwnsContext = true;
  ScanStreams();
  FFormatName = formatName;
  return true;
}

// A null context leaves the probe closed. Otherwise the counts describe the attached input, which
// Seek and ReadFrame refuse to touch.
void TCustomAVProbe::AttachContext(AVFormatContext* context) {
  CheckLibraries();
  Close();
  FFormatContext = context;
  FOwnsContext = false;
  ScanStreams();
}

void TCustomAVProbe::Close() { CloseContainer(); }

// For an attached probe FOwnedContext is empty, so the reset closes nothing.
void TCustomAVProbe::CloseContainer() {
  FSeekInexact = false;
  FEndReached = false;
  FLastRequestTime = -1;
  FLastRequestStream = -1;
  FFormatName.clear();
  FFormatContext = nullptr;
  FOwnedContext.reset();  // closes the input when the probe opened it
  FOwnsContext = false;
  ScanStreams();
}

TDisplayMatrixReading TCustomAVProbe::DisplayTransform(int streamIndex) const {
  // The unsigned comparison also rejects indexes at or beyond nb_streams; the default reading is
  // returned for those.
  if (!FFormatContext || streamIndex < 0 || unsigned(streamIndex) >= FFormatContext->nb_streams) return {};
  return StreamDisplayTransform(FFormatContext->streams[streamIndex]);
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& info) {
  // Resetting first means a closed probe answers with the -1 defaults and empty texts.
  info = TFileStreamInfo{};
  if (!FFormatContext) {
    Fail(1, "file not loaded.");
    return;
  }
  const AVFormatContext* c = FFormatContext;
  info.StartTime = c->start_time == AV_NOPTS_VALUE ? -1 : c->start_time;
  info.Duration = c->duration == AV_NOPTS_VALUE ? -1 : c->duration;
  // A bit rate beyond the int32 range is clamped to its maximum instead of wrapping.
  info.BitRate = c->bit_rate > std::numeric_limits<int32_t>::max()
                     ? std::numeric_limits<int32_t>::max()
                     : int32_t(c->bit_rate);
  // The creation time and the tags are metadata entries.
  info.Timestamp = 0;
  const std::string created = MetadataText(c->metadata, "creation_time");
  int64_t us = 0;
  // av_parse_time with a duration flag of 0 reads a date; its microseconds become whole Unix
  // seconds, and a date that cannot be parsed leaves 0.
  if (!created.empty() && ff::av_parse_time(&us, created.c_str(), 0) == 0) info.Timestamp = us / 1000000;
  info.Year = MetadataNumber(c->metadata, "year");
  // "year" is preferred; "date" is read only when "year" gives 0.
  if (info.Year == 0) info.Year = MetadataNumber(c->metadata, "date");
  info.Track = MetadataNumber(c->metadata, "track");
  info.Title = MetadataText(c->metadata, "title");
  info.Author = MetadataText(c->metadata, "author");
  if (info.Author.empty()) info.Author = MetadataText(c->metadata, "artist");
  info.Copyright = MetadataText(c->metadata, "copyright");
  info.Comment = MetadataText(c->metadata, "comment");
  info.Album = MetadataText(c->metadata, "album");
  info.Genre = MetadataText(c->metadata, "genre");
}

// Example: "png_pipe" matches by its suffix, while a name that is only "_pipe" is too short to
// match. Both comparisons ignore case.
bool TCustomAVProbe::IsStillImageFormat() const {
  if (!FFormatContext || !FFormatContext->iformat || !FFormatContext->iformat->name) return false;
  const std::string name = FFormatContext->iformat->name;
  if (strcasecmp(name.c_str(), "image2") == 0) return true;
  // Single pictures are read by per-codec pipe demuxers ("png_pipe", ...).
  const std::string pipe = "_pipe";
  return name.size() > pipe.size() &&
         strcasecmp(name.c_str() + name.size() - pipe.size(), pipe.c_str()) == 0;
}

bool TCustomAVProbe::Seek(int streamIndex, int64_t time) {
  if (!FFormatContext) {
    Fail(1, "file not loaded.");
    return false;
  }
  if (!FOwnsContext) {
    Fail(1, "file cannot be seeked, handle is readonly.");
    throw std::runtime_error(FLastError);
  }
  return InternalSeek(streamIndex, false, time);
}

bool TCustomAVProbe::InternalSeek(int streamIndex, bool retryBackward, int64_t time) {
  FSeekInexact = false;
  // Still pictures report success without seeking, which leaves FSeekInexact false.
  if (IsStillImageFormat()) {
    if (ff::av_log) ff::av_log(nullptr, 1, "\"image2\" format cannot to be seeked.\n");
    return true;
  }
  int64_t target = time < 0 ? 0 : time;

  int stream = streamIndex;
  // Picks the first video stream, else the first audio stream, else the first subtitle stream;
  // this is -1 when there is none, which seeks in the whole file.
  if (stream < 0) {
    stream = FFirstVideoStream >= 0   ? FFirstVideoStream
             : FFirstAudioStream >= 0 ? FFirstAudioStream
                                      : FFirstSubtitleStream;
  }
  if (stream >= FStreamCount) {
    Fail(0, Printf("stream index #%d is invalid.", stream));
    return false;
  }

  // With a stream, the microseconds are rescaled to its time base; with -1 they stay in
  // microseconds, the unit av_seek_frame uses for stream -1. Either way the start time is added:
  // 1.5 s on a 1/1000 stream starting at 200 gives 1700.
  int64_t base;
  if (stream >= 0) {
    const AVStream* st = FFormatContext->streams[stream];
    target = ff::av_rescale_q(target, AVRational{1, 1000000}, st->time_base);
    base = st->start_time;
  } else {
    base = FFormatContext->start_time;
  }
  if (base != AV_NOPTS_VALUE) target += base;

  // Flushing and forgetting the last request happen before the seek, so a later ReadFrame neither
  // repeats the old frame nor continues from the old position.
  BeforeSeek();
  FLastRequestTime = -1;
  FEndReached = false;

  int result;
  // A positive time seeks forward. Only ReadFrame's path retries backward and marks the result
  // inexact, so DecodeFrame then skips frames before the target.
  if (time > 0) {
    result = ff::av_seek_frame(FFormatContext, stream, target, 0);
    if (result < 0 && retryBackward) {
      FSeekInexact = true;
      result = ff::av_seek_frame(FFormatContext, stream, target, AVSEEK_FLAG_BACKWARD);
    }
  } else {
    result = ff::av_seek_frame(FFormatContext, stream, 0, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = ff::av_seek_frame(FFormatContext, stream, target, 0);
  }
  if (result < 0) {
    char text[96];
    // Example: a time of 2500000 is reported as position 2.500.
    std::snprintf(text, sizeof text, "could not seek to position %0.3f", double(time) / 1000000);
    Fail(0, text);
    return false;
  }
  return true;
}

}  // namespace pivora
