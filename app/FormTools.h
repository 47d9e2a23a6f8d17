// Small helpers for building forms in code: every control gets its name in
// the line that makes it, colours are set through the palette, and a form
// opens at its default size unless its font needs more room.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMargins>
#include <QPalette>
#include <QScreen>
#include <QSize>
#include <QWidget>

namespace pivora {

// Desktop fonts from this size up are a user's wish for large text.
constexpr int LargeFontPoints = 12;

// The forms' font: the desktop's family at 8 pt, the size the forms were
// drawn for, or at the desktop's own size where it asks for large text;
// the forms' layouts make room for it.
inline QFont FormFont() {
  QFont f = QApplication::font();
  if (f.pointSize() < LargeFontPoints) f.setPointSize(8);
  return f;
}

// Names a control; returns it for the line that places it.
template <typename T>
T* Named(T* control, const char* name) {
  control->setObjectName(name);
  return control;
}

// Gives a control at least the size it was drawn with, and at least the
// room its text needs in the form's font (an explicit minimum would
// otherwise win over what the text needs).
inline void SetMinimum(QWidget* control, int width, int height = 0) {
  control->setMinimumSize(QSize(width, height).expandedTo(control->minimumSizeHint()));
}

// A grid that lays out box's controls with the given margins and spacings.
inline QGridLayout* GridOf(QWidget* box, const QMargins& margins, int horizontal, int vertical) {
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(margins);
  grid->setHorizontalSpacing(horizontal);
  grid->setVerticalSpacing(vertical);
  return grid;
}

// Sizes a laid-out form: its default size, or larger where its font needs
// more room; never smaller than that. A window is centred on the screen.
inline void OpenAtDefaultSize(QWidget& form, const QSize& defaultSize) {
  const QSize size = defaultSize.expandedTo(form.minimumSizeHint());
  form.setMinimumSize(size);
  form.resize(size);
  if (form.parentWidget()) return;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    form.move(screen->availableGeometry().center() - form.rect().center());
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
