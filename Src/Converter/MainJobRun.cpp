#include "Converter/MainJobRun.h"

#include "Converter/ZEraziVIV.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pivora {

namespace {

// What a run that did not end well leaves under its name: the empty
// reservation, or a file the run had already finished when the stop came
// (a stopped job leaves no file). A link planted there is not ours.
void RemoveReservedOutput(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

}  // namespace

TMainJobResult TMainJobRun::Configure(const TMainJob& job, const std::string& outputFolder,
                                      std::string* notice) {
  Finish(false);
  FOutputPath.clear();
  const TMainJobResult r = ConfigureMainJob(FConverter, job, outputFolder, FOutputPath, notice);
  if (r != TMainJobResult::mjReady) {
    const std::string why = FConverter.LastError;  // clearing the tasks clears it
    FConverter.ClearTasks();
    FConverter.LastError = why;
    FOutputPath.clear();
    return r;
  }
  FPending = true;
  return r;
}

void TMainJobRun::Start() { FConverter.Start(1); }

void TMainJobRun::Finish(bool keep) {
  if (!FPending) return;
  FPending = false;
  if (!keep) RemoveReservedOutput(FOutputPath);
}

}  // namespace pivora
