#include "Converter/MainJob.h"

#include "Common/Support.h"

#include <QSettings>
#include <QStandardPaths>

namespace pivora {

const char* const PresetCaptions[PresetCount] = {
    "Normal Display",  "Rotate 90°CCW",  "Rotate 180°",
    "Rotate 90°CW",    "Flip Horizontal", "Flip Vertical",
    "Rotate 90°CW + Flip Vertical", "Rotate 90°CCW + Flip Vertical"};

const char* const PresetShortNames[PresetCount] = {
    "normal", "rotate-ccw", "rotate-180",       "rotate-cw",
    "flip-h", "flip-v",     "rotate-cw-flip-v", "rotate-ccw-flip-v"};

const char* const OutputCommentText = "https://corvane.example/pivora/";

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

int FindPreset(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] < char('0' + PresetCount)) return text[0] - '0';
  for (int i = 0; i < PresetCount; ++i)
    if (text == PresetCaptions[i] || text == PresetShortNames[i]) return i;
  return -1;
}

std::string MakeOutputName(const std::string& templ, const std::string& sourceName,
                           const std::string& folder) {
  const std::string stem = ExtractFileBaseName(sourceName);
  std::string name = templ;
  for (size_t pos = 0; (pos = name.find(OutputNameBase, pos)) != std::string::npos;
       pos += stem.size())
    name.replace(pos, OutputNameBase.size(), stem);
  const std::string nameStem = ChangeFileExt(name, "");
  // Any entry (also a folder) of that name counts as taken.
  auto taken = [&](const std::string& n) { return FileExists(folder + n) || DirectoryExists(folder + n); };
  if (!taken(name)) return name;
  for (int n = 1;; ++n) {
    const std::string candidate = nameStem + "_" + std::to_string(n) + OutputExt;
    if (!taken(candidate)) return candidate;
  }
}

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
}

void FillMainOutputOptions(const TMainJob& job, TOutputOptions& options) {
  InitOutputOptions(options);
  options.RecordingTime = job.TrimDuration;
  options.Metadata.Comment = job.Comment;
  options.TVNorm = 0;
  options.DisableSubtitles = true;
  options.Extension = OutputExt;
  options.VideoCodec = "mpeg4";
  options.VideoBitrate = 1300000;
  options.VideoFilters = PresetFilter(job.PresetIndex);
  options.AudioCodec = "libfaac";
  options.AudioChannels = 2;
  options.AudioBitrate = 128000;
  options.AudioSampleRate = 44100;
}

}  // namespace pivora
