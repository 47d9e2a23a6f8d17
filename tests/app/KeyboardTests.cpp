// The window and the Settings dialog from the keyboard: the buttons'
// mnemonics, Ctrl+O and Delete, Enter and Space on the focused button,
// Escape on the dialog, and the order Tab walks.
#include "WindowTestSupport.h"

#include "UnitSettings.h"

#include <QLineEdit>
#include <QTreeWidget>

namespace pivora::test {
namespace {

class KeyboardTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Window shortcuts reach the active window only.
    W->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(W.get()));
  }
};

TEST_F(KeyboardTest, ShortcutsAndMnemonicsRunTheirActions) {
  NextOpenFile = Clip();
  QTest::keyClick(W.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(OpenFileCalls, 1);
  ASSERT_EQ(W->RowCount(), 1);
  QTest::keyClick(W.get(), Qt::Key_Delete);
  EXPECT_EQ(W->RowCount(), 0);
  // A mnemonic clicks its button the way a mouse does, a moment later.
  QTest::keyClick(W.get(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return OpenFileCalls == 2; }));
  ASSERT_EQ(W->RowCount(), 1);
  QTest::keyClick(W.get(), Qt::Key_O, Qt::ControlModifier);  // Add is off with a row
  EXPECT_EQ(OpenFileCalls, 2);
  int dialogs = 0;
  OnDialog = [&](QDialog&) { return ++dialogs, int(QDialog::Rejected); };
  QTest::keyClick(W.get(), Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }));
  QTest::keyClick(W.get(), Qt::Key_R, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return W->RowCount() == 0; }));
  QTest::keyClick(W.get(), Qt::Key_C, Qt::AltModifier);  // Convert is off without a file
  QTest::qWait(300);
  EXPECT_FALSE(W->Converting());
  EXPECT_TRUE(Messages.empty());
}

TEST_F(KeyboardTest, EnterAndSpacePressTheFocusedButton) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    AddWithButton(Clip());
    ASSERT_EQ(W->RowCount(), 1);
    W->bbRemove->setFocus();
    QTest::keyClick(W->bbRemove, key);
    EXPECT_EQ(W->RowCount(), 0);
  }
}

TEST_F(KeyboardTest, TabWalksTheWindowTopToBottom) {
  AddWithButton(Clip());
  const QList<QWidget*> expected = {W->bbRemove, W->bbSettings, W->lvInput, W->cbPresets, W->bbBrowse,
                                    W->bbConvert};
  // Add is off while a file is listed: Tab passes it by.
  W->bbRemove->setFocus();
  QList<QWidget*> walked = {QApplication::focusWidget()};
  for (int i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget();
  }
  QStringList names;
  for (QWidget* w : walked) names << (w ? w->objectName() : QString("none"));
  EXPECT_EQ(walked, expected) << names.join(", ").toStdString();
}

TEST_F(KeyboardTest, EscapeClosesTheSettingsDialog) {
  TfrmSettings dialog(W.get());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
}

}  // namespace
}  // namespace pivora::test
