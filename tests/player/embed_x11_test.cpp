// The player draws into a Qt panel through X11: run under a virtual X
// display (xvfb-run) with the "xcb" platform.
#include "Common/Support.h"
#include "Player/FFPlayer.h"

#include "Fixtures.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace pivora::test {

namespace {

std::mutex MessagesLock;
QStringList Messages;

void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> lock(MessagesLock);
  Messages << text;
}

// A panel SDL may draw on: a native window Qt does not paint.
class TPanel : public QWidget {
 public:
  explicit TPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  QPaintEngine* paintEngine() const override { return nullptr; }
};

void Serve(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TEST(PlayerX11, VideoAppearsInsideAQtPanelAndClosingRaisesNoXError) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  TFFPlayer player;
  ASSERT_TRUE(player.LibrariesLoaded() || player.LoadLibraries(AppFolder() + "Dll/")) << player.LastError();
  FixtureSpec spec;
  spec.seconds = 3;
  const std::string clip = Fixture(spec);

  auto owner = std::make_unique<QWidget>();
  owner->resize(400, 300);
  auto* panel = new TPanel(owner.get());
  panel->setGeometry(30, 20, 340, 250);
  owner->show();
  Serve(200);
  // The panel's window is measured in device pixels: at a scale factor of
  // 2 (QT_SCALE_FACTOR, the second run of this test) it is twice as big.
  const double ratio = panel->devicePixelRatio();
  const QSize device = (QSizeF(panel->size()) * ratio).toSize();
  player.OnFileOpen = [&](TCustomPlayer*, int64_t, int, int, int& w, int& h) {
    w = device.width();
    h = device.height();
  };
  ASSERT_TRUE(player.Open(clip, uintptr_t(panel->winId()))) << player.LastError();
  Serve(1000);

  QImage shown = QGuiApplication::primaryScreen()->grabWindow(panel->winId()).toImage();
  shown.setDevicePixelRatio(1);
  ASSERT_EQ(shown.size(), device);
  // The pattern's red marker sits top-left of the picture, which is centred
  // 4 pixels in; the middle is the clip's colour gradient, not black, and
  // so is the far corner of the picture.
  const auto at = [&](int x, int y) { return shown.pixelColor(int(x * ratio), int(y * ratio)); };
  const QColor red = at(20, 12);
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.green(), 60);
  const QColor middle = at(170, 125);
  EXPECT_GT(middle.red() + middle.green() + middle.blue(), 150);
  const QColor corner = at(320, 240);
  EXPECT_GT(corner.red() + corner.green() + corner.blue(), 150);

  player.Stop(true);
  owner.reset();
  Serve(200);
  std::lock_guard<std::mutex> lock(MessagesLock);
  for (const QString& m : Messages) EXPECT_FALSE(m.contains("XCB error")) << m.toStdString();
}

}  // namespace pivora::test

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  qInstallMessageHandler(pivora::test::Record);
  QApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
