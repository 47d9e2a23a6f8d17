// One main job's whole life, as the window and the command-line converter
// run it: Configure reserves the output name in the folder and sets the
// converter up (ConfigureMainJob), Start runs it, and Finish then keeps the
// output of a run that ended well or gives the reserved name back, with
// whatever a run that did not end well left under it. Neither client
// touches the output file itself.
//
// Threads: a job belongs to the thread that owns the converter (the main
// thread); the converter's events, which arrive on its worker threads, are
// the client's to follow.
#pragma once

#include "Converter/MainJob.h"

#include <string>

namespace pivora {

class TZEraziVIV;

class TMainJobRun {
 public:
  explicit TMainJobRun(TZEraziVIV& converter) : FConverter(converter) {}
  // A job that never finished gives its name back.
  ~TMainJobRun() { Finish(false); }
  TMainJobRun(const TMainJobRun&) = delete;
  TMainJobRun& operator=(const TMainJobRun&) = delete;

  // As ConfigureMainJob; on anything but mjReady nothing stays reserved
  // and the converter's tasks are cleared (its LastError tells why).
  TMainJobResult Configure(const TMainJob& job, const std::string& outputFolder,
                           std::string* notice = nullptr);
  // The reserved output's full path; empty before Configure or after a
  // refusal.
  const std::string& OutputPath() const { return FOutputPath; }
  // Runs the configured task on the converter's worker thread.
  void Start();
  // After the run: keep the output (the run ended well and was not
  // stopped), or remove what is under the reserved name. Only the first
  // call after Configure counts.
  void Finish(bool keep);

 private:
  TZEraziVIV& FConverter;
  std::string FOutputPath;
  bool FPending = false;  // reserved and not yet finished
};

}  // namespace pivora
