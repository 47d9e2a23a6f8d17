// Small helpers for building forms in code: every control gets its name and
// its place in one line, and colours are set through the palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

namespace pivora {

// The forms' font: the platform's default sans-serif at 8 pt.
inline QFont FormFont() {
  QFont f;
  f.setStyleHint(QFont::SansSerif);
  f.setFamily(f.defaultFamily());
  f.setPointSize(8);
  return f;
}

// Names control and puts it at (left, top) on its parent with the given size.
template <typename T>
T* Place(T* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(name);
  control->setGeometry(left, top, width, height);
  return control;
}

// Sets one colour of a control's palette; a Window colour also fills the
// control's background.
inline void SetColour(QWidget* control, QPalette::ColorRole role, const QColor& colour) {
  if (role == QPalette::Window) control->setAutoFillBackground(true);
  QPalette p = control->palette();
  p.setColor(role, colour);
  control->setPalette(p);
}

}  // namespace pivora
