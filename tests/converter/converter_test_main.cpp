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

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: the synchronisation of its
// blocking queued calls (a picture handed to the main thread) and of its
// raster paint threads happens inside Qt, where the sanitizer cannot see it,
// so both sides of such a hand-over look unordered. Only Qt's frames (and the
// previewer's window deletion, done inside such a hand-over) are named, so
// races in our own code still show.
extern "C" const char* __tsan_default_suppressions() {
  return "race:QMetaObject::invokeMethodImpl\n"
         "race:QPaintDeviceWindow::event\n"
         "race:QWaitCondition::\n"
         "race:QImageData::~QImageData\n"
         "race:TPreviewer::~TPreviewer\n";
}
#endif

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
