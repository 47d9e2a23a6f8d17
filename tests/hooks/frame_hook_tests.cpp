/*
 * Tests loading video frame hook plug-ins into a THookList with AddVideoHook, running them over a
 * picture or an AVFrame with ProcessFrameHooks, and releasing them. A global environment loads the
 * converter libraries and makes a scratch folder for this process. Each test copies a built
 * plug-in there under its own name, so the copy's counters start at zero, then reads those
 * counters through the copy that AddVideoHook has already loaded. Pictures are QImage BGR888
 * buffers handed over as the first plane of a PivoraPicture, so painted pixels can be checked by
 * colour.
 */
#include "Hooks/FrameHook.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/LibPtr.h"
#include "Binding/Stubs.h"
#include "Log/FFmpegLogger.h"
#include "LogRecorder.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace pivora;
namespace fs = std::filesystem;

namespace {

// One folder per test process: ctest runs the cases in parallel processes.
std::string ScratchDir() {
  return std::string(HOOK_SCRATCH_DIR) + "/" + std::to_string(getpid());
}

class HookEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // If loading fails, setup stops with the loader's own error text.
    ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError();
    // Cleared first, so a folder left by an earlier process with the same id holds no old plug-in
    // copies.
    fs::remove_all(ScratchDir());
    fs::create_directories(ScratchDir());
  }
  // Loaded libraries may lose their files; the mappings stay.
  void TearDown() override { fs::remove_all(ScratchDir()); }
};
// gtest owns the environment; the pointer is kept only so that registration runs during static
// initialisation, before the tests start.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new HookEnvironment);

using pivora::test::LogRecorder;

// A private copy of a plug-in under a new name, so that each test sees its
// own library (the process keeps every loaded plug-in).
std::string CopyPlugin(const char* built, const std::string& relative) {
  fs::path target = fs::path(ScratchDir()) / relative;
  // The relative name may hold subfolders, such as "dir with spaces/", which must exist before the
  // copy is made.
  fs::create_directories(target.parent_path());
  fs::copy_file(built, target, fs::copy_options::overwrite_existing);
  return target.string();
}

// The already loaded plug-in (the test reads its counters).
template <typename F>
F Symbol(const std::string& path, const char* name) {
  // RTLD_NOLOAD returns a handle only for a library already in the process, so this never loads a
  // new copy; the hook must have been added under this exact path first.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr) << path << " is not loaded";
  if (!h) return nullptr;
  auto f = reinterpret_cast<F>(dlsym(h, name));
  dlclose(h);  // drops only the reference taken here
  return f;
}

int PaintCounter(const std::string& path, const char* what) {
  // Gives -1 when the plug-in is not loaded, which is also the plug-in's answer for an unknown
  // counter name.
  auto f = Symbol<int (*)(const char*)>(path, "PaintHookCounter");
  return f ? f(what) : -1;
}

PivoraPicture PictureOf(QImage& image) {
  PivoraPicture p{};
  p.data[0] = image.bits();
  // Only plane 0 is set because BGR888 is one packed plane; the stride comes from QImage rather
  // than from width times three.
  p.linesize[0] = int(image.bytesPerLine());
  return p;
}

QImage GreyImage(int w, int h, int v) {
  // This format matches PIVORA_PIX_FMT_BGR24 as passed to ProcessFrameHooks, so the hook writes
  // three bytes per pixel.
  QImage image(w, h, QImage::Format_BGR888);
  image.fill(QColor(v, v, v));
  return image;
}

TEST(FrameHook, PathWithSpacesAndBarSeparatedArguments) {
  const std::string path = CopyPlugin(PAINT_HOOK, "dir with spaces/paint hook.so");
  const std::string pathVariable = getenv("PATH") ? getenv("PATH") : "";
  const fs::path cwd = fs::current_path();
  THookList list;
  // The bars split "path|200|4" into argv {path, "200", "4"}, keeping the spaces inside the path.
  ASSERT_EQ(AddVideoHook(list, path + "|200|4"), 0);
  EXPECT_EQ(list.Count(), 1);
  // Loading by path leaves the process environment alone.
  EXPECT_EQ(getenv("PATH") ? getenv("PATH") : "", pathVariable);
  EXPECT_EQ(fs::current_path(), cwd);
  // argc counts the path as argv[0]; "terminated" is 1 when argv[argc] is NULL.
  EXPECT_EQ(PaintCounter(path, "argc"), 3);
  EXPECT_EQ(PaintCounter(path, "terminated"), 1);
  auto arg = Symbol<const char* (*)(int)>(path, "PaintHookArg");
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(std::string(arg(0)), path);
  EXPECT_EQ(std::string(arg(1)), "200");
  EXPECT_EQ(std::string(arg(2)), "4");

  QImage image = GreyImage(16, 8, 50);
  PivoraPicture picture = PictureOf(image);
  // Value 200 and size 4 paint a 4x4 square: (0,0) and (3,3) lie inside it, while (4,0) and (0,4)
  // keep the grey 50. The pts reaches the hook unchanged.
  ProcessFrameHooks(list, &picture, PIVORA_PIX_FMT_BGR24, 16, 8, 1234567);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(200, 200, 200));
  EXPECT_EQ(image.pixelColor(3, 3), QColor(200, 200, 200));
  EXPECT_EQ(image.pixelColor(4, 0), QColor(50, 50, 50));
  EXPECT_EQ(image.pixelColor(0, 4), QColor(50, 50, 50));
  EXPECT_EQ(Symbol<int64_t (*)()>(path, "PaintHookLastPts")(), 1234567);
}

TEST(FrameHook, SpaceSeparatedWithoutBarAndSurplusSpaces) {
  const std::string path = CopyPlugin(PAINT_HOOK, "spaced/paint.so");
  THookList list;
  // Without a bar, runs of spaces split the arguments and the outer spaces are dropped, which
  // again gives three arguments.
  ASSERT_EQ(AddVideoHook(list, "  " + path + "   90  2 "), 0);
  EXPECT_EQ(PaintCounter(path, "argc"), 3);
  EXPECT_EQ(std::string(Symbol<const char* (*)(int)>(path, "PaintHookArg")(1)), "90");
}

TEST(FrameHook, RelativePathInCurrentDirectory) {
  const std::string path = CopyPlugin(PAINT_HOOK, "cwd/relative_paint.so");
  const fs::path old = fs::current_path();
  fs::current_path(fs::path(path).parent_path());
  THookList list;
  const int result = AddVideoHook(list, "relative_paint.so");
  // The old directory is restored before any check, so a failed check cannot leave the process in
  // the scratch folder.
  fs::current_path(old);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(FrameHook, WithoutConfigureAndWithoutArgumentsIsAccepted) {
  const std::string path = CopyPlugin(NOCONFIG_HOOK, "noconfig/accepted.so");
  THookList list;
  ASSERT_EQ(AddVideoHook(list, path), 0);
  ASSERT_EQ(list.Count(), 1);
  // Without Configure the context stays null, and Process and Release receive null, as the
  // "context" counter checks below.
  EXPECT_EQ(list.Head.Next->Context, nullptr);

  QImage image = GreyImage(4, 2, 10);
  PivoraPicture picture = PictureOf(image);
  ProcessFrameHooks(list, &picture, PIVORA_PIX_FMT_BGR24, 4, 2, 0);
  // That plug-in inverts only the first row: 255 - 10 = 245 at (3,0), while row 1 keeps 10.
  EXPECT_EQ(image.pixelColor(3, 0), QColor(245, 245, 245));
  EXPECT_EQ(image.pixelColor(0, 1), QColor(10, 10, 10));
  ReleaseFrameHooks(list);
  auto counter = Symbol<int (*)(const char*)>(path, "NoConfigHookCounter");
  EXPECT_EQ(counter("processes"), 1);
  EXPECT_EQ(counter("releases"), 1);
  EXPECT_EQ(counter("context"), 0);
}

// Refused additions: result, logged line (level 0), and nothing added.
TEST(FrameHook, RefusedHooksLogAndAddNothing) {
  const std::string noconfig = CopyPlugin(NOCONFIG_HOOK, "refused/noconfig.so");
  const std::string noprocess = CopyPlugin(NOPROCESS_HOOK, "refused/noprocess.so");
  const std::string paint = CopyPlugin(PAINT_HOOK, "refused/paint.so");
  // This file is never created.
  const std::string missing = ScratchDir() + "/refused/missing.so";
  struct Case {
    std::string value;
    int result;
    std::string logged;  // "" = any non-empty text
  } cases[] = {
      {noconfig + " 1 2", -2, "0:Failed to find Configure entrypoint in " + noconfig},
      {noprocess, -2, "0:Failed to find Process entrypoint in " + noprocess},
      {paint + "|refuse", -22, "0:Failed to Configure " + paint},
      {missing, -1, ""},
      {"", -2, "-"},
      {"|||", -2, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A recorder per case, so the lines checked are only those of this one AddVideoHook call.
    LogRecorder log;
    THookList list;
    EXPECT_EQ(AddVideoHook(list, c.value), c.result);
    EXPECT_TRUE(list.Empty());
    auto lines = log.Lines();
    // "-" means nothing may be logged: an empty value and a value of bare bars are refused with -2
    // and no message.
    if (c.logged == "-") {
      EXPECT_TRUE(lines.empty());
    } else if (c.logged.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      // For a missing file only the level and the file name are checked, because the rest of the
      // line is the loader's text.
      EXPECT_EQ(lines[0].rfind("0:", 0), 0u);
      EXPECT_NE(lines[0].find("missing.so"), std::string::npos) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.logged});
    }
  }
  // The refused Configure was called but its hook never released.
  EXPECT_EQ(PaintCounter(paint, "configures"), 1);
  EXPECT_EQ(PaintCounter(paint, "releases"), 0);
  // The failure text quotes the value exactly as given.
  EXPECT_EQ(VideoHookFailureText("x.so|1"), "Failed to add video hook function: x.so|1");
}

TEST(FrameHook, SamePluginTwiceLoadsOnceConfiguresTwiceRunsInOrder) {
  const std::string path = CopyPlugin(PAINT_HOOK, "twice/paint.so");
  // Taken before adding, because other tests in this process may already have loaded hook
  // libraries.
  const int loadedBefore = LoadedHookLibraryCount();
  THookList list;
  ASSERT_EQ(AddVideoHook(list, path + "|10|4"), 0);
  ASSERT_EQ(AddVideoHook(list, path + "|20|2"), 0);
  // The same path is loaded once but configured twice, giving two separate contexts.
  EXPECT_EQ(LoadedHookLibraryCount(), loadedBefore + 1);
  EXPECT_EQ(PaintCounter(path, "configures"), 2);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_NE(list.Head.Next->Context, list.Head.Next->Next->Context);

  // Added order = run order: the second hook paints over the first.
  QImage image = GreyImage(8, 8, 0);
  PivoraPicture picture = PictureOf(image);
  ProcessFrameHooks(list, &picture, PIVORA_PIX_FMT_BGR24, 8, 8, 0);
  // The second hook (value 20, size 2) overwrites (0,0); (3,3) lies only in the first hook's 4x4
  // square and keeps 10.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(20, 20, 20));
  EXPECT_EQ(image.pixelColor(3, 3), QColor(10, 10, 10));
  EXPECT_EQ(PaintCounter(path, "processes"), 2);

  ReleaseFrameHooks(list);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(PaintCounter(path, "releases"), 2);
  ReleaseFrameHooks(list);  // an empty list releases nothing
  EXPECT_EQ(PaintCounter(path, "releases"), 2);

  // A later task starts empty and configures again from the loaded library.
  ASSERT_EQ(AddVideoHook(list, path), 0);
  EXPECT_EQ(list.Count(), 1);
  // The library stays loaded after the release, so adding the hook again loads nothing new.
  EXPECT_EQ(LoadedHookLibraryCount(), loadedBefore + 1);
}

TEST(FrameHook, DestroyingTheListReleasesItsHooks) {
  const std::string path = CopyPlugin(PAINT_HOOK, "destroy/paint.so");
  {
    THookList list;
    ASSERT_EQ(AddVideoHook(list, path), 0);
  }
  EXPECT_EQ(PaintCounter(path, "releases"), 1);
}

TEST(FrameHook, VideoFrameIsHandedWithItsPlanesAndFormat) {
  const std::string path = CopyPlugin(PAINT_HOOK, "frame/paint.so");
  THookList list;
  ASSERT_EQ(AddVideoHook(list, path + "|77|6"), 0);
  AVFramePtr frame(ff::av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 32;
  frame->height = 16;
  ASSERT_EQ(ff::av_frame_get_buffer(frame.get(), 0), 0);
  // Filled row by row because linesize may be larger than the 32-pixel width.
  for (int y = 0; y < 16; ++y) memset(frame->data[0] + y * frame->linesize[0], 16, 32);
  // This overload passes the frame's planes and format; YUV420P is not RGB, so the hook paints one
  // byte per sample, and size 6 leaves column 6 and row 6 at 16.
  ProcessFrameHooks(list, frame.get(), 40000);
  EXPECT_EQ(frame->data[0][0], 77);
  EXPECT_EQ(frame->data[0][5 * frame->linesize[0] + 5], 77);
  EXPECT_EQ(frame->data[0][6], 16);  // YUV420P is one byte per luma sample
  EXPECT_EQ(frame->data[0][6 * frame->linesize[0]], 16);
  EXPECT_EQ(Symbol<int64_t (*)()>(path, "PaintHookLastPts")(), 40000);
}

}  // namespace
