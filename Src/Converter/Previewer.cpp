/*
 * Implements the preview window and the previewer that feeds it. Show runs on the engine's thread:
 * it copies the picture and hands Paint to the main thread through RunOnMainThread. On first use
 * Paint creates the window and centres it on the primary screen; each call then sets the caption
 * and the picture. The window's Close event sets the shared FClosed flag, which Show and Paint
 * check so that no further frames are painted. The destructor deletes the window on the main
 * thread, and only if one was created.
 */
#include "Converter/Previewer.h"

#include "Common/Support.h"
#include "Converter/PreviewWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <climits>
#include <cstdio>

namespace pivora {

// Example: 3723456789 µs is 3723 s and prints as 01:02:03.456. The milliseconds come from pts %
// 1000000 scaled by 1000/1000000, and the %.2lld precision zero-pads each field to two digits.
std::string FormatPTS(int64_t pts) {
  if (pts == INT64_MIN) return "N/A";
  const int64_t seconds = pts / 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld.%.3lld", (long long)(seconds / 3600),
                (long long)((seconds / 60) % 60), (long long)(seconds % 60),
                (long long)((pts % 1000000) * 1000 / 1000000));
  return text;
}

namespace {
// qobject_cast yields null both when there is no application object and when it is only a
// QCoreApplication, which cannot host a window.
bool HaveGuiApplication() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}
}  // namespace

TPreviewWindow::TPreviewWindow(std::atomic<bool>& closed) : FClosed(closed) {
  setFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void TPreviewWindow::SetPicture(const QImage& picture) {
  FPicture = picture;
  update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Any area the picture does not cover stays black.
  painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
  painter.drawImage(QPoint(0, 0), FPicture);
}

void TPreviewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // A left press hands the drag to the window system, which then moves the window with the
    // mouse.
    startSystemMove();
    event->accept();
    return;
  }
  QRasterWindow::mousePressEvent(event);
}

bool TPreviewWindow::event(QEvent* event) {
  // Only the flag is set here; the event still reaches the base class so the window closes, but
  // the object is not deleted.
  if (event->type() == QEvent::Close) FClosed = true;
  return QRasterWindow::event(event);
}

TPreviewer::~TPreviewer() {
  // FHasForm is atomic because this may run on a worker thread, while FForm is read on the main
  // thread only; false means no window was ever made.
  if (!FHasForm || !HaveGuiApplication()) return;
  RunOnMainThread([this] {
    delete FForm;
    FForm = nullptr;
  });
}

bool TPreviewer::Show(const QImage& bitmap, int frameNumber, int64_t pts) {
  if (FClosed) return false;
  if (!HaveGuiApplication()) {
    FClosed = true;
    return false;
  }
  FFrameNumber = frameNumber;
  // The picture is copied: the engine reuses its bitmap for the next frame.
  const QImage copy = bitmap.copy();
  // The copy is captured by value, so it lives until Paint has run; RunOnMainThread waits, so this
  // stays valid.
  RunOnMainThread([this, copy, pts] { Paint(copy, pts); });
  // Re-reading FClosed reports a window closed during this paint, so the engine stops sending
  // frames at once.
  return !FClosed;
}

void TPreviewer::Paint(const QImage& bitmap, int64_t pts) {
  if (FClosed) return;
  // The window is sized to the first picture only; later frames of another size are drawn at its
  // top left without resizing.
  if (!FForm) {
    FForm = new TPreviewWindow(FClosed);
    FForm->resize(bitmap.width(), bitmap.height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      FForm->setPosition(area.center() - QPoint(bitmap.width() / 2, bitmap.height() / 2));
    }
    FForm->show();
    FHasForm = true;
  }
  FForm->setTitle(QString::fromStdString(FormatPTS(pts)));
  FForm->SetPicture(bitmap);
}

}  // namespace pivora
