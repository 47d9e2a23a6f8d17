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
  player.OnFileOpen = [&](TCustomPlayer*, int64_t, int, int, int& w, int& h) {
    w = panel->width();
    h = panel->height();
  };
  ASSERT_TRUE(player.Open(clip, uintptr_t(panel->winId()))) << player.LastError();
  Serve(1000);

  const QImage shown = QGuiApplication::primaryScreen()->grabWindow(panel->winId()).toImage();
  ASSERT_EQ(shown.size(), QSize(340, 250));
  // The pattern's red marker sits top-left of the picture, which is centred
  // 4 pixels in; the middle is the clip's colour gradient, not black.
  const QColor red = shown.pixelColor(20, 12);
  EXPECT_GT(red.red(), 200);
  EXPECT_LT(red.green(), 60);
  const QColor middle = shown.pixelColor(170, 125);
  EXPECT_GT(middle.red() + middle.green() + middle.blue(), 150);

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
