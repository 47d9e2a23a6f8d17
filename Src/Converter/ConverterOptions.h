// How the option records become engine calls. The order matters: options
// are positional and later calls override earlier ones (a record field wins
// over the same option in ExtraOptions, and both win over a target preset).
//
// The routines are templates over the engine so that the order can be
// checked against a recording stand-in; the converter uses them with TFFmpeg.
// Every engine call may throw (invalid values); the callers catch.
#pragma once

#include "Converter/OptionRecords.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace pivora {

// Passes each "name=value" line of text to engine.SetOption. The stream
// options ("newvideo", "newaudio", "newsubtitle") go only when
// streamOptions is true, all other lines only when it is false.
template <class TEngine>
void ApplyExtraOptionText(TEngine& engine, const std::string& text, bool streamOptions) {
  for (const auto& [name, value] : SplitExtraOptions(text))
    if (IsStreamOption(name) == streamOptions) engine.SetOption(name, value);
}

// The input record, after its extra options.
template <class TEngine>
void ApplyInputFields(TEngine& engine, const TInputOptions& o) {
  engine.SetInputFormat(o.FileFormat);
  if (o.StartTime > 0) engine.SetStartTime(int64_t(o.StartTime) * 1000);
  if (o.StartTimeUs > 0) engine.SetStartTime(o.StartTimeUs);
  engine.SetProgramId(o.ProgramId);
  engine.SetIgnoreDisplayRotation(o.IgnoreDisplayRotation);
}

template <class TEngine>
void ApplyOutputTarget(TEngine& engine, const TOutputOptions& o) {
  if (const char* type = TargetTypeName(o.TargetType))
    engine.ApplyTargetPreset(type, TVNormName(o.TVNorm), FallbackNormName(o.FallbackNorm));
}

// The output record's fields, after the target preset and the extra options.
template <class TEngine>
void ApplyOutputFields(TEngine& engine, const TOutputOptions& o) {
  if (!o.FileFormat.empty()) engine.SetOutputFormat(o.FileFormat);
  if (o.PacketSize > 0) engine.SetDefaultOptionInt("packetsize", o.PacketSize);
  if (o.MuxRate > 0) engine.SetDefaultOptionInt("muxrate", o.MuxRate);
  if (o.MuxDelay > 0) engine.SetMuxMaxDelay(o.MuxDelay);
  if (o.MuxPreload > 0) engine.SetMuxPreload(o.MuxPreload);

  if (!o.AudioCodec.empty()) engine.SetAudioCodec(o.AudioCodec);
  engine.SetAudioDisable(o.DisableAudio);
  if (o.AudioVolume >= 0) engine.SetAudioVolume(o.AudioVolume);
  if (o.AudioChannels > 0) engine.SetAudioChannels(o.AudioChannels);
  if (o.AudioSampleRate > 0) engine.SetAudioSampleRate(o.AudioSampleRate);
  if (o.AudioBitrate > 0) engine.SetDefaultOptionInt("ab", o.AudioBitrate);
  if (o.AudioBitrateTolerance > 0) engine.SetDefaultOptionInt("abt", o.AudioBitrateTolerance);
  engine.SetAudioLanguage(o.AudioLanguage);
  engine.SetAudioSyncMode(o.AudioSyncMode);
  if (!o.AudioTag.empty()) engine.SetAudioTag(o.AudioTag);

  if (!o.VideoCodec.empty()) engine.SetVideoCodec(o.VideoCodec);
  engine.SetVideoDisable(o.DisableVideo);
  if (!o.FrameRate.empty()) engine.SetFrameRate(o.FrameRate);
  if (!o.FrameSize.empty()) engine.SetFrameSize(o.FrameSize);
  if (!o.AspectRatio.empty()) engine.SetAspect(o.AspectRatio);
  if (o.CropTop >= 0) engine.SetCropTop(o.CropTop);
  if (o.CropBottom >= 0) engine.SetCropBottom(o.CropBottom);
  if (o.CropLeft >= 0) engine.SetCropLeft(o.CropLeft);
  if (o.CropRight >= 0) engine.SetCropRight(o.CropRight);
  if (o.PadTop >= 0) engine.SetPadTop(o.PadTop);
  if (o.PadBottom >= 0) engine.SetPadBottom(o.PadBottom);
  if (o.PadLeft >= 0) engine.SetPadLeft(o.PadLeft);
  if (o.PadRight >= 0) engine.SetPadRight(o.PadRight);
  engine.SetPadColor(o.PadColor);
  // The libraries call the group-of-pictures size "g".
  if (o.GopSize > 0) engine.SetDefaultOptionInt("g", o.GopSize);
  if (o.VideoBitrate > 0) engine.SetDefaultOptionInt("vb", o.VideoBitrate);
  if (o.MaxRate > 0) engine.SetDefaultOptionInt("maxrate", o.MaxRate);
  if (o.MinRate > 0) engine.SetDefaultOptionInt("minrate", o.MinRate);
  if (o.BitrateTolerance > 0) engine.SetDefaultOptionInt("bt", o.BitrateTolerance);
  if (o.BufferSize > 0) engine.SetDefaultOptionInt("bufsize", o.BufferSize);
  engine.SetVideoSyncMode(o.VideoSyncMode);
  if (!o.VideoTag.empty()) engine.SetVideoTag(o.VideoTag);
  if (!o.VideoFilters.empty()) engine.SetVideoFilters(o.VideoFilters);
  if (o.VideoDisplayMatrix) engine.SetVideoDisplayMatrix(*o.VideoDisplayMatrix);
  if (!o.PixelFormat.empty()) engine.SetPixelFormat(o.PixelFormat);
  for (const auto& [name, value] : SplitExtraOptions(o.VideoEncoderOptions))
    engine.SetVideoEncoderOption(name, value);
  for (const auto& [name, value] : SplitExtraOptions(o.MuxerOptions)) engine.SetMuxerOption(name, value);

  engine.SetSubtitleDisable(o.DisableSubtitles);
  engine.SetSubtitleLanguage(o.SubtitleLanguage);
  engine.SetCopyTimestamps(o.CopyTimestamps);

  if (o.StartTime > 0) engine.SetStartTime(int64_t(o.StartTime) * 1000);
  if (o.StartTimeUs > 0) engine.SetStartTime(o.StartTimeUs);
  if (o.RecordingTime > 0) engine.SetRecordingTimeMs(o.RecordingTime);
  if (o.RecordingTimeUs > 0) engine.SetRecordingTime(o.RecordingTimeUs);

  const TStreamInfo& m = o.Metadata;
  // 0 means now: the clock's own Unix time, which the standard-time formula
  // of a given date would put an hour off in summer.
  if (m.Timestamp == 0) engine.SetRecordTimestamp(int64_t(std::time(nullptr)));
  else if (m.Timestamp > 0) engine.SetRecordTimestamp(DateTimeToUnixSeconds(m.Timestamp));
  if (m.Year > 0) engine.AddMetadata("year", std::to_string(m.Year));
  if (m.Track > 0) engine.AddMetadata("track", std::to_string(m.Track));
  if (!m.Title.empty()) engine.AddMetadata("title", m.Title);
  if (!m.Author.empty()) engine.AddMetadata("author", m.Author);
  if (!m.Copyright.empty()) engine.AddMetadata("copyright", m.Copyright);
  if (!m.Comment.empty()) engine.AddMetadata("comment", m.Comment);
  if (!m.Album.empty()) engine.AddMetadata("album", m.Album);
  if (!m.Genre.empty()) engine.AddMetadata("genre", m.Genre);
}

// The input record as the component applies it before opening the input:
// its extra options, then its fields.
template <class TEngine>
void ApplyInputOptions(TEngine& engine, const TInputOptions& o) {
  ApplyExtraOptionText(engine, o.ExtraOptions, false);
  ApplyInputFields(engine, o);
}

// The output record as the component applies it before creating the
// output: the target preset, the extra options, then the fields. The
// stream options among the extra options follow the output's creation.
template <class TEngine>
void ApplyOutputOptions(TEngine& engine, const TOutputOptions& o) {
  ApplyOutputTarget(engine, o);
  ApplyExtraOptionText(engine, o.ExtraOptions, false);
  ApplyOutputFields(engine, o);
}

}  // namespace pivora
