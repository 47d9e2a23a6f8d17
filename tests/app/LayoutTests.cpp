// The forms' layouts: the window and the Settings dialog open at their
// default sizes, give every text the room it needs at larger fonts, and the
// window grows (its pictures with it) but never shrinks below its default.
// Also run at QT_SCALE_FACTOR 1.5 and 2 (see CMakeLists.txt).
#include "WindowTestSupport.h"

#include "UnitSettings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QFrame>
#include <QPushButton>

#include "ImageBox.h"

namespace pivora::test {
namespace {

// Every text-bearing control of form that shows lies within its parent and
// has at least the room its text needs. A control that shortens its text
// on purpose (an ignored width) is left out.
QStringList Clipped(QWidget& form) {
  QStringList clipped;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&form)) continue;
    const bool text = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) ||
                      qobject_cast<QComboBox*>(w) || qobject_cast<QGroupBox*>(w) ||
                      qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) ||
                      qobject_cast<QTabBar*>(w);
    // Qt's own parts (a spin box's editor, a tab widget's bar) are sized
    // by their owners.
    if (!text || w->objectName().startsWith("qt_") || w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
      continue;
    const QSize need = w->minimumSizeHint();
    const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
    if (w->width() < need.width() || w->height() < need.height())
      clipped << QString("%1 is %2x%3, needs %4x%5")
                     .arg(name).arg(w->width()).arg(w->height()).arg(need.width()).arg(need.height());
    else if (w->parentWidget() && !w->parentWidget()->rect().contains(w->geometry()))
      clipped << name + " reaches outside its parent";
  }
  return clipped;
}

// Lays out a shown form and the dialog's pages as they would be shown.
void Settle(QWidget& form) {
  form.show();
  QApplication::processEvents();
}

TEST_F(WindowTest, FormsOpenAtTheirDefaultSizesWithNothingClipped) {
  Settle(*W);
  EXPECT_EQ(W->size(), TfrmMain::DefaultSize);
  EXPECT_EQ(W->minimumSize(), TfrmMain::DefaultSize);
  EXPECT_TRUE(Clipped(*W).isEmpty()) << Clipped(*W).join("; ").toStdString();
  // The parts where they always were.
  EXPECT_EQ(W->panInput->geometry(), QRect(10, 30, 725, 327));
  EXPECT_EQ(W->gbOutput->geometry(), QRect(10, 367, 725, 80));
  EXPECT_EQ(W->gbConvert->geometry(), QRect(10, 459, 725, 58));
  EXPECT_EQ(W->bbConvert->size(), QSize(90, 35));
  EXPECT_EQ(W->imgLeftScree->size(), TfrmMain::ThumbnailSize);
  TfrmSettings dialog(W.get());
  for (int page : {0, 1}) {
    dialog.pcOptions->setCurrentIndex(page);
    Settle(dialog);
    EXPECT_EQ(dialog.size(), TfrmSettings::DefaultSize);
    EXPECT_TRUE(Clipped(dialog).isEmpty()) << page << ": " << Clipped(dialog).join("; ").toStdString();
  }
}

// The desktop's larger fonts reach the forms, which grow to fit them.
TEST_F(WindowTest, LargerFontsClipNothing) {
  const QFont original = QApplication::font();
  for (const int points : {13, 20}) {
    SCOPED_TRACE(points);
    QFont large = original;
    large.setPointSize(points);
    QApplication::setFont(large);
    W = MakeWindow();
    AddWithButton(Clip());  // the thumbnails and every control in use
    Settle(*W);
    EXPECT_EQ(W->font().pointSize(), points);
    EXPECT_GE(W->width(), TfrmMain::DefaultSize.width());
    EXPECT_GE(W->height(), TfrmMain::DefaultSize.height());
    EXPECT_TRUE(Clipped(*W).isEmpty()) << Clipped(*W).join("; ").toStdString();
    TfrmSettings dialog(W.get());
    for (int page : {0, 1}) {
      dialog.pcOptions->setCurrentIndex(page);
      Settle(dialog);
      EXPECT_TRUE(Clipped(dialog).isEmpty()) << page << ": " << Clipped(dialog).join("; ").toStdString();
    }
  }
  QApplication::setFont(original);
}

TEST_F(WindowTest, TheWindowGrowsWithItsPicturesButNeverShrinksBelowItsDefault) {
  AddWithButton(Clip());
  Settle(*W);
  const QSize left = W->imgLeftScree->size(), right = W->imgRightScree->size();
  W->resize(TfrmMain::DefaultSize * 1.6);
  QApplication::processEvents();
  EXPECT_EQ(W->size(), TfrmMain::DefaultSize * 1.6);
  EXPECT_GT(W->imgLeftScree->width(), left.width() * 3 / 2);
  EXPECT_GT(W->imgLeftScree->height(), left.height() * 3 / 2);
  EXPECT_EQ(W->imgRightScree->size(), W->imgLeftScree->size());
  EXPECT_GT(W->imgRightScree->width(), right.width());
  // The picture fills its box: its middle shows the clip, not the black
  // of the frame.
  const QImage shown = W->imgLeftScree->grab().toImage();
  const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
  EXPECT_GT(qRed(middle) + qGreen(middle) + qBlue(middle), 60);
  W->resize(200, 150);
  QApplication::processEvents();
  EXPECT_EQ(W->size(), TfrmMain::DefaultSize);
}

}  // namespace
}  // namespace pivora::test
