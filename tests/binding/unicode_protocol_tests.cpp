// File names as the media library receives them, and the "unicode"
// protocol's callbacks on real files.
#include "Binding/FFmpegLoader.h"
#include "Binding/MediaFiles.h"
#include "Binding/UnicodeProtocol.h"
#include "Common/Assert.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using namespace pivora;

namespace {

namespace fs = std::filesystem;

const std::string Prefix = "unicode:utf8:";

TEST(UnicodeNames, Table) {
  struct TCase {
    std::string name;
    bool needs;
  } cases[] = {
      {"/home/ann/clips/clip.avi", false},
      {"clip one\nand two.avi", false},  // blanks and line breaks are no concern of the library
      {"caf\xc3\xa9 \xe2\x86\xbb.avi", false},                 // UTF-8
      {"caf\xe9.avi", true},                                  // Latin-1 byte: not text
      {"\xc0\xae.avi", true},                                 // overlong form of "."
      {"\xed\xa0\x80.avi", true},                             // a UTF-16 surrogate
      {"x:clip.mp4", true},                                   // ":" before any "/"
      {"clips:old/clip.mp4", true},                           // ":" before a "/"
      {"/media/cam:01/clip.mp4", true},                       // ":" after a "/"
      {":clip.mp4", true},                                    // empty text before ":"
      {"file:clip.avi", true},                                // not a pass-through protocol
      {"HTTP:clip.avi", true},                                // the list is exact
      {"tcp:clip.mp4", false},                                // reads as an address
      {"http://127.0.0.1:8080/clip.avi", false},
      {"udp://127.0.0.1:1234", false},
      {"pipe:0", false},
      {"rtp://127.0.0.1:5004", false},
      {"unicode:utf8:/clips/caf\xe9.avi", false},  // already wrapped: never twice
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsUnicodeName(c.name), c.needs);
    const std::string library = ToLibraryName(c.name);
    EXPECT_EQ(library, c.needs ? Prefix + c.name : c.name);
    EXPECT_EQ(IsUnicodeUrl(library), c.needs || c.name.rfind(Prefix, 0) == 0);
    if (c.needs) EXPECT_EQ(FromLibraryName(library), c.name);  // the same bytes back
  }
  EXPECT_EQ(FromLibraryName("unicode:utf8:/clips/caf\xe9.avi"), "/clips/caf\xe9.avi");
  EXPECT_EQ(FromLibraryName("/clips/clip.avi"), "/clips/clip.avi");

  // The address test that decides who opens a name.
  EXPECT_TRUE(IsPassThroughAddress("http://127.0.0.1/x.avi"));
  EXPECT_TRUE(IsPassThroughAddress("pipe:0"));
  EXPECT_FALSE(IsPassThroughAddress("unicode:utf8:/x.avi"));
  EXPECT_FALSE(IsPassThroughAddress("/x/http:y.avi"));
}

TEST(UnicodeNames, UnicodeUrlNeedsMoreThanThePrefix) {
  EXPECT_FALSE(IsUnicodeUrl("unicode:utf8:"));
  EXPECT_TRUE(IsUnicodeUrl("unicode:utf8:a"));
  EXPECT_FALSE(IsUnicodeUrl("unicode:utf16:a"));
  EXPECT_FALSE(IsUnicodeUrl("Unicode:utf8:a"));
  EXPECT_EQ(FromLibraryName("unicode:utf8:"), "unicode:utf8:");
}

// The library form must fit the 2048-byte buffer with its terminating zero:
// a longer one is refused, never cut.
TEST(UnicodeNames, LongNamesAreRefusedNotCut) {
  const std::string plain(LibraryNameBufferSize - 1, 'a');
  EXPECT_EQ(ToLibraryName(plain), plain);
  EXPECT_EQ(ToLibraryName(plain + "a"), "");
  const std::string wrapped = "x:" + std::string(LibraryNameBufferSize - 1 - Prefix.size() - 2, 'a');
  EXPECT_EQ(ToLibraryName(wrapped), Prefix + wrapped);
  EXPECT_EQ(ToLibraryName(wrapped + "a"), "");
}

class UnicodeFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError(); }

  void SetUp() override {
    Dir = fs::temp_directory_path() / ("pivora-unicode-" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path Dir;
};

TEST_F(UnicodeFiles, CallbacksKeepTheProtocolResults) {
  const std::string name = Path("caf\xe9 x:y\n.bin");
  Write(name, "0123456789");

  TUnicodeFile missing;
  EXPECT_EQ(UnicodeOpen(missing, (Prefix + Path("nothing.bin")).c_str(), AVIO_FLAG_READ), -2);
  EXPECT_EQ(missing.SystemError, ENOENT);

  TUnicodeFile file;
  ASSERT_EQ(UnicodeOpen(file, (Prefix + name).c_str(), AVIO_FLAG_READ), 0);
  uint8_t buffer[16];
  EXPECT_EQ(UnicodeSeek(&file, 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(UnicodeSeek(&file, 4, SEEK_SET | AVSEEK_FORCE), 4);
  EXPECT_EQ(UnicodeRead(&file, buffer, 16), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), "456789");
  EXPECT_EQ(UnicodeRead(&file, buffer, 16), AVERROR_EOF);  // never 0 at the end
  EXPECT_EQ(UnicodeSeek(&file, -3, SEEK_END), 7);
  EXPECT_EQ(UnicodeSeek(&file, -100, SEEK_SET), -1);
  EXPECT_EQ(UnicodeWrite(&file, buffer, 4), -1);  // opened for reading
  EXPECT_EQ(file.SystemError, EBADF);
  EXPECT_EQ(UnicodeClose(file), 0);

  // Writing creates or truncates; a plain name opens as it is.
  TUnicodeFile out;
  ASSERT_EQ(UnicodeOpen(out, name.c_str(), AVIO_FLAG_WRITE), 0);
  uint8_t text[] = {'a', 'b', 'c'};
  EXPECT_EQ(UnicodeWrite(&out, text, 3), 3);
  EXPECT_EQ(UnicodeSeek(&out, 0, AVSEEK_SIZE), 3);
  EXPECT_EQ(UnicodeClose(out), 0);
  EXPECT_EQ(fs::file_size(name), 3u);

  // Only creating: a name that is taken, by a file or by a link (even one
  // that leads nowhere), is refused and left as it was.
  fs::create_symlink(Path("nowhere"), Path("link"));
  for (const std::string& taken : {name, Path("link")}) {
    SCOPED_TRACE(taken);
    TUnicodeFile again;
    EXPECT_EQ(UnicodeOpen(again, taken.c_str(), AVIO_FLAG_WRITE | UnicodeCreateNew), -2);
    EXPECT_EQ(again.SystemError, EEXIST);
  }
  EXPECT_EQ(fs::file_size(name), 3u);
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  TUnicodeFile fresh;
  ASSERT_EQ(UnicodeOpen(fresh, Path("new").c_str(), AVIO_FLAG_WRITE | UnicodeCreateNew), 0);
  EXPECT_EQ(UnicodeClose(fresh), 0);
}

// What is not a regular file is refused at once: a named pipe without a
// writer would otherwise block the open for ever.
TEST_F(UnicodeFiles, OnlyRegularFilesOpen) {
  const std::string fifo = Path("pipe.avi");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    int flags, error;
  } cases[] = {{fifo, AVIO_FLAG_READ, ENXIO}, {fifo, AVIO_FLAG_WRITE, ENXIO}, {Dir.string(), AVIO_FLAG_READ, EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TUnicodeFile file;
    EXPECT_EQ(UnicodeOpen(file, c.name.c_str(), c.flags), -2);
    EXPECT_EQ(file.SystemError, c.error);
    EXPECT_EQ(file.Handle, -1);
  }
}

TEST_F(UnicodeFiles, StopEndsReadsAndWrites) {
  const std::string name = Path("stop.bin");
  Write(name, "0123456789");
  std::atomic<bool> stop{false};
  UnicodeIOPtr io;
  const AVIOInterruptCB cb{[](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; },
                           &stop};
  ASSERT_EQ(OpenUnicodeIO(name, AVIO_FLAG_READ, cb, io), 0);
  uint8_t buffer[4];
  EXPECT_EQ(io->read_packet(io->opaque, buffer, 4), 4);
  stop = true;
  EXPECT_EQ(io->read_packet(io->opaque, buffer, 4), AVERROR_EXIT);
  EXPECT_EQ(io->write_packet(io->opaque, buffer, 4), AVERROR_EXIT);
}

// The size query answers the whole 64-bit size, through the library's own
// size call on a context made by the protocol.
TEST_F(UnicodeFiles, SizePastFourGiB) {
  const std::string name = Path("sparse \xff.bin");
  const int64_t size = (int64_t(5) << 30) + 123;
  {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);  // sparse: no space is used
    close(fd);
  }
  UnicodeIOPtr io;
  ASSERT_EQ(OpenUnicodeIO(ToLibraryName(name), AVIO_FLAG_READ, {}, io), 0);
  EXPECT_TRUE(IsUnicodeIO(io.get()));
  EXPECT_EQ(ff::avio_size(io.get()), size);
  EXPECT_EQ(ff::avio_seek(io.get(), size - 1, SEEK_SET), size - 1);
}

TEST_F(UnicodeFiles, OpeningReportsTheReason) {
  UnicodeIOPtr io;
  EXPECT_EQ(OpenUnicodeIO(Path("missing.avi"), AVIO_FLAG_READ, {}, io), AVERROR(ENOENT));
  EXPECT_EQ(OpenUnicodeIO(std::string(LibraryNameBufferSize, 'a'), AVIO_FLAG_READ, {}, io),
            AVERROR(ENAMETOOLONG));
  EXPECT_FALSE(io);

  AVFormatContext* ic = nullptr;
  EXPECT_EQ(OpenMediaInput(&ic, "x:" + std::string(LibraryNameBufferSize, 'a'), nullptr, nullptr),
            AVERROR(ENAMETOOLONG));
  EXPECT_EQ(ic, nullptr);
  ic = ff::avformat_alloc_context();  // a context given in is freed on failure
  EXPECT_EQ(OpenMediaInput(&ic, Path("missing:clip.avi"), nullptr, nullptr), AVERROR(ENOENT));
  EXPECT_EQ(ic, nullptr);
}

// A name given where a file is meant is that file when it exists, even if
// it reads like an address.
TEST_F(UnicodeFiles, ExistingFilesComeBeforeAddresses) {
  const fs::path previous = fs::current_path();
  fs::current_path(Dir);
  Write("tcp:clip.mp4", "x");
  EXPECT_EQ(LocalFileFirst("tcp:clip.mp4"), "./tcp:clip.mp4");
  EXPECT_EQ(LocalFileFirst("tcp:other.mp4"), "tcp:other.mp4");
  EXPECT_EQ(LocalFileFirst("x:clip.mp4"), "x:clip.mp4");  // not read as an address anyway
  EXPECT_FALSE(NeedsUnicodeName("tcp:clip.mp4"));
  EXPECT_TRUE(NeedsUnicodeName(LocalFileFirst("tcp:clip.mp4")));
  fs::current_path(previous);
}

TEST_F(UnicodeFiles, RegisteredWithTheDemuxingLibrary) {
  EXPECT_TRUE(UnicodeProtocolRegistered());
  RegisterUnicodeProtocol();  // a later load adds nothing and keeps it
  EXPECT_TRUE(UnicodeProtocolRegistered());
  Loader().Unload(TLibraryKind::lkAVFormat);
  try {
    RegisterUnicodeProtocol();
    ADD_FAILURE() << "no assertion without the library";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Unit, "Src/UnicodeProtocol");
  }
  ASSERT_TRUE(Loader().Load(TLibraryKind::lkAVFormat)) << Loader().LastError();
}

}  // namespace
