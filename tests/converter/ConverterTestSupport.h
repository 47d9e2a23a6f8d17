// Shared helpers of the converter component tests.
#pragma once

#include "Converter/ZEraziVIV.h"

#include <Fixtures.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace pivora::test {

// A short small clip with sound, the component's usual input.
inline std::string SmallClip(double seconds = 1.0) {
  FixtureSpec spec;
  spec.kind = "mp4";
  spec.width = 160;
  spec.height = 120;
  spec.seconds = seconds;
  return Fixture(spec);
}

// A fresh folder for outputs below the fixture folder.
std::string ScratchFolder(const std::string& name);

// Serves main-thread events until done() holds; fails the test after a
// generous minute (a hang, never a timing expectation).
bool PumpUntil(const std::function<bool()>& done);

}  // namespace pivora::test
