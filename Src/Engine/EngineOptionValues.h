// What the options have set for one conversion job, each value with its
// default: the current option values and the tables that options and
// created files fill. The engine holds this record as a member: its options
// and setters are the only writers, everyone reads it through
// OptionValues(). ResetOptions puts the whole record back to a fresh one,
// which makes the member initialisers below the only place a default is
// written.
//
// Options are positional: an option given before an input describes that
// input, one given before an output describes that output and its streams;
// creating an input, an output or an output stream consumes and resets part
// of the current values.
//
// What must survive a reset lives beside this record in the engine: the
// opened files, the generic option contexts (TOptionSet), the frame-hook
// plug-ins, the callbacks and the run's state.
//
// Threads: the values follow the engine: set on the thread that configures
// the job, read by the run on its own thread; nothing changes during a run.
#pragma once

#include "Engine/EngineRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Field equality of the libraries' plain records that the values hold. A
// channel layout here never holds a custom map, so its mask says it all.
inline bool operator==(const AVRational& a, const AVRational& b) { return a.num == b.num && a.den == b.den; }
inline bool operator==(const AVChannelLayout& a, const AVChannelLayout& b) {
  return a.order == b.order && a.nb_channels == b.nb_channels && a.u.mask == b.u.mask && a.opaque == b.opaque;
}

namespace pivora {

struct TEngineOptionValues {
  // ---- tables filled by options and by the created files ----
  std::array<int64_t, MaxFiles> FInputTimeOffsets{};
  std::array<std::array<double, MaxStreams>, MaxFiles> FInputTimeScales{};
  std::array<const AVCodec*, MaxCodecSlots> FInputCodecs{};
  int32_t FInputCodecCount = 0;
  std::array<const AVCodec*, MaxCodecSlots> FOutputCodecs{};
  int32_t FOutputCodecCount = 0;
  std::array<TStreamMapEntry, MaxStreamMaps> FStreamMaps{};
  int32_t FStreamMapCount = 0;
  std::array<TMetadataMapEntry, MaxMetadataMaps> FMetadataMaps{};
  int32_t FMetadataMapCount = 0;
  std::vector<TMetadataPair> FMetadata;  // pairs for the next output file
  TOptionPairs FMuxerOptions;            // for the next output file's muxer
  TOptionPairs FVideoEncoderOptions;     // for the next video stream's encoder
  std::array<std::array<TBsfChain, MaxStreams>, MaxFiles> FBitstreamFilters;
  TBsfChain FVideoBsfChain, FAudioBsfChain, FSubtitleBsfChain;
  // The ranges in which the frame hooks run, sorted ascending by End, and
  // the one the run has reached (read by the video path).
  std::vector<THookRange> FHookRanges;
  int32_t FHookRangeIndex = 0;

  // ---- current option values ----
  const AVInputFormat* FInputFormat = nullptr;
  const AVOutputFormat* FOutputFormat = nullptr;
  bool FPgmYuvCompat = false;
  int32_t FFrameWidth = 0;
  int32_t FFrameHeight = 0;
  float FFrameAspect = 0;
  int32_t FFramePixFmt = -1;
  AVRational FFrameRate{0, 0};
  int32_t FPadTop = 0, FPadBottom = 0, FPadLeft = 0, FPadRight = 0;
  std::array<int32_t, 3> FPadColor{16, 128, 128};  // Y, U, V
  int32_t FCropTop = 0, FCropBottom = 0, FCropLeft = 0, FCropRight = 0;
  std::array<int32_t, 4> FMaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};  // video, audio, data, subtitle
  float FVideoQScale = 0;
  std::optional<std::array<uint16_t, 64>> FIntraMatrix;
  std::optional<std::array<uint16_t, 64>> FInterMatrix;
  std::string FRcOverride;
  bool FVideoDisable = false;
  int32_t FVideoDiscard = 0;
  std::string FVideoCodecName;
  int32_t FVideoStreamCopy = 0;
  uint32_t FVideoCodecTag = 0;
  bool FSameQuality = false;
  bool FDeinterlace = false;
  int32_t FTopFieldFirst = -1;
  int32_t FMeThreshold = 0;
  int32_t FIntraDcPrecision = 8;
  bool FIntraOnly = false;
  bool FQpHistogram = false;
  std::string FVideoFilters;
  // The display matrix the next video stream carries (nine 16.16 and 2.30
  // fixed-point entries, as the container stores it); none when unset.
  std::optional<std::array<int32_t, 9>> FVideoDisplayMatrix;
  bool FUseVideoFilters = false;
  // The next input's display matrices are left unread: its pictures are
  // converted as stored. Consumed by that input.
  bool FIgnoreDisplayRotation = false;
  bool FForceFps = false;
  int32_t FVideoGlobalHeader = 0;
  int32_t FVideoChannel = 0;
  std::string FVideoStandard;
  int32_t FAudioSampleRate = 44100;
  int32_t FAudioChannels = 2;
  int32_t FAudioSampleFmt = -1;
  // Of the last opened input's audio (order unspecified = none). Never holds
  // a custom channel map, so it owns no memory.
  AVChannelLayout FAudioChannelLayout{};
  float FAudioQScale = -99999;
  bool FAudioDisable = false;
  std::string FAudioCodecName;
  int32_t FAudioStreamCopy = 0;
  uint32_t FAudioCodecTag = 0;
  std::string FAudioLanguage;
  int32_t FAudioVolume = 256;
  bool FSubtitleDisable = false;
  std::string FSubtitleCodecName;
  int32_t FSubtitleStreamCopy = 0;
  std::string FSubtitleLanguage;
  int64_t FRecordingTime = INT64_MAX;  // microseconds
  int32_t FTotalDurationMs = -1;
  int64_t FStartTime = 0;              // microseconds
  int64_t FRecordTimestamp = 0;        // seconds
  int64_t FInputTsOffset = 0;          // microseconds
  int64_t FFileSizeLimit = 0;
  float FMuxPreload = 0.5f;
  float FMuxMaxDelay = 0.7f;
  bool FLoopInput = false;
  int32_t FLoopOutput = -1;
  int32_t FVideoSyncMode = -1;
  int32_t FAudioSyncMode = 0;
  float FAudioDriftThreshold = 0.1f;
  bool FCopyTimestamps = false;
  bool FShortest = false;
  float FDtsDeltaThreshold = 10.0f;
  int32_t FCopyInitialNonKeyframes = 0;
  bool FInputSync = false;
  bool FNativeRateInput = false;
  int32_t FProgramId = 0;
  int32_t FPassNumber = 0;
  std::string FPassLogFile;
  bool FDoPsnr = false;
  std::string FVStatsFileName;
  bool FHexDump = false;
  bool FPacketDump = false;
  bool FStopOnError = false;
  bool FUsingHooks = false;
  int32_t FVerbose = 1;
  int32_t FThreadCount = 1;
  int32_t FScalerFlags = SWS_BICUBIC;

  bool operator==(const TEngineOptionValues&) const = default;
};

}  // namespace pivora
