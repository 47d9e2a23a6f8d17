// What the player draws: SDL's dummy video driver saves every presented
// picture as a bitmap in the working folder.
#include "PlayerTestSupport.h"

#include "Player/DisplayGeometry.h"

#include <QDir>
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace pivora::test {

namespace {

// Runs play() in a scratch folder with frame saving on; returns the last
// saved picture.
QImage LastDrawnPicture(const std::string& name, const std::function<void()>& play) {
  const std::string dir = PlayerTest::Scratch(name);
  char previous[4096];
  if (!getcwd(previous, sizeof previous)) return {};
  if (chdir(dir.c_str()) != 0) return {};
  setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
  play();
  unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
  if (chdir(previous) != 0) return {};
  const QStringList frames = QDir(QString::fromStdString(dir)).entryList({"*.bmp"}, QDir::Files, QDir::Name);
  if (frames.isEmpty()) return {};
  return QImage(QString::fromStdString(dir) + "/" + frames.back()).convertToFormat(QImage::Format_RGB888);
}

bool Near(QRgb c, int r, int g, int b, int tolerance = 50) {
  return std::abs(qRed(c) - r) <= tolerance && std::abs(qGreen(c) - g) <= tolerance &&
         std::abs(qBlue(c) - b) <= tolerance;
}

std::string VideoClip() { return PlayerTest::Clip("mp4", 3); }

}  // namespace

TEST_F(PlayerTest, ThePictureIsCentredWithBlackBorders) {
  AreaW = 340;
  AreaH = 250;
  const QImage shown = LastDrawnPicture("centred", [&] {
    ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
    Play(500);
    P->Stop(true);
  });
  ASSERT_FALSE(shown.isNull()) << "nothing was drawn";
  ASSERT_EQ(shown.size(), QSize(340, 250));
  // A 4:3 picture in a 340 x 250 area: 332 wide at x = 4, bars left and right.
  for (int y : {5, 125, 245}) {
    EXPECT_TRUE(Near(shown.pixel(1, y), 0, 0, 0, 10)) << y;
    EXPECT_TRUE(Near(shown.pixel(338, y), 0, 0, 0, 10)) << y;
  }
  EXPECT_TRUE(Near(shown.pixel(20, 12), 255, 0, 0)) << "the red marker, top-left";
  EXPECT_TRUE(Near(shown.pixel(20, 236), 0, 0, 255)) << "the blue marker, bottom-left";
}

TEST_F(PlayerTest, AHookThatPaintsChangesWhatIsShown) {
  AreaW = 320;
  AreaH = 240;
  P->SetHook(true);
  P->OnHook = [](TCustomPlayer*, QImage& bitmap, int64_t) { bitmap.fill(QColor(0, 200, 0)); };
  const QImage shown = LastDrawnPicture("hook", [&] {
    ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
    Play(400);
    P->Stop(true);
  });
  ASSERT_FALSE(shown.isNull());
  EXPECT_TRUE(Near(shown.pixel(20, 12), 0, 200, 0, 30));
  EXPECT_TRUE(Near(shown.pixel(160, 120), 0, 200, 0, 30));
}

TEST_F(PlayerTest, AHookThatThrowsShowsTheUndrawnPictureAndLogs) {
  AreaW = 320;
  AreaH = 240;
  std::vector<std::string> logs;
  std::mutex logLock;
  std::atomic<bool> offMain{false};
  P->SetHook(true);
  P->OnHook = [](TCustomPlayer*, QImage& bitmap, int64_t) {
    bitmap.fill(Qt::green);
    throw std::runtime_error("brush broke");
  };
  P->OnLog = [&](TCustomPlayer*, TLogType, const std::string& msg) {
    std::lock_guard<std::mutex> lock(logLock);
    logs.push_back(msg);
    if (!IsMainThread()) offMain.store(true);
  };
  const QImage shown = LastDrawnPicture("hookthrows", [&] {
    ASSERT_TRUE(P->Open(VideoClip(), 0)) << P->LastError();
    Play(400);
    P->Stop(true);
  });
  ASSERT_FALSE(shown.isNull());
  EXPECT_TRUE(Near(shown.pixel(20, 12), 255, 0, 0)) << "the picture as decoded";
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(logLock);
    return std::find(logs.begin(), logs.end(), "Error occurs OnHook: brush broke") != logs.end();
  }));
  // The decode thread hands the line over like every other one.
  EXPECT_FALSE(offMain.load());
}

// An AVI whose video codec tag names no decoder: its sound plays and the
// area stays black (no waveform: the file does have pictures).
TEST_F(PlayerTest, AVideoThatCannotBeDecodedShowsBlackAndPlaysTheSound) {
  AreaW = 340;
  AreaH = 250;
  const std::string source = Clip("avi", 2);
  std::ifstream in(source, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The tag is in the stream header and in the picture format of the header.
  for (size_t at = bytes.find("FMP4"); at != std::string::npos && at < 4096; at = bytes.find("FMP4", at))
    bytes.replace(at, 4, "QQQQ");
  const std::string file = FixtureDir() + "/undecodable-video.avi";
  std::ofstream(file, std::ios::binary) << bytes;
  const QImage shown = LastDrawnPicture("undecodable", [&] {
    ASSERT_TRUE(P->Open(file, 0)) << P->LastError();
    Play(600);
    P->Stop(true);
  });
  ASSERT_FALSE(shown.isNull()) << "nothing was drawn";
  ASSERT_EQ(shown.size(), QSize(340, 250));
  for (int y = 0; y < shown.height(); y += 5)
    for (int x = 0; x < shown.width(); x += 5) ASSERT_TRUE(Near(shown.pixel(x, y), 0, 0, 0, 5)) << x << "," << y;
  EXPECT_GT(LastPosition(), 200000) << "the sound played";
  EXPECT_GT(P->Stats().AudioCallbacks, 0);
}

TEST_F(PlayerTest, AnAudioOnlyFileDrawsAWhiteWaveformOnBlack) {
  AreaW = 340;
  AreaH = 250;
  const QImage shown = LastDrawnPicture("waveform", [&] {
    ASSERT_TRUE(P->Open(Clip("wav", 2), 0)) << P->LastError();
    EXPECT_EQ(FrameW, -1);
    Play(600);
    P->Stop(true);
  });
  ASSERT_FALSE(shown.isNull()) << "nothing was drawn";
  ASSERT_EQ(shown.size(), QSize(340, 250));
  int white = 0, black = 0, other = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb c = shown.pixel(x, y);
      if (Near(c, 255, 255, 255, 5))
        ++white;
      else if (Near(c, 0, 0, 0, 5))
        ++black;
      else
        ++other;
    }
  EXPECT_EQ(other, 0) << "only white on black";
  EXPECT_GT(white, 340 * 2) << "a waveform, not a blank area";
  EXPECT_GT(black, white);
  // Two channels, two bands, a white line between them.
  for (int x = 0; x < 340; x += 17) EXPECT_TRUE(Near(shown.pixel(x, 125), 255, 255, 255, 5)) << x;
}

// A clip flagged to be shown turned is drawn turned, then in the style the
// main window chose, fitted with black bars; ignoring the flag draws it as
// stored. The stored corners' colour blocks must land where the transform
// takes them.
TEST_F(PlayerTest, DrawsTheClipTurnedByItsFlagAndThenInTheStyle) {
  const TPictureTransform cw = TPictureTransform::Make(1, false), mirror = TPictureTransform::Make(0, true);
  struct Case {
    const char* name;
    TPictureTransform flag, style;
    bool ignore;
  } cases[] = {
      {"flag_cw", cw, {}, false},
      {"flag_cw_style_ccw", cw, TPictureTransform::Make(3, false), false},
      {"flag_none_style_mirror", {}, mirror, false},
      {"flag_mirror_cw", TPictureTransform::Make(1, true), {}, false},
      {"flag_cw_ignored", cw, mirror, true},
  };
  AreaW = 340;
  AreaH = 250;
  // Block centres of the stored 320 x 240 picture and their colours.
  const struct {
    int x, y, r, g, b;
  } blocks[] = {{20, 15, 255, 0, 0}, {20, 225, 0, 0, 255}, {260, 15, 0, 255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec;
    spec.seconds = 1;
    if (!c.flag.IsIdentity()) spec.displayMatrix = DisplayMatrix(c.flag.Turns, c.flag.Mirror);
    P->SetStyle(c.style);
    P->SetIgnoreDisplayRotation(c.ignore);
    const QImage shown = LastDrawnPicture(c.name, [&] {
      ASSERT_TRUE(P->Open(Fixture(spec), 0)) << P->LastError();
      Play(400);
      P->Stop(true);
    });
    ASSERT_EQ(shown.size(), QSize(340, 250)) << "nothing was drawn";
    const TPictureTransform t = (c.ignore ? TPictureTransform() : c.flag).Then(c.style);
    const int w = t.SwapsSize() ? 240 : 320, h = t.SwapsSize() ? 320 : 240;
    const TDisplayRect r = FitPicture(0, 340, 250, w, h, 0, 0);
    EXPECT_TRUE(Near(shown.pixel(r.X / 2, 125), 0, 0, 0, 10)) << "bar left";
    EXPECT_TRUE(Near(shown.pixel(r.X + r.W + (340 - r.X - r.W) / 2, 125), 0, 0, 0, 10)) << "bar right";
    for (const auto& b : blocks) {
      int x, y;
      t.MapPoint(320, 240, b.x, b.y, x, y);
      const int px = r.X + x * r.W / w, py = r.Y + y * r.H / h;
      EXPECT_TRUE(Near(shown.pixel(px, py), b.r, b.g, b.b)) << b.x << "," << b.y << " at " << px << "," << py;
    }
  }
}

}  // namespace pivora::test
