// What the sound device receives: SDL's disk driver writes it to a file.
#include "PlayerTestSupport.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace pivora::test {

namespace {

// Plays the clip for ms with the disk driver and returns the samples written.
std::vector<int16_t> PlayToDisk(TFFPlayer& player, const std::string& clip, int ms,
                                const std::string& file, std::vector<TPositionSeen>* positions = nullptr) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  std::vector<TPositionSeen> seen;
  player.OnPosition = [&](TCustomPlayer*, int64_t pts) { seen.push_back({pts, Clock::now(), true}); };
  EXPECT_TRUE(player.Open(clip, 0)) << player.LastError();
  PlayerTest::WaitFor([] { return false; }, ms);
  player.Stop(true);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (positions) *positions = seen;
  QFile f(QString::fromStdString(file));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  std::vector<int16_t> samples(size_t(bytes.size()) / 2);
  std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
  return samples;
}

int Peak(const std::vector<int16_t>& s) {
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(int(v)));
  return peak;
}

std::string ToneClip() { return PlayerTest::Clip("wav", 3); }

}  // namespace

TEST_F(PlayerTest, MuteWritesSilenceWhileThePositionMovesOn) {
  const std::string dir = Scratch("mute");
  P->SetMute(true);
  std::vector<TPositionSeen> positions;
  const auto samples = PlayToDisk(*P, ToneClip(), 800, dir + "/mute.raw", &positions);
  ASSERT_GT(samples.size(), 44100u / 2) << "the device was fed";
  EXPECT_EQ(Peak(samples), 0);
  ASSERT_GE(positions.size(), 2u);
  EXPECT_GT(positions.back().Pts, positions.front().Pts);
}

TEST_F(PlayerTest, VolumeScalesTheSound) {
  const std::string dir = Scratch("volume");
  const std::string clip = ToneClip();
  const int full = Peak(PlayToDisk(*P, clip, 600, dir + "/128.raw"));
  ASSERT_GT(full, 1000) << "the tone is audible at the default volume";
  struct Case {
    int volume;
    double ratio;
  };
  for (const Case& c : {Case{32, 0.25}, Case{0, 0.0}, Case{64, 0.5}}) {
    SCOPED_TRACE(c.volume);
    P->SetAudioVolume(c.volume);
    const int peak = Peak(PlayToDisk(*P, clip, 600, dir + "/v.raw"));
    EXPECT_NEAR(double(peak) / full, c.ratio, 0.02);
  }
  // Above SDL's maximum the stored volume amplifies (up to the clipping).
  P->SetAudioVolume(192);
  const int loud = Peak(PlayToDisk(*P, clip, 600, dir + "/192.raw"));
  EXPECT_NEAR(double(loud), std::min(32767.0, full * 1.5), full * 0.03);
}

// Where the system's sound library is asked for a device (here, most often
// a machine without a sound card), its complaints stay off the terminal.
TEST_F(PlayerTest, TheSoundLibraryKeepsOffTheTerminal) {
  const std::string err = Scratch("stderr") + "/stderr.txt";
  fflush(stderr);
  const int saved = dup(2);
  FILE* capture = std::fopen(err.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), 2);
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  const bool opened = P->Open(Clip("mp4", 1.0), 0);
  Play(200);
  P->Stop(true);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);
  QFile f(QString::fromStdString(err));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray written = f.readAll();
  EXPECT_FALSE(written.contains("ALSA lib")) << written.toStdString();
  EXPECT_TRUE(opened) << P->LastError();  // without a device: pictures only
}

}  // namespace pivora::test
