// How the engine's own helpers (the free functions and small classes of
// its source files, beside the nested run types that are members anyway)
// reach the state that the engine keeps private: its option values, its
// files and its run's control and tables. Nothing outside Engine/
// includes this header except the tests of the run, on purpose; clients
// read through the engine's accessors and write through its setters.
//
// Threads: as the engine's (Engine/FFmpeg.h): the values and files are
// configuration state, changed on the thread that configures the job and
// never during a run; the run's control and tables belong to the run
// (Engine/Transcode.h says who may touch what).
#pragma once

#include "Engine/FFmpeg.h"

#include <array>
#include <string>

namespace pivora {

struct TEngineAccess {
  static TEngineOptionValues& Values(TCustomFFmpeg& e) { return e.FValues; }
  static std::array<TInputFile, MaxFiles>& InputFiles(TCustomFFmpeg& e) { return e.FInputFiles; }
  static int32_t& InputFileCount(TCustomFFmpeg& e) { return e.FInputFileCount; }
  static std::array<TOutputFile, MaxFiles>& OutputFiles(TCustomFFmpeg& e) { return e.FOutputFiles; }
  static int32_t& OutputFileCount(TCustomFFmpeg& e) { return e.FOutputFileCount; }
  static std::string& LastError(TCustomFFmpeg& e) { return e.FLastError; }
  static TCustomFFmpeg::TRunControl& Control(const TCustomFFmpeg& e) { return *e.FControl; }
  // The run's tables; null when no run is under way.
  static TCustomFFmpeg::TRunState* Run(const TCustomFFmpeg& e) { return e.FRun.get(); }
};

// The values to change (a helper that configures) or to read.
inline TEngineOptionValues& Values(TCustomFFmpeg& e) { return TEngineAccess::Values(e); }
inline const TEngineOptionValues& Values(const TCustomFFmpeg& e) { return e.OptionValues(); }

}  // namespace pivora
