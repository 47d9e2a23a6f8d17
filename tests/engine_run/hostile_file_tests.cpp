// Damaged files and hostile folders: outputs are only ever whole files
// under their own name, inputs are only ever the named regular file, and
// damaged headers end in a conversion or a clear refusal, never a crash.
// The damaged inputs are generated clips with one deterministic change, as
// the fuzzing script (scripts/fuzz-convert.py) found them.
#include "EngineJob.h"
#include "Media/InputSource.h"
#include "Media/OutputTarget.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace pivora;
using namespace pivora::test;

namespace {

namespace fs = std::filesystem;

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

std::string Folder(const std::string& name) {
  const std::string dir = FixtureDir() + "/hostile-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<char> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void Store(const std::string& path, const std::vector<char>& data) {
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run of the window's job that either makes a file that plays or fails
// with a message and leaves nothing in the folder.
void ExpectPlayableOrNothing(const std::string& input, const std::string& dir, const std::string& what) {
  const std::string out = dir + "/out.mp4";
  TJobEvents ev;
  auto e = ConfigureJob(input, out, TJobSettings{}, ev);
  e->StartConversion(false);
  if (e->RunResult().HasError) {
    EXPECT_FALSE(e->RunResult().ErrorMessage.empty()) << what;
    EXPECT_TRUE(Entries(dir).empty()) << what << ": " << e->RunResult().ErrorMessage;
  } else {
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.mp4"}) << what;
    EXPECT_FALSE(Inspect(out).streams.empty()) << what;
  }
}

}  // namespace

// While the run is under way only the hidden temporary file exists; the
// final name appears, whole, when the run has ended.
TEST_F(HostileFiles, OutputIsWrittenUnderATemporaryNameAndRenamedWhenDone) {
  const std::string dir = Folder("temporary");
  const std::string out = dir + "/clip.mp4";
  TJobEvents ev;
  auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, TJobSettings{}, ev);
  EXPECT_EQ(TemporaryOutputName(out), dir + "/.clip.mp4.part");
  bool seenDuringRun = false, finalDuringRun = true;
  e->SetProgressInterval(0);
  e->SetOnProgress([&](TCustomFFmpeg*, int frame, int, int, float, float, int64_t, int) {
    if (frame < 10 || seenDuringRun) return;
    seenDuringRun = fs::exists(dir + "/.clip.mp4.part");
    finalDuringRun = fs::exists(out);
  });
  e->StartConversion(false);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_TRUE(seenDuringRun);
  EXPECT_FALSE(finalDuringRun);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"clip.mp4"});
  EXPECT_NEAR(StreamOf(out, "video").duration, 2.0, 0.1);
}

// A planted link under the final name is replaced, never written through;
// a leftover temporary file is never taken over; an output that never ran
// leaves nothing.
TEST_F(HostileFiles, OutputsNeverGoThroughLinksOrLeftovers) {
  const std::string dir = Folder("links");
  const std::string victim = dir + "/victim.mp4";
  fs::create_directories(dir + "/out");
  fs::create_symlink("../victim.mp4", dir + "/out/clip.mp4");
  TJobEvents ev;
  auto e = RunJob(Fixture(FourThreeClipSpec()), dir + "/out/clip.mp4", TJobSettings{}, ev);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_FALSE(fs::is_symlink(dir + "/out/clip.mp4"));
  EXPECT_NEAR(StreamOf(dir + "/out/clip.mp4", "video").duration, 2.0, 0.1);

  std::ofstream(dir + "/out/.left.mp4.part") << "from a killed run";
  TCustomFFmpeg taken;
  taken.PrepareEngine();
  ASSERT_TRUE(taken.AddInputFile(Fixture(FourThreeClipSpec())));
  taken.SetOption("vcodec", "mpeg4");
  EXPECT_EQ(taken.AddOutputFile(dir + "/out/left.mp4"), -1);
  EXPECT_EQ(taken.LastError(), "Could not open '" + dir + "/out/left.mp4'");
  EXPECT_EQ(Bytes(dir + "/out/.left.mp4.part").size(), std::strlen("from a killed run"));

  TCustomFFmpeg abandoned;
  abandoned.PrepareEngine();
  ASSERT_TRUE(abandoned.AddInputFile(Fixture(FourThreeClipSpec())));
  abandoned.SetOption("vcodec", "mpeg4");
  ASSERT_EQ(abandoned.AddOutputFile(dir + "/out/never.mp4"), 1);
  EXPECT_TRUE(fs::exists(dir + "/out/.never.mp4.part"));
  abandoned.ReleaseFiles();
  EXPECT_EQ(Entries(dir + "/out"), (std::vector<std::string>{".left.mp4.part", "clip.mp4"}));
}

// A write the file system refuses fails the run with the system's own
// reason and leaves nothing. A file size limit stands in for a full disk
// (which says "No space left on device" the same way).
TEST_F(HostileFiles, AFailedWriteReportsTheSystemsReason) {
  const std::string dir = Folder("write-error");
  const std::string input = Fixture(FourThreeClipSpec());
  TJobEvents ev;
  auto e = ConfigureJob(input, dir + "/out.mp4", TJobSettings{}, ev);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const sighandler_t previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 20000;
  setrlimit(RLIMIT_FSIZE, &small);
  e->StartConversion(false);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(e->RunResult().HasError);
  EXPECT_EQ(e->RunResult().ErrorMessage,
            "Could not write the output file in '" + dir + "/': " + std::strerror(EFBIG));
  EXPECT_TRUE(Entries(dir).empty());
}

// An output folder moved or removed while the run writes into it: the run
// fails naming the folder, and nothing is left where the folder went (the
// temporary file, and the empty file that reserved the final name).
TEST_F(HostileFiles, AnOutputFolderMovedAwayDuringTheRunKeepsNothing) {
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    const std::string dir = Folder(removed ? "removed" : "moved");
    const std::string moved = dir + "-elsewhere";
    fs::remove_all(moved);
    const std::string out = dir + "/clip.mp4";
    std::ofstream(out).close();  // the name reserved, as the converter does
    TJobEvents ev;
    auto e = ConfigureJob(Fixture(FourThreeClipSpec()), out, TJobSettings{}, ev);
    e->SetProgressInterval(0);
    bool gone = false;
    e->SetOnProgress([&](TCustomFFmpeg*, int frame, int, int, float, float, int64_t, int) {
      if (frame < 10 || gone) return;
      gone = true;
      if (removed)
        fs::remove_all(dir);
      else
        fs::rename(dir, moved);
    });
    e->StartConversion(false);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(e->RunResult().HasError);
    EXPECT_EQ(e->RunResult().ErrorMessage, "Could not finish the output file in '" + dir +
                                               "/': the folder was moved or removed during the conversion");
    EXPECT_FALSE(fs::exists(dir));
    if (!removed) EXPECT_TRUE(Entries(moved).empty());
    fs::remove_all(moved);
  }
}

// Named pipes, folders, devices and sockets are refused before anything
// reads them (a pipe without a writer would block for ever).
TEST_F(HostileFiles, EntriesThatAreNotRegularFilesAreRefused) {
  const std::string dir = Folder("special");
  ASSERT_EQ(mkfifo((dir + "/pipe.avi").c_str(), 0600), 0);
  fs::create_directories(dir + "/folder.avi");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir + "/socket.avi";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string Path;
    const char* Kind;
  } cases[] = {{dir + "/pipe.avi", "a named pipe"},
               {dir + "/folder.avi", "a folder"},
               {dir + "/socket.avi", "a socket"},
               {"/dev/zero", "a device"}};
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    TCustomFFmpeg e;
    e.PrepareEngine();
    EXPECT_FALSE(e.AddInputFile(c.Path)) << c.Path;
    EXPECT_EQ(e.LastError(), c.Path + ": " + c.Kind + " is not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  close(sock);
}

// A local name is that file alone: a name that looks like an address is
// the file of that name, and a list inside it opens nothing else. Names of
// the pass-through protocols stay addresses, limited to their protocol.
TEST_F(HostileFiles, LocalNamesOpenOnlyThemselves) {
  const std::string dir = Folder("names");
  const std::string clip = Fixture(FourThreeClipSpec());
  fs::copy_file(clip, dir + "/file:clip.mp4");
  const std::string cwd = fs::current_path().string();
  fs::current_path(dir);
  TCustomFFmpeg literal;
  literal.PrepareEngine();
  EXPECT_TRUE(literal.AddInputFile("file:clip.mp4")) << literal.LastError();  // no "clip.mp4" here
  fs::current_path(cwd);

  fs::copy_file(clip, dir + "/other.mp4");
  const std::string lists[] = {
      "ffconcat version 1.0\nfile 'other.mp4'\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nother.mp4\n#EXT-X-ENDLIST\n",
  };
  for (const std::string& text : lists) {
    std::ofstream(dir + "/list.avi") << text;
    TCustomFFmpeg e;
    e.PrepareEngine();
    const bool opened = e.AddInputFile(dir + "/list.avi");
    // Either refused, or opened with nothing read from the other file.
    if (opened) EXPECT_EQ(e.InputFile(0).Context->nb_streams, 0u) << text;
  }

  std::string error;
  const TInputSource pipe = ResolveInput("pipe:0", error);
  EXPECT_FALSE(pipe.Local);
  EXPECT_EQ(pipe.LibraryName, "pipe:0");
  EXPECT_EQ(pipe.Protocols, "pipe");
  const TInputSource web = ResolveInput("http://127.0.0.1:9/a.avi", error);
  EXPECT_EQ(web.Protocols, "http,tcp");
  const TInputSource local = ResolveInput("gopherish:x.avi", error);
  EXPECT_TRUE(local.Local);
  EXPECT_EQ(local.LibraryName, "file:gopherish:x.avi");
}

// Header fields damaged as the fuzzing script found them, each one field
// of a generated clip: the conversion makes a file that plays, or fails
// with a message and leaves nothing. (Under the sanitizer build these are
// the crashes they once were: a read past the audio planes, an overflow.)
TEST_F(HostileFiles, DamagedHeadersConvertOrAreRefusedCleanly) {
  struct TDamage {
    const char* Kind;
    std::string Marker;  // bytes found in the clip
    size_t Offset;       // from the marker's start to the field
    std::string Value;   // bytes written there
    const char* What;
  };
  // Matroska's audio Channels element: id 0x9F, one byte of size, the count
  // (the Matroska fixtures carry six channels). Any other count would be
  // found only by chance in the compressed pictures, and damage those.
  const std::string channels("\x9F\x81\x06", 3);
  auto count = [](int n) { return std::string(1, char(n)); };
  const TDamage cases[] = {
      {"mkv", channels, 2, count(9), "9 channels"},
      {"mkv", channels, 2, count(12), "12 channels"},
      {"mkv", channels, 2, count(16), "16 channels"},
      {"mkv", channels, 2, count(64), "64 channels"},
      {"mkv", channels, 2, count(255), "255 channels"},
      // The picture height in AVI's stream format (BITMAPINFOHEADER).
      {"avi", "strf", 16, std::string("\x30\x00\x00\x67", 4), "height 1728053296"},
      {"avi", "strf", 12, std::string("\xff\xff\xff\x7f", 4), "width 2147483647"},
  };
  for (const TDamage& c : cases) {
    FixtureSpec spec = FourThreeClipSpec();
    spec.kind = c.Kind;
    spec.seconds = 1.0;
    std::vector<char> data = Bytes(Fixture(spec));
    const auto at = std::search(data.begin(), data.end(), c.Marker.begin(), c.Marker.end());
    ASSERT_NE(at, data.end()) << c.What;
    std::copy(c.Value.begin(), c.Value.end(), at + std::ptrdiff_t(c.Offset));
    const std::string dir = Folder(std::string(c.Kind) + "-" + std::to_string(&c - cases));
    const std::string input = dir + "-input." + c.Kind;
    Store(input, data);
    ExpectPlayableOrNothing(input, dir, c.What);
  }
}

// A WAV header that claims 1 Hz would stretch every sample 44100-fold: it
// is refused at once with the reason, and nothing is left.
TEST_F(HostileFiles, AbsurdSampleRatesAreRefused) {
  FixtureSpec spec;
  spec.kind = "wav";
  spec.seconds = 2.0;
  spec.video = false;
  std::vector<char> wav = Bytes(Fixture(spec));
  ASSERT_GT(wav.size(), 44u);
  const uint32_t one = 1;
  std::memcpy(&wav[24], &one, 4);  // sample rate, little-endian
  const std::string dir = Folder("rate");
  Store(dir + "/../one-hertz.wav", wav);
  const auto started = std::chrono::steady_clock::now();
  TJobEvents ev;
  auto e = ConfigureJob(dir + "/../one-hertz.wav", dir + "/out.mp4", TJobSettings{}, ev);
  e->StartConversion(false);
  EXPECT_TRUE(e->RunResult().HasError);
  EXPECT_EQ(e->RunResult().ErrorMessage,
            "Audio sample rate 1 Hz is below the lowest supported rate of 1000 Hz");
  EXPECT_TRUE(Entries(dir).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A run that wrote no picture for an input with video (here one whose
// start lies at its very end), or nothing at all, fails with a message
// instead of leaving a file that does not play.
TEST_F(HostileFiles, ARunWithoutAPictureFails) {
  const struct {
    int64_t StartMs;
    std::vector<std::pair<std::string, std::string>> Options;
  } cases[] = {{2000, {}}, {0, {{"vframes", "0"}}}};
  for (const auto& c : cases) {
    const std::string dir = Folder("no-picture-" + std::to_string(&c - cases));
    TJobEvents ev;
    TJobSettings s;
    s.StartMs = c.StartMs;
    s.Options = c.Options;
    auto e = RunJob(Fixture(FourThreeClipSpec()), dir + "/out.mp4", s, ev);
    EXPECT_TRUE(e->RunResult().HasError);
    EXPECT_EQ(e->RunResult().ErrorMessage,
              "No video frame of the input could be decoded: the output would hold no picture");
    EXPECT_TRUE(Entries(dir).empty());
  }
}

// Header fields set to absurd values, one field of a generated clip each,
// as the fuzzing script found them: the run either makes a file that plays
// and lasts no longer than the clip, or refuses with the reason and leaves
// nothing. Never hours of copied pictures.
TEST_F(HostileFiles, AbsurdTimingAndSizesGiveABoundedFileOrARefusal) {
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const struct {
    const char* Kind;
    const char* Marker;  // bytes found in the clip (the first occurrence)
    size_t Offset;       // from the marker's start to the field
    std::string Value;
    const char* What;
    const char* Refusal;  // part of the message, or null: the run converts
  } cases[] = {
      // AVI's video stream header (strh of "vids"): rate and scale.
      {"avi", "vids", 24, le32(0xFFFFFFFF), "4294967295 frames per second", nullptr},
      {"avi", "vids", 20, le32(0xFFFF), "a picture every 2621 s", "counts its time in steps of 13107/5 s"},
      {"avi", "vids", 20, le32(0xFFFFFFFF), "a picture every 5.4 years", "counts its time in steps of"},
      // AVI's audio stream header (strh of "auds"): sample size, rate, scale.
      {"avi", "auds", 44, le32(65535), "sample size 65535", nullptr},
      {"avi", "auds", 44, le32(65536), "sample size 65536", nullptr},
      {"avi", "auds", 24, le32(65536), "audio rate 65536", nullptr},
      {"avi", "auds", 20, le32(65535), "audio scale 65535", nullptr},
      // WAV's byte rate, which overflows when taken as bits.
      {"wav", "fmt ", 16, le32(0xFFFFFFFF), "4294967295 bytes per second", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    FixtureSpec spec = FourThreeClipSpec();
    spec.kind = c.Kind;
    spec.seconds = 1.0;
    spec.video = spec.kind != "wav";
    std::vector<char> data = Bytes(Fixture(spec));
    const std::string marker = c.Marker;
    const auto at = std::search(data.begin(), data.end(), marker.begin(), marker.end());
    ASSERT_NE(at, data.end());
    std::copy(c.Value.begin(), c.Value.end(), at + std::ptrdiff_t(c.Offset));
    const std::string dir = Folder(std::string("absurd-") + std::to_string(&c - cases));
    const std::string input = dir + "-input." + c.Kind;
    Store(input, data);

    if (c.Refusal) {
      TCustomFFmpeg refused;
      refused.PrepareEngine();
      EXPECT_FALSE(refused.AddInputFile(input));
      EXPECT_NE(refused.LastError().find(c.Refusal), std::string::npos) << refused.LastError();
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    TJobEvents ev;
    auto e = RunJob(input, dir + "/out.mp4", TJobSettings{}, ev);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    ASSERT_EQ(Entries(dir), std::vector<std::string>{"out.mp4"});
    const MediaInfo info = Inspect(dir + "/out.mp4");
    EXPECT_FALSE(info.streams.empty());
    EXPECT_LT(info.duration, 1.5);
    for (const auto& s : info.streams) {
      EXPECT_GT(s.frames, 0) << s.type;
      EXPECT_LT(s.duration, 1.5) << s.type;
    }
  }
}

// A jump in a clip's time stamps (here its last clusters moved later) is
// kept as a gap, not filled with copies of the picture before it; a jump
// that would make the output last far longer than the input fails the run
// with the reason and leaves nothing.
TEST_F(HostileFiles, GapsInTheTimeLineAreNotFilledWithHoursOfCopies) {
  FixtureSpec spec = FourThreeClipSpec();
  spec.kind = "mkv";
  spec.seconds = 4.0;
  const std::vector<char> clip = Bytes(Fixture(spec));
  // Matroska clusters: the Cluster id, the CRC-32 element, then the
  // cluster's time (id 0xE7, a two-byte size mark 0x82, milliseconds).
  const std::string cluster("\x1F\x43\xB6\x75", 4), time("\xE7\x82", 2);
  std::vector<size_t> times;
  for (auto at = clip.begin(); (at = std::search(at, clip.end(), cluster.begin(), cluster.end())) != clip.end(); ++at) {
    const auto t = std::search(at, std::min(at + 24, clip.end()), time.begin(), time.end());
    if (t != std::min(at + 24, clip.end())) times.push_back(size_t(t - clip.begin()) + 2);
  }
  ASSERT_GE(times.size(), 3u);
  const struct {
    int ShiftMs;
    bool Converts;
  } cases[] = {{8000, true}, {30000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ShiftMs);
    std::vector<char> data = clip;
    // Every cluster after the first two starts ShiftMs later.
    for (size_t i = 2; i < times.size(); ++i) {
      const size_t at = times[i];
      const int ms = ((uint8_t(data[at]) << 8) | uint8_t(data[at + 1])) + c.ShiftMs;
      ASSERT_LT(ms, 65536);
      data[at] = char(ms >> 8);
      data[at + 1] = char(ms & 0xFF);
    }
    const std::string dir = Folder("gap-" + std::to_string(c.ShiftMs));
    const std::string input = dir + "-input.mkv";
    Store(input, data);
    TJobEvents ev;
    auto e = RunJob(input, dir + "/out.mp4", TJobSettings{}, ev);
    if (!c.Converts) {
      EXPECT_TRUE(e->RunResult().HasError);
      EXPECT_NE(e->RunResult().ErrorMessage.find("far longer than the input's 4 s"), std::string::npos)
          << e->RunResult().ErrorMessage;
      EXPECT_TRUE(Entries(dir).empty());
      continue;
    }
    ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
    const MediaInfo::Stream video = StreamOf(dir + "/out.mp4", "video");
    // The clip's 100 pictures, and no copies for the gap (which would be
    // another 200).
    EXPECT_LE(video.frames, 100 + 3);
    EXPECT_NEAR(video.duration, 4.0 + c.ShiftMs / 1000.0, 0.5);
  }
}
