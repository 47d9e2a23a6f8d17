#include "Converter/MainJob.h"

#include "Common/Support.h"
#include "Media/OutputTarget.h"

#include <QSettings>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

namespace pivora {

const char* const PresetCaptions[PresetCount] = {
    "Normal Display",  "Rotate 90°CCW",  "Rotate 180°",
    "Rotate 90°CW",    "Flip Horizontal", "Flip Vertical",
    "Rotate 90°CW + Flip Vertical", "Rotate 90°CCW + Flip Vertical"};

const char* const PresetShortNames[PresetCount] = {
    "normal", "rotate-ccw", "rotate-180",       "rotate-cw",
    "flip-h", "flip-v",     "rotate-cw-flip-v", "rotate-ccw-flip-v"};

const char* const OutputCommentText = "https://corvane.example/pivora/";
const char* const OutputMuxerOptions = "movflags=+faststart";

std::string PresetFilter(int index) {
  switch (index) {
    case 1: return "rotate=" + std::to_string(270);
    case 2: return "rotate=" + std::to_string(180);
    case 3: return "rotate=" + std::to_string(90);
    case 4: return "hflip";
    case 5: return "vflip";
    case 6: return "rotate=" + std::to_string(90) + ",vflip";
    case 7: return "rotate=" + std::to_string(270) + ",vflip";
    default: return "";
  }
}

TPictureTransform PresetTransform(int index) {
  // Steps in the order of the captions: "Rotate 90°CW + Flip Vertical" is
  // the clockwise turn, then the upside-down flip.
  const TPictureTransform upsideDown = TPictureTransform::Make(2, true);
  switch (index) {
    case 1: return TPictureTransform::Make(-1, false);
    case 2: return TPictureTransform::Make(2, false);
    case 3: return TPictureTransform::Make(1, false);
    case 4: return TPictureTransform::Make(0, true);
    case 5: return upsideDown;
    case 6: return TPictureTransform::Make(1, false).Then(upsideDown);
    case 7: return TPictureTransform::Make(-1, false).Then(upsideDown);
    default: return TPictureTransform::Identity();
  }
}

int FindPreset(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] < char('0' + PresetCount)) return text[0] - '0';
  for (int i = 0; i < PresetCount; ++i)
    if (text == PresetCaptions[i] || text == PresetShortNames[i]) return i;
  return -1;
}

namespace {

// Room a name keeps for "_" and the largest suffix number.
constexpr size_t SuffixRoom = 1 + 10;

// The longest name the folder's file system takes.
size_t NameLimit(const std::string& folder) {
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : 255;
}

// text cut to at most bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// 0 when the name was created; EEXIST when it is taken; another errno when
// nothing can be created there. What a run that is gone left under the name
// (its temporary file and its empty reservation) is cleared away first.
int CreateExclusively(const std::string& path) {
  const auto create = [&path]() {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return std::pair{fd, fd < 0 ? errno : 0};
  };
  auto [fd, error] = create();
  if (error == EEXIST && RemoveAbandonedTemporary(path)) {
    ReleaseOutputName(path);
    std::tie(fd, error) = create();
  }
  if (fd < 0) return error;
  close(fd);
  // A temporary file of that name whose run still writes is in the way of
  // the run that would write this name.
  struct stat st {};
  if (lstat(TemporaryOutputName(path).c_str(), &st) == 0 && !RemoveAbandonedTemporary(path)) {
    unlink(path.c_str());
    return EEXIST;
  }
  return 0;
}

}  // namespace

std::string ReserveOutputName(const std::string& templ, const std::string& sourceName,
                              const std::string& folder, std::string& error) {
  const std::string stem = ExtractFileBaseName(sourceName);
  std::string name = templ;
  for (size_t pos = 0; (pos = name.find(OutputNameBase, pos)) != std::string::npos;
       pos += stem.size())
    name.replace(pos, OutputNameBase.size(), stem);
  std::string nameStem = ChangeFileExt(name, "");
  const std::string ext = name.substr(nameStem.size());
  // The longest form is the temporary one: "." + stem + "_N" + ext + ".part".
  const size_t limit = NameLimit(folder);
  const size_t fixed = 1 + SuffixRoom + ext.size() + std::string(".part").size();
  if (nameStem.size() + fixed > limit) {
    nameStem = CutUtf8(nameStem, limit > fixed ? limit - fixed : 0);
    name = nameStem + ext;
  }
  constexpr int MaxTries = 100000;
  for (int n = 0; n < MaxTries; ++n) {
    const std::string candidate = n == 0 ? name : nameStem + "_" + std::to_string(n) + ext;
    const int r = CreateExclusively(folder + candidate);
    if (r == 0) return candidate;
    if (r != EEXIST) {
      error = std::strerror(r);
      return "";
    }
  }
  error = std::strerror(EEXIST);
  return "";
}

namespace {
// Removes path when it is a regular file (a link planted there is not
// ours), with onlyEmpty only when nothing was written to it.
void RemoveOutputFile(const std::string& path, bool onlyEmpty) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (!onlyEmpty || st.st_size == 0))
    unlink(path.c_str());
}
}  // namespace

void ReleaseOutputName(const std::string& path) { RemoveOutputFile(path, true); }

void DiscardOutput(const std::string& path) { RemoveOutputFile(path, false); }

namespace {
constexpr const char* OutPathKey = "Configuration/OutPath";
}

std::string SavedOutputFolder() {
  QSettings settings("Corvane", "Pivora");
  return settings.value(OutPathKey).toString().toStdString();
}

void SaveOutputFolder(const std::string& folder) {
  QSettings settings("Corvane", "Pivora");
  settings.setValue(OutPathKey, QString::fromStdString(folder));
}

std::string DefaultOutputFolder() {
  std::string desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  if (desktop.empty()) desktop = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
  return IncludeTrailingPathDelimiter(desktop) + "Pivora/";
}

void FillMainInputOptions(const TMainJob& job, TInputOptions& options) {
  InitInputOptions(options);
  options.FileName = job.FileName;
  if (std::string(".aac.ac3.mp2.mp3.wav.wma").find(OutputExt) != std::string::npos)
    options.ExtraOptions = "vn=1";
  options.StartTime = int32_t(uint32_t(uint64_t(job.TrimStart)));
  options.IgnoreDisplayRotation = job.IgnoreDisplayRotation;
}

namespace {

// The codec's settings, and the preset's chain with what the encoder needs
// of the picture's size after it.
void SetVideoCodecOptions(const TMainJob& job, TOutputOptions& options) {
  const TVideoCodecInfo& codec = VideoCodecInfo(job.VideoCodec);
  const TVideoEncoderEntry* encoder = &codec.Encoders[0];
  FindVideoEncoder(job.VideoCodec, &encoder);
  options.VideoFilters = PresetFilter(job.PresetIndex);
  if (encoder->EvenSize)
    options.VideoFilters += (options.VideoFilters.empty() ? "" : ",") + std::string(EvenSizeFilter);
  options.VideoCodec = encoder->Name;
  if (codec.Bitrate > 0) options.VideoBitrate = codec.Bitrate;
  options.PixelFormat = codec.PixelFormat;
  options.VideoTag = codec.Tag;
  options.VideoEncoderOptions = encoder->Options;
  if (HasQuality(job.VideoCodec))
    options.VideoEncoderOptions += "\ncrf=" + std::to_string(EffectiveQuality(job.VideoCodec, job.Quality));
}

}  // namespace

void FillMainOutputOptions(const TMainJob& job, TOutputOptions& options) {
  InitOutputOptions(options);
  options.RecordingTime = job.TrimDuration;
  options.Metadata.Comment = job.Comment;
  options.TVNorm = 0;
  options.DisableSubtitles = true;
  options.Extension = OutputExt;
  SetVideoCodecOptions(job, options);
  options.MuxerOptions = OutputMuxerOptions;
  options.AudioCodec = "libfaac";
  options.AudioChannels = 2;
  options.AudioBitrate = 128000;
  options.AudioSampleRate = 44100;
}

}  // namespace pivora
