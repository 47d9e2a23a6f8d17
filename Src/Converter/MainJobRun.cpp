/*
 * Tracks the reserved output of one job. Configure discards any output still pending from the
 * previous job and marks the new one pending only on mjReady. Finish(false) then removes it,
 * Finish(true) keeps it, and a second Finish does nothing.
 */
#include "Converter/MainJobRun.h"

#include "Converter/ZEraziVIV.h"

namespace pivora {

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
  if (!keep) DiscardOutput(FOutputPath);
}

}  // namespace pivora
