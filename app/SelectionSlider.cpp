/*
 * Paints a QSlider in three layers, so the thumb stays on top: the style's groove and ticks, then
 * the selection band and end markers in SelectionColour, then the thumb, drawn only while it is
 * visible. ValueX maps a value to the x of the thumb's centre, and both the band and the markers
 * use it. A press outside the thumb first sets the value under the mouse and then lets QSlider
 * handle the press. Each press and release emits its signal afterwards.
 */
#include "SelectionSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>

namespace pivora {

TSelectionSlider::TSelectionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

// The setters store the value unchecked and repaint; nothing keeps start at or below end.
void TSelectionSlider::SetSelStart(int value) {
  FSelStart = value;
  update();
}

void TSelectionSlider::SetSelEnd(int value) {
  FSelEnd = value;
  update();
}

void TSelectionSlider::SetSliderVisible(bool visible) {
  FSliderVisible = visible;
  update();
}

int TSelectionSlider::ValueX(const QStyleOptionSlider& option, int value) const {
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // The thumb's centre travels over the groove less one thumb width. Example: a groove at x 10 and
  // 210 wide, a thumb 10 wide, range 0..100 and value 50 give span 200, position 100 and x = 10 +
  // 5 + 100 = 115.
  const int span = groove.width() - handle.width();
  return groove.x() + handle.width() / 2 +
         QStyle::sliderPositionFromValue(minimum(), maximum(), value, span, option.upsideDown);
}

void TSelectionSlider::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  // Only the groove and ticks are drawn here; the handle comes last.
  option.subControls = QStyle::SC_SliderGroove;
  if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  painter.drawComplexControl(QStyle::CC_Slider, option);

  // The selection: a band over the groove between start and end, and a
  // small triangle under the groove at each end that is set.
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const int cy = groove.center().y();
  const QColor mark = SelectionColour();
  const int x0 = ValueX(option, FSelStart), x1 = ValueX(option, FSelEnd);
  // The band, 7 pixels tall around the groove's centre, appears only when end exceeds start.
  if (FSelEnd > FSelStart) painter.fillRect(QRect(x0, cy - 3, x1 - x0 + 1, 7), mark);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  const int below = groove.bottom() + 1;
  auto marker = [&](int x) { painter.drawPolygon(QPolygon({{x, below}, {x - 3, below + 4}, {x + 3, below + 4}})); };
  // A start marker shows when start has left the minimum or a band exists; with both values at the
  // minimum no marker shows.
  if (FSelStart > minimum() || FSelEnd > FSelStart) marker(x0);
  if (FSelEnd > minimum()) marker(x1);

  if (!FSliderVisible) return;
  option.subControls = QStyle::SC_SliderHandle;
  if (isSliderDown()) option.activeSubControls = QStyle::SC_SliderHandle;
  painter.drawComplexControl(QStyle::CC_Slider, option);
}

void TSelectionSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // A press on the groove moves the thumb under the mouse, where the drag
    // then starts: finding a point on a clip is one press.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (!handle.contains(event->position().toPoint())) {
      const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
      // Subtracting half a thumb width centres the thumb under the mouse, the inverse of ValueX;
      // the base handler then finds the press on the thumb and starts the drag.
      const int x = event->position().toPoint().x() - groove.x() - handle.width() / 2;
      setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, groove.width() - handle.width(),
                                               option.upsideDown));
    }
  }
  QSlider::mousePressEvent(event);
  // Emitted for any button, after QSlider has handled the press.
  emit MouseDown();
}

void TSelectionSlider::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  emit MouseUp();
}

}  // namespace pivora
