// Configuring the converter for one job, the same for the window and the
// command-line converter.
#include "Converter/MainJob.h"

#include "Common/Support.h"
#include "Converter/ZEraziVIV.h"

#include <sys/stat.h>

namespace pivora {

TMainJobResult ConfigureMainJob(TZEraziVIV& converter, const TMainJob& job,
                                const std::string& outputFolder, std::string& outPath) {
  const std::string folder = outputFolder.empty() ? outputFolder : IncludeTrailingPathDelimiter(outputFolder);
  converter.ClearTasks();
  outPath = folder + MakeOutputName(OutputNameTemplate, ExtractFileName(job.FileName), folder);

  TInputOptions input;
  FillMainInputOptions(job, input);
  const int taskIndex = converter.AddInput(job.FileName, &input);
  if (taskIndex < 0) return TMainJobResult::mjInputFailed;

  TOutputOptions output;
  FillMainOutputOptions(job, output);
  converter.SetLogLevel(TLogLevel::llInfo);
  converter.SetThreadPriority(TConvertPriority::tpNormal);
  if (!folder.empty() && !DirectoryExists(folder)) mkdir(folder.c_str(), 0777);
  if (!converter.AddOutput(taskIndex, outPath, &output)) return TMainJobResult::mjOutputFailed;
  return TMainJobResult::mjReady;
}

}  // namespace pivora
