// The converter tests run with a GUI application object, so that the
// hand-over to the main thread and the preview window behave as in the
// program (headless: the offscreen platform).
#include "ConverterTestSupport.h"

#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace pivora::test {

std::string ScratchFolder(const std::string& name) {
  const std::string dir = FixtureDir() + "/converter-" + name + "-" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pivora::test

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!pivora::Loader().LoadAll(pivora::ConverterLibraries)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", pivora::Loader().LastError().c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
