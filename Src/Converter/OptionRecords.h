// The two plain records that describe one conversion (input side and output
// side, with the output's tag sub-record), their defaults, and the small text
// routines the converter uses to turn them into engine options.
//
// A field left at its default is skipped when the record is applied to a
// task; see ConverterOptions.h for which engine call each field becomes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pivora {

// Tags of the output file.
struct TStreamInfo {
  // Recording date as days since 1899-12-30 (fraction = time of day, local
  // time); 0 = the current time; negative = not set.
  double Timestamp = -1.0;
  int Year = -1;   // set if > 0
  int Track = -1;  // set if > 0
  std::string Title, Author, Copyright, Comment, Album, Genre;  // set if not empty
};

struct TInputOptions {
  std::string FileName;     // '' = the file name given to AddInput
  std::string FileFormat;   // forced input format; '' = detect
  int StartTime = -1;       // milliseconds; applied when > 0
  int64_t StartTimeUs = -1; // microseconds; applied when > 0, replaces StartTime
  int ProgramId = -1;       // applied when >= 0
  // The clip's display matrix is left unread: its pictures are converted
  // as stored, not as players show them.
  bool IgnoreDisplayRotation = false;
  std::string ExtraOptions; // "name=value" lines
};

struct TOutputOptions {
  std::string FileName;    // '' = the file name given to AddOutput
  std::string Extension;   // carried for the application only
  std::string FileFormat;  // forced output format; '' = from the file name
  int PacketSize = -1;
  int MuxRate = -1;
  float MuxDelay = -1.0f;    // seconds
  float MuxPreload = -1.0f;  // seconds
  std::string AudioCodec;    // encoder name or "copy"
  bool DisableAudio = false;
  int AudioVolume = -1;  // 256 = unchanged; applied when >= 0
  int AudioChannels = -1;
  int AudioSampleRate = -1;
  int AudioBitrate = -1;  // bit/s
  int AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int AudioSyncMode = 0;
  std::string AudioTag;  // exactly four characters when given
  std::string VideoCodec;
  bool DisableVideo = false;
  std::string FrameRate;
  std::string FrameSize;
  std::string AspectRatio;
  int CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;  // applied when >= 0
  int PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;      // applied when >= 0
  int32_t PadColor = 0;  // 0x00BBGGRR (red in the low byte); 0 = black
  int GopSize = -1;
  int VideoBitrate = -1;  // bit/s
  int MaxRate = -1;
  int MinRate = -1;
  int BitrateTolerance = -1;
  int BufferSize = -1;
  int VideoSyncMode = -1;  // -1 = automatic
  std::string VideoTag;    // exactly four characters when given
  std::string VideoFilters;
  std::string PixelFormat;          // the encoded picture's, such as "yuv420p"
  std::string VideoEncoderOptions;  // "name=value" lines the video encoder itself takes
  std::string MuxerOptions;         // "name=value" lines the output's muxer itself takes
  // The video stream's display matrix (as the container stores it); none: no matrix.
  std::optional<std::array<int32_t, 9>> VideoDisplayMatrix;
  bool DisableSubtitles = false;
  std::string SubtitleLanguage;
  bool CopyTimestamps = false;
  int StartTime = -1;        // milliseconds
  int64_t StartTimeUs = -1;  // microseconds
  int RecordingTime = -1;    // milliseconds
  int64_t RecordingTimeUs = -1;
  TStreamInfo Metadata;
  int TargetType = 0;    // 1 "vcd", 2 "svcd", 3 "dvd", else none
  int TVNorm = 0;        // 1 "pal", 2 "ntsc", else "auto"
  int FallbackNorm = 1;  // 1 "pal", else "ntsc"
  bool CustomHook = false;
  bool BeforeHook = false;
  std::string HookTimeRanges;  // "start-end" milliseconds, comma separated
  bool Join = false;
  std::string ExtraOptions;  // "name=value" lines
};

// The initialisers: every field back to its default.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);
void InitStreamInfo(TStreamInfo& info);

// The lines of an extra-options text as (name, value) pairs: the text is
// trimmed, CR LF and lone CR become LF, and each line is split at its first
// "=" (a line without one is all name with an empty value). Empty lines
// inside the text are kept as pairs with an empty name.
std::vector<std::pair<std::string, std::string>> SplitExtraOptions(const std::string& text);
// "newvideo", "newaudio" and "newsubtitle" add streams to an output that
// already exists, so they are applied after the output file is created.
bool IsStreamOption(const std::string& name);

// Parses "start-end" items (milliseconds, comma separated) into pairs of
// microseconds, in text order; a pair is kept when end >= start and end >= 0.
// A part that is not a number counts as -1 ms.
std::vector<std::pair<int64_t, int64_t>> ParseHookTimeRanges(const std::string& text);

// Unix seconds of a local date-time value (days since 1899-12-30), with the
// standard time-zone bias only: daylight saving is deliberately not applied.
int64_t DateTimeToUnixSeconds(double dateTime);
// The current local time as such a date-time value.
double NowAsDateTime();

// Text names used by the target preset call.
const char* TargetTypeName(int targetType);  // nullptr for "none"
const char* TVNormName(int tvNorm);
const char* FallbackNormName(int fallbackNorm);

}  // namespace pivora
