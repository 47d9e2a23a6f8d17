// Configuring the converter for one job, the same for the window and the
// command-line converter, and the plain texts for what stops a job before
// it starts.
#include "Converter/MainJob.h"

#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"
#include "Converter/LosslessJob.h"
#include "Converter/ZEraziVIV.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace pivora {

namespace {

namespace fs = std::filesystem;

// The nearest entry on the way up from path that exists but is no folder
// ("" when there is none): the reason a folder cannot be made below it.
std::string FileInTheWay(const fs::path& path) {
  std::error_code ec;
  // Walks from path up through its parents, and the first entry that exists decides. A folder
  // means the rest can be made below it; anything else is returned as the blocker, so with /a/b/c
  // where /a/b is a file the result is /a/b. The loop stops at the root, whose parent is itself,
  // or when a relative path runs out.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    const fs::file_status st = fs::status(p, ec);
    if (fs::exists(st)) return fs::is_directory(st) ? std::string() : p.string();
    if (p == p.parent_path()) break;
  }
  return "";
}

}  // namespace

bool EnsureOutputFolder(const std::string& folder, std::string& error) {
  const fs::path path = fs::path(folder).lexically_normal();
  // A folder given with a trailing "/" normalises to an empty file name, so out/Pivora/ is checked
  // as out/Pivora.
  const fs::path dir = path.has_filename() ? path : path.parent_path();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  const std::string inTheWay = FileInTheWay(dir);
  // When the folder itself is the file it gets its own message; a file higher up is named as the
  // reason.
  if (inTheWay == dir.string()) {
    error = "The output folder " + dir.string() + " is a file, not a folder.";
    return false;
  }
  if (!inTheWay.empty()) {
    error = "Cannot create the output folder " + dir.string() + ": " + inTheWay +
            " is a file, not a folder.";
    return false;
  }
  fs::create_directories(dir, ec);
  // Creation counts only when no error was reported and the path is now a folder.
  if (ec || !fs::is_directory(dir)) {
    error = "Cannot create the output folder " + dir.string() + ": " +
            (ec ? ec.message() : std::string("unknown reason")) + ".";
    return false;
  }
  return true;
}

std::string LibraryLoadFailureText(const std::string& loaderError) {
  for (int k = 0; k < LibraryKindCount; ++k) {
    const std::string file = ExtractFileName(Loader().FileNameOf(TLibraryKind(k)));
    const size_t at = loaderError.find(file + " error: ");
    if (at == std::string::npos) continue;
    // 8 is the length of " error: ", so the reason is the rest of the loader text after it. The
    // first library kind whose file name is found wins.
    const std::string reason = loaderError.substr(at + file.size() + 8);
    std::string text = "The media library " + file + " cannot be loaded";
    text += reason.empty() ? "." : " (" + reason + ").";
    const std::string package = DebianPackageOf(file);
    if (!package.empty())
      text += " It comes with the Debian package " + package + ": sudo apt-get install " + package;
    return text;
  }
  return loaderError;
}

TMainJobResult ConfigureMainJob(TZEraziVIV& converter, const TMainJob& job,
                                const std::string& outputFolder, std::string& outPath, std::string* notice) {
  // An empty folder stays empty, so the name is reserved relative to the current directory and the
  // error message shows ".".
  const std::string folder = outputFolder.empty() ? outputFolder : IncludeTrailingPathDelimiter(outputFolder);
  converter.ClearTasks();
  outPath.clear();
  if (notice) notice->clear();

  if (DirectoryExists(job.FileName)) {
    converter.LastError = job.FileName + ": a folder, not a video file.";
    return TMainJobResult::mjInputFailed;
  }
  TLosslessPlan lossless;
  // The plan comes before AddInput because it decides which input records are filled. A refusal
  // returns before any task is added or any file is reserved.
  if (job.Lossless) {
    lossless = PlanLosslessTurn(converter.Probe(), job);
    if (!lossless.Refusal.empty()) {
      converter.LastError = lossless.Refusal;
      return TMainJobResult::mjLosslessRefused;
    }
    if (notice) *notice = lossless.Notice;
  }
  TInputOptions input;
  if (lossless.Copy)
    FillLosslessInputOptions(job, lossless, input);
  else
    FillMainInputOptions(job, input);
  const int taskIndex = converter.AddInput(job.FileName, &input);
  if (taskIndex < 0) return TMainJobResult::mjInputFailed;

  std::string folderError;
  if (!folder.empty() && !EnsureOutputFolder(folder, folderError)) {
    converter.LastError = folderError;
    return TMainJobResult::mjFolderFailed;
  }
  // A copying plan uses no video encoder, so only a re-encode needs one present.
  if (!lossless.Copy && !FindVideoEncoder(job.VideoCodec)) {
    converter.LastError = MissingEncoderText(job.VideoCodec);
    return TMainJobResult::mjEncoderMissing;
  }
  TOutputOptions output;
  if (lossless.Copy)
    FillLosslessOutputOptions(job, lossless, output);
  else
    FillMainOutputOptions(job, output);
  converter.SetLogLevel(TLogLevel::llInfo);
  converter.SetThreadPriority(TConvertPriority::tpNormal);
  std::string error;
  // The name is reserved only after all other checks, so an earlier failure leaves no empty
  // reservation behind.
  const std::string name = ReserveOutputName(OutputNameTemplate, ExtractFileName(job.FileName), folder, error);
  if (name.empty()) {
    converter.LastError = "Could not create the output file in '" + (folder.empty() ? "." : folder) + "': " + error;
    return TMainJobResult::mjOutputFailed;
  }
  outPath = folder + name;
  if (!converter.AddOutput(taskIndex, outPath, &output)) {
    ReleaseOutputName(outPath);
    return TMainJobResult::mjOutputFailed;
  }
  return TMainJobResult::mjReady;
}

}  // namespace pivora
