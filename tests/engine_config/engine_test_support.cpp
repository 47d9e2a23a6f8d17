/*
 * Gives the engine configuration tests their shared setup. RequireLibraries loads the converter
 * libraries and fails the test on error. TEngineUnderTest prepares a quiet engine and records each
 * log line with its level, which Logged searches. ScratchPath and CodecDefaultInt supply an output
 * folder and read back codec defaults.
 */
#include "engine_test_support.h"

#include "Binding/FFmpegLoader.h"
#include "Log/FFmpegLogger.h"

#include <filesystem>

namespace pivora::test {

void RequireLibraries() {
  // The static runs LoadAll only on the first call; later calls reuse that result, so one failed
  // load fails every later test as well.
  static const bool loaded = Loader().LoadAll(ConverterLibraries);
  ASSERT_TRUE(loaded) << Loader().LastError();
}

TEngineUnderTest::TEngineUnderTest() {
  RequireLibraries();
  Engine.PrepareEngine();
  Engine.SetVerbose(0);
  // The callback checks that the sender is this engine and appends (level, text); Logged then
  // matches whole messages exactly, not substrings.
  Engine.SetOnLog([this](TCustomFFmpeg* sender, int level, const std::string& msg) {
    EXPECT_EQ(sender, &Engine);
    LogLines.emplace_back(level, msg);
  });
}

bool TEngineUnderTest::Logged(const std::string& text) const {
  for (const auto& line : LogLines)
    if (line.second == text) return true;
  return false;
}

std::string ScratchPath(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::current_path() / "engine_config_scratch";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

int64_t CodecDefaultInt(TCustomFFmpeg& e, int type, const char* name) {
  // Seeded with -12345 so a read that stores nothing returns this sentinel rather than a plausible
  // zero.
  int64_t v = -12345;
  ff::av_opt_get_int(e.OptionSet().CodecDefaults[type].get(), name, 0, &v);
  return v;
}

}  // namespace pivora::test
