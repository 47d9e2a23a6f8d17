/*
 * Checks the loader that opens the media libraries and binds their entry points to the `ff::`
 * function pointers. It covers the default file names, loading and reloading whole sets, unloading
 * one library, rolling back after a failure, folder and file-name overrides, and the assertion on
 * empty sets. `Loader()` is one shared instance, so the fixture puts it back to defaults before
 * and after every test. `ModuleOf` asks the dynamic linker which shared object a bound pointer
 * lies in, which is how a test sees which file was really opened.
 */
#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Common/Assert.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

using namespace pivora;

namespace {

// The set `Reset` passes to `UnloadAll`, so no library stays open from one test into the next.
constexpr TLibraryKinds AllKinds{
    TLibraryKind::lkAVCodec, TLibraryKind::lkAVDevice,    TLibraryKind::lkAVFilter,
    TLibraryKind::lkAVFormat, TLibraryKind::lkAVUtil,     TLibraryKind::lkSWScale,
    TLibraryKind::lkSWResample, TLibraryKind::lkMyUtil,   TLibraryKind::lkSDL};

// Folder set at build time through `FAKE_DLL_DIR`; the failure and folder tests load their
// specially built modules from it.
const std::string FakeDir = FAKE_DLL_DIR;

// Path of the module a bound entry point lives in.
std::string ModuleOf(const void* fn) {
  Dl_info info{};
  // `dladdr` returns 0 for an address outside every loaded object; a null pointer or a failed
  // lookup gives an empty path, so a comparison fails instead of crashing.
  if (!fn || !dladdr(fn, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Setting an empty file name gives a kind its default name back;
  // `FileNamesFollowTheHeadersMajorVersions` reads those defaults right after this runs.
  static void Reset() {
    Loader().UnloadAll(AllKinds);
    for (int k = 0; k < LibraryKindCount; ++k) Loader().SetFileName(TLibraryKind(k), "");
    Loader().SetLibraryFolder("");
  }
};

TEST_F(LoaderTest, FileNamesFollowTheHeadersMajorVersions) {
  const struct {
    TLibraryKind kind;
    const char* name;
  } cases[] = {
      {TLibraryKind::lkAVCodec, "libavcodec.so.59"},   {TLibraryKind::lkAVDevice, "libavdevice.so.59"},
      {TLibraryKind::lkAVFilter, "libavfilter.so.8"},  {TLibraryKind::lkAVFormat, "libavformat.so.59"},
      {TLibraryKind::lkAVUtil, "libavutil.so.57"},     {TLibraryKind::lkSWScale, "libswscale.so.6"},
      {TLibraryKind::lkSWResample, "libswresample.so.4"}, {TLibraryKind::lkSDL, "libSDL2-2.0.so.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Loader().FileNameOf(c.kind), c.name);
  // An override is returned verbatim, full path included.
  Loader().SetFileName(TLibraryKind::lkAVUtil, "/opt/x/libavutil.so");
  EXPECT_EQ(Loader().FileNameOf(TLibraryKind::lkAVUtil), "/opt/x/libavutil.so");
}

TEST_F(LoaderTest, RealSetsLoadTwiceUnloadAndBindAgain) {
  ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError();
  EXPECT_TRUE(Loader().AllLoaded(ConverterLibraries));
  // The converter set does not include avdevice.
  EXPECT_FALSE(Loader().IsLoaded(TLibraryKind::lkAVDevice));
  ASSERT_NE(ff::avcodec_open2, nullptr);
  ASSERT_NE(ff::my_strtok, nullptr);
  // Loaded and bound members are skipped the second time.
  ASSERT_TRUE(Loader().LoadAll(ConverterLibraries));

  // Unloading one kind nulls every pointer bound from it; pointers from the other libraries keep
  // their values.
  Loader().Unload(TLibraryKind::lkAVCodec);
  EXPECT_FALSE(Loader().IsLoaded(TLibraryKind::lkAVCodec));
  EXPECT_EQ(ff::avcodec_open2, nullptr);
  EXPECT_EQ(ff::avcodec_send_packet, nullptr);
  EXPECT_EQ(ff::av_packet_free, nullptr);
  EXPECT_NE(ff::av_log, nullptr);  // other libraries stay bound

  ASSERT_TRUE(Loader().Load(TLibraryKind::lkAVCodec));
  EXPECT_NE(ff::avcodec_send_packet, nullptr);
  // Calling the allocator and the free function shows the rebound pointers really work.
  AVPacket* p = ff::av_packet_alloc();
  ASSERT_NE(p, nullptr);
  ff::av_packet_free(&p);

  ASSERT_TRUE(Loader().LoadAll(PlayerLibraries)) << Loader().LastError();
  EXPECT_NE(ff::SDL_Init, nullptr);
}

TEST_F(LoaderTest, AModuleLackingOneNameFailsAndIsFreed) {
  const std::string file = FakeDir + "/libavutil-missing.so.57";
  Loader().SetFileName(TLibraryKind::lkAVUtil, file);
  EXPECT_FALSE(Loader().Load(TLibraryKind::lkAVUtil));
  const std::string err = Loader().LastError();
  const std::string head = "Load function av_strstart@" + file + " error: ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_GT(err.size(), head.size());
  EXPECT_NE(err.back(), '.');
  EXPECT_FALSE(Loader().IsLoaded(TLibraryKind::lkAVUtil));
  EXPECT_EQ(Loader().Handle(TLibraryKind::lkAVUtil), nullptr);
  // Names bound before the missing one must not stay callable.
  EXPECT_EQ(ff::av_log, nullptr);
  EXPECT_EQ(ff::av_strlcpy, nullptr);
}

TEST_F(LoaderTest, AMissingMemberUnloadsTheWholeSet) {
  // No trailing slash: one is added.
  Loader().SetLibraryFolder(FakeDir);
  // Only avfilter is missing, so `LoadAll` fails partway. It then unloads every member of the set,
  // including avcodec, which was loaded before the call.
  Loader().SetFileName(TLibraryKind::lkAVFilter, "libpivora-absent.so.8");
  ASSERT_TRUE(Loader().Load(TLibraryKind::lkAVCodec));
  // The folder and the bare name are joined with one slash.
  EXPECT_EQ(ModuleOf(reinterpret_cast<void*>(ff::avcodec_open2)), FakeDir + "/libavcodec.so.59");

  EXPECT_FALSE(Loader().LoadAll(ConverterLibraries));
  const std::string err = Loader().LastError();
  const std::string head = "Load library " + FakeDir + "/libpivora-absent.so.8 error: ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_FALSE(Loader().IsLoaded(TLibraryKind::lkAVCodec));
  EXPECT_EQ(Loader().Handle(TLibraryKind::lkAVCodec), nullptr);
  EXPECT_EQ(ff::avcodec_open2, nullptr);
}

TEST_F(LoaderTest, AnOverrideWithAFolderWinsOverTheLibraryFolder) {
  // The library folder applies only to bare names. A name that already holds a folder is used as
  // given, and a bare name not found in the folder falls back to the linker's standard search.
  Loader().SetLibraryFolder("/nonexistent/pivora");
  Loader().SetFileName(TLibraryKind::lkAVFormat, FakeDir + "/libavformat.so.59");
  ASSERT_TRUE(Loader().Load(TLibraryKind::lkAVFormat)) << Loader().LastError();
  EXPECT_EQ(ModuleOf(reinterpret_cast<void*>(ff::avformat_open_input)),
            FakeDir + "/libavformat.so.59");
  // A library missing from the folder is found by the standard search.
  ASSERT_TRUE(Loader().Load(TLibraryKind::lkSWScale)) << Loader().LastError();
  EXPECT_NE(ModuleOf(reinterpret_cast<void*>(ff::sws_scale)).find("libswscale.so.6"),
            std::string::npos);
}

TEST_F(LoaderTest, EmptySetsAreProgrammingErrors) {
  // The unary plus turns each capture-less lambda into a plain function pointer, so all three fit
  // in one initializer list. An empty set must throw `EAssertionFailed`, whose `Unit` names the
  // source unit.
  for (auto call : {+[] { Loader().LoadAll({}); }, +[] { (void)Loader().AllLoaded({}); },
                    +[] { Loader().UnloadAll({}); }}) {
    try {
      call();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Unit, "Src/FFmpegLoader");
      EXPECT_NE(std::string(e.what()).find("Src/FFmpegLoader"), std::string::npos);
    }
  }
}

}  // namespace
