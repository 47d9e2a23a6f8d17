// The player under hostile files: what it refuses to open, damaged headers
// that claim absurd rates, and threads the system refuses. Every case ends
// with a stop that returns at once.
#include "PlayerTestSupport.h"

#include "Media/InputSource.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pivora::test {

namespace {

// A copy of a generated file with a little-endian 32-bit field overwritten,
// the way the fuzzer damages headers.
std::string DamagedCopy(const std::string& source, const std::string& name, size_t offset, uint32_t value) {
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
  const std::string path = FixtureDir() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Milliseconds Stop(true) takes.
long long TimedStop(TFFPlayer& player) {
  const auto t0 = Clock::now();
  player.Stop(true);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

}  // namespace

// A WAV header keeps the sample rate at byte 24 and the byte rate at 28.
TEST_F(PlayerTest, AbsurdRatesInAWavHeaderAreRefusedOrPlayedSafely) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
    bool opens;
    const char* reason;  // the end of LastError when refused
  };
  const char* outOfRange = "is outside the playable range of 1000 to 768000 Hz";
  const Case cases[] = {
      {"1 Hz", 24, 1, false, outOfRange},
      {"below the floor", 24, 999, false, outOfRange},
      {"2^31 - 1 Hz", 24, 0x7FFFFFFF, false, outOfRange},
      {"negative as a signed rate", 24, 0xFFFFFFFF, false, ": Unknown format"},
      {"overflowing byte rate", 28, 0xFFFFFFFF, true, ""},
  };
  const std::string wav = Clip("wav", 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = DamagedCopy(wav, std::string("damaged-rate-") + std::to_string(c.offset) + "-" +
                                                  std::to_string(c.value) + ".wav",
                                         c.offset, c.value);
    TFFPlayer player;
    ASSERT_EQ(player.Open(file, 0), c.opens) << player.LastError();
    if (c.opens) {
      Play(500);
      player.Seek(1000000);
      Play(300);
    } else {
      const std::string error = player.LastError();
      ASSERT_GE(error.size(), std::strlen(c.reason)) << error;
      EXPECT_EQ(error.substr(error.size() - std::strlen(c.reason)), c.reason) << error;
    }
    EXPECT_LT(TimedStop(player), TFFPlayer::StopWaitMs);
    EXPECT_FALSE(player.Playing());
  }
}

// Only the named file is read: lists that pull in other files or addresses
// and entries that could block are refused at once.
TEST_F(PlayerTest, OnlyTheFileItselfIsOpened) {
  const std::string dir = Scratch("limits");
  const std::string clip = Clip("mp4", 1.0);
  const std::string pipe = dir + "/pipe.mp4";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  WriteText(dir + "/concat.mp4", "ffconcat version 1.0\nfile '" + clip + "'\n");
  WriteText(dir + "/concat-pipe.mp4", "ffconcat version 1.0\nfile '" + pipe + "'\n");
  WriteText(dir + "/hls.mp4",
            "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
  WriteText(dir + "/hls-local.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip + "\n#EXT-X-ENDLIST\n");
  const std::pair<const char*, std::string> cases[] = {
      {"concat.mp4", ""},
      {"concat-pipe.mp4", ""},
      {"hls.mp4", ""},
      {"hls-local.mp4", ""},
      {"pipe.mp4", ": a named pipe is not a regular file"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    TFFPlayer player;
    EXPECT_FALSE(player.Open(dir + "/" + name, 0));
    EXPECT_FALSE(player.Playing());
    EXPECT_FALSE(player.LastError().empty());
    if (!reason.empty()) EXPECT_EQ(player.LastError(), dir + "/" + name + reason);
  }
}

// An entry that is not a regular file is refused before anything reads it:
// a named pipe without a writer would otherwise hold the caller (or the
// demux thread) forever. Both ways of opening answer at once, with the
// reason every component gives for that entry.
TEST_F(PlayerTest, ANamedPipeOrAFolderIsRefusedAtOnceWithTheSharedReason) {
  const std::string dir = Scratch("not-regular");
  const std::string pipe = dir + "/pipe.mp4";
  const std::string folder = dir + "/folder.mp4";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << std::strerror(errno);
  std::filesystem::create_directory(folder);
  bool opened = true, answered = false;
  P->OnOpened = [&](TCustomPlayer*, bool ok) {
    opened = ok;
    answered = true;
  };
  for (const std::string& entry : {pipe, folder}) {
    SCOPED_TRACE(entry);
    std::string shared;
    ResolveInput(entry, shared);
    ASSERT_FALSE(shared.empty());

    auto t0 = Clock::now();
    EXPECT_FALSE(P->Open(entry, 0));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(P->LastError(), shared);
    EXPECT_FALSE(P->Playing());

    opened = true;
    answered = false;
    t0 = Clock::now();
    ASSERT_TRUE(P->BeginOpen(entry, 0)) << P->LastError();
    ASSERT_TRUE(WaitFor([&] { return answered; }, 5000));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(opened);
    EXPECT_EQ(P->LastError(), shared);
    EXPECT_FALSE(P->Playing());
    EXPECT_FALSE(P->Opening());
  }
  // The refusals leave the player able to play the next file.
  ASSERT_TRUE(P->Open(Clip("mp4", 1.0), 0)) << P->LastError();
  P->Stop(true);
}

// What the system refuses during an open becomes the reason of a failed
// open, for each of the threads an open starts (event loop, demux, video
// decode); nothing is thrown, and the next open works.
TEST_F(PlayerTest, AThreadTheSystemRefusesFailsTheOpenWithItsReason) {
  const std::string clip = Clip("mp4", 1.0);
  for (int skip : {0, 1, 2}) {
    SCOPED_TRACE(skip);
    TFFPlayer::FailThreadStartForTests(skip);
    bool opened = true;
    EXPECT_NO_THROW(opened = P->Open(clip, 0));
    TFFPlayer::FailThreadStartForTests(-1);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(P->Playing());
    EXPECT_EQ(P->LastError(), "SDL_CreateThread() failed.");
    ASSERT_TRUE(P->Open(clip, 0)) << P->LastError();
    Play(100);
    P->Stop(true);
  }
}

// A playback whose thread does not end (here a hook that holds the video
// decode thread) cannot hold Stop(true) up for longer than its bound: it
// returns with the reason, and the player finishes the stop later.
TEST_F(PlayerTest, StopReturnsWithinItsBoundAndSaysWhenThePlaybackDidNotEnd) {
  std::atomic<bool> hold{false}, held{false};
  P->OnHook = [&](TCustomPlayer*, QImage&, int64_t) {
    if (!hold.load()) return;
    held.store(true);
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  P->SetHook(true);
  ASSERT_TRUE(P->Open(Clip("mp4", 3.0), 0)) << P->LastError();
  hold.store(true);
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  const long long took = TimedStop(*P);
  EXPECT_GE(took, TFFPlayer::StopWaitMs - 100);
  EXPECT_LT(took, TFFPlayer::StopWaitMs + 1000);
  EXPECT_NE(P->LastError().find("the player did not stop within 2 s"), std::string::npos) << P->LastError();
  hold.store(false);
  // Released, the playback ends; the next stop (or open) joins it.
  EXPECT_LT(TimedStop(*P), 1000);
  EXPECT_FALSE(P->Playing());
  ASSERT_TRUE(P->Open(Clip("mp4", 1.0), 0)) << P->LastError();
  P->Stop(true);
}

}  // namespace pivora::test
