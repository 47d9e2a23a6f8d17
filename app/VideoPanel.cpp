#include "VideoPanel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QResizeEvent>

namespace pivora {

TVideoPanel::TVideoPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

uintptr_t TVideoPanel::DrawTarget() {
  // Elsewhere winId() is no window another library can use (offscreen gives
  // a made-up number that makes X calls fail).
  return QGuiApplication::platformName() == "xcb" ? uintptr_t(winId()) : 0;
}

QSize TVideoPanel::DeviceSize() const {
  // Rounded as Qt sizes the native window.
  return (QSizeF(size()) * devicePixelRatio()).toSize();
}

void TVideoPanel::SetDrawing(bool drawing) {
  if (FDrawing == drawing) return;
  FDrawing = drawing;
  setAttribute(Qt::WA_PaintOnScreen, drawing);
  update();
}

QPaintEngine* TVideoPanel::paintEngine() const {
  return FDrawing ? nullptr : QWidget::paintEngine();
}

void TVideoPanel::paintEvent(QPaintEvent* event) {
  if (FDrawing) {
    if (OnRedraw) OnRedraw();
    return;
  }
  QPainter(this).fillRect(event->rect(), Qt::black);
}

void TVideoPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize device = DeviceSize();
  if (OnResize) OnResize(device.width(), device.height());
}

void PreferDrawableWindowSystem() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
  QGuiApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
}

}  // namespace pivora
