// How the engine's own helpers (the free functions and small classes of
// its source files) reach the state that the engine keeps private: its
// option values and its files. Nothing outside Engine/ includes this
// header; clients read through the engine's accessors and write through
// its setters.
//
// Threads: as the engine's (Engine/FFmpeg.h): configuration state, changed
// on the thread that configures the job, never during a run.
#pragma once

#include "Engine/FFmpeg.h"

namespace pivora {

struct TEngineAccess {
  static TEngineOptionValues& Values(TCustomFFmpeg& e) { return e.FValues; }
};

// The values to change (a helper that configures) or to read.
inline TEngineOptionValues& Values(TCustomFFmpeg& e) { return TEngineAccess::Values(e); }
inline const TEngineOptionValues& Values(const TCustomFFmpeg& e) { return e.OptionValues(); }

}  // namespace pivora
