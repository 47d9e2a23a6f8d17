// A horizontal slider that marks a selection on its groove (a start and an
// end value, painted between the two as a highlighted band with a marker at
// each end), can hide its thumb, and reports every press and release on it,
// on the thumb or on the groove. A press on the groove puts the thumb there.
//
// Threads: GUI thread only.
#pragma once

#include <QColor>
#include <QSlider>

class QStyleOptionSlider;

namespace pivora {

class TSelectionSlider : public QSlider {
  Q_OBJECT
 public:
  explicit TSelectionSlider(QWidget* parent = nullptr);

  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  void SetSelStart(int value);
  void SetSelEnd(int value);
  // The thumb is painted only while visible; the value still changes.
  bool SliderVisible() const { return FSliderVisible; }
  void SetSliderVisible(bool visible);
  // The colour of the selection: apart from the styles' groove colours.
  static QColor SelectionColour() { return QColor(235, 150, 30); }

 signals:
  // After the slider has handled the press or release.
  void MouseDown();
  void MouseUp();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The x coordinate of value on the groove.
  int ValueX(const QStyleOptionSlider& option, int value) const;

  int FSelStart = 0;
  int FSelEnd = 0;
  bool FSliderVisible = true;
};

}  // namespace pivora
