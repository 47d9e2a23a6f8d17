// Shared setup for the engine configuration tests: the converter library
// set loaded once, and an engine prepared like a converter task.
#pragma once

#include "Engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pivora::test {

// Loads the converter libraries (once per process); fails the test when
// they cannot be loaded.
void RequireLibraries();

// An engine after PrepareEngine, quiet (verbose -1 would skip probing
// errors, so 0), collecting its log lines.
struct TEngineUnderTest {
  TEngineUnderTest();
  TCustomFFmpeg Engine;
  std::vector<std::pair<int, std::string>> LogLines;
  bool Logged(const std::string& text) const;
};

// A scratch path in the build tree for output files.
std::string ScratchPath(const std::string& name);

// The generic codec default of the given type read back as an integer.
int64_t CodecDefaultInt(TCustomFFmpeg& e, int type, const char* name);

}  // namespace pivora::test
