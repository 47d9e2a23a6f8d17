// The one conversion job of the program: the flip/rotate presets, the output
// naming and the fixed MP4 settings with which the main window and the
// command-line converter configure a task. Both front ends use this one copy.
#pragma once

#include "Binding/PictureTransform.h"
#include "Converter/OptionRecords.h"
#include "Converter/VideoCodecs.h"

#include <cstdint>
#include <string>

namespace pivora {

class TZEraziVIV;

constexpr int PresetCount = 8;
// "Normal Display", "Rotate 90°CCW", ... (UTF-8), indexed by preset.
extern const char* const PresetCaptions[PresetCount];
// Short names for the command line: "normal", "rotate-ccw", ...
extern const char* const PresetShortNames[PresetCount];
// The preset's video filter chain; empty for 0 and for any index outside 0..7.
std::string PresetFilter(int index);
// What the preset does to the picture; the identity for 0 and for any index
// outside 0..7.
TPictureTransform PresetTransform(int index);
// Index of a preset given as a number, its caption or its short name; -1 if none.
int FindPreset(const std::string& text);

// The output name template and its parts.
inline const std::string OutputNameBase = "OriginalName";
inline const std::string OutputExt = ".mp4";
inline const std::string OutputNameTemplate = OutputNameBase + OutputExt;
// Text written into every output's "comment" tag.
extern const char* const OutputCommentText;
// What every output's muxer is told: the index goes before the data, so
// that a player on the web starts before the whole file has arrived.
extern const char* const OutputMuxerOptions;

// Reserves the output file name (no folder) for a source in folder (which
// ends with "/"): the template with "OriginalName" replaced by the source's
// base name, created empty and exclusively, never through a link, so that
// parallel runs, the window and the converter never share a name. A taken
// name (any entry, a link too, or one whose temporary ".part" name is in
// the way) moves on to "_1", "_2", ... before the extension, the first free
// number winning. The temporary file and empty reservation of a run that
// is gone (killed: its temporary file's lock is free) are removed first, so
// the name is used again; a run still writing is never touched. The name is shortened on a character boundary where
// needed so that it fits the file system with a suffix and as a temporary
// name. Empty, with error set to the system's reason, when nothing can be
// created there.
std::string ReserveOutputName(const std::string& templ, const std::string& sourceName,
                              const std::string& folder, std::string& error);
// Gives back a reservation that no run wrote to (an empty regular file).
void ReleaseOutputName(const std::string& path);
// Removes what a job that did not end well left under its reserved name:
// the empty reservation, or a file the run had finished when the stop came.
void DiscardOutput(const std::string& path);

// The saved output folder: settings organisation "Corvane", application
// "Pivora", value "Configuration/OutPath"; empty when absent or empty.
std::string SavedOutputFolder();
void SaveOutputFolder(const std::string& folder);
// The desktop folder + "Pivora/".
std::string DefaultOutputFolder();

// What the user chose for one file.
struct TMainJob {
  std::string FileName;    // source file (full path)
  int64_t TrimStart = 0;   // milliseconds; 0 = from the beginning
  int TrimDuration = 0;    // milliseconds; 0 = to the end
  std::string Comment = OutputCommentText;
  int PresetIndex = 0;
  TVideoCodec VideoCodec = TVideoCodec::vcMpeg4;
  int Quality = -1;  // the codec's CRF; outside its range (-1): the codec's default
  // Convert the pictures as stored, leaving the clip's display matrix
  // unread (for clips whose rotation flag is wrong).
  bool IgnoreDisplayRotation = false;
  // Turn without re-encoding where the clip allows it (Converter/LosslessJob.h).
  bool Lossless = false;
};

// The records the window fills for a job (defaults, then the fixed settings
// and the video codec's, with the first of its encoders the loaded
// libavcodec has).
void FillMainInputOptions(const TMainJob& job, TInputOptions& options);
void FillMainOutputOptions(const TMainJob& job, TOutputOptions& options);

// Makes sure folder exists as a folder, creating every missing level. False
// with a message naming the folder and the reason, also when the folder or
// one of its parents is a file.
bool EnsureOutputFolder(const std::string& folder, std::string& error);

// The library loader's failure text made plain for the user: which media
// library could not be loaded and which Debian package provides it. Texts
// that name no library come back unchanged.
std::string LibraryLoadFailureText(const std::string& loaderError);

// mjFolderFailed: the output folder is missing and cannot be created (or is
// a file); the message is about the folder, not about the video.
// mjEncoderMissing: the loaded libavcodec lacks the chosen codec's encoders.
// mjLosslessRefused: the lossless turn cannot write the chosen style
// (it would mirror the picture); nothing is reserved or written.
enum class TMainJobResult {
  mjReady,
  mjInputFailed,
  mjFolderFailed,
  mjEncoderMissing,
  mjOutputFailed,
  mjLosslessRefused
};

// Configures the converter for one job exactly as the window's Convert does:
// ClearTasks, AddInput, the output folder (every missing level created),
// LogLevel llInfo, ThreadPriority tpNormal, the video encoder present (or
// mjEncoderMissing with the package to install), the output name reserved in
// outputFolder, AddOutput. outPath receives the full output path once it is
// reserved (a reservation that AddOutput refuses is given back). On mjReady
// the caller runs Start(1); otherwise the converter's LastError tells why
// (an input that is a folder or cannot be opened stops before anything is
// written). A lossless job asks the converter's probe first; notice (when
// given) receives the line the user is told about how it runs (a copy
// that starts at an earlier key frame, sound encoded, or a clip re-encoded
// after all), empty when there is nothing to tell.
TMainJobResult ConfigureMainJob(TZEraziVIV& converter, const TMainJob& job,
                                const std::string& outputFolder, std::string& outPath,
                                std::string* notice = nullptr);

}  // namespace pivora
