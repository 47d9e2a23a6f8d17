// A main window driven headless: every dialog, message box, address and
// sound goes to a recorder instead of the desktop.
#pragma once

#include "Binding/FFmpegLoader.h"
#include "Converter/MainJob.h"
#include "ShellHooks.h"
#include "UnitMain.h"

#include "Fixtures.h"

#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace pivora::test {

struct TRecordedMessage {
  TMessageKind kind;
  QString caption;
  QString text;
};

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError(); }

  void SetUp() override {
    ClearSettings();
    ASSERT_TRUE(Out.isValid());
    W = MakeWindow();
  }

  void TearDown() override {
    if (W) W->close();
    W.reset();
  }

  std::unique_ptr<TfrmMain> MakeWindow() {
    auto w = std::make_unique<TfrmMain>();
    TShellHooks& s = w->Shell;
    s.OpenFile = [this](QWidget*, const QString& filter) {
      ++OpenFileCalls;
      LastFilter = filter;
      return NextOpenFile;
    };
    s.BrowseFolder = [this](QWidget*, const QString& title, const QString& start) {
      LastBrowseTitle = title;
      LastBrowseStart = start;
      return NextFolder;
    };
    s.Message = [this](QWidget*, TMessageKind kind, const QString& caption, const QString& text) {
      Messages.push_back({kind, caption, text});
    };
    s.OpenUrl = [this](const QUrl& url) {
      Urls.push_back(url);
      return OpenUrlWorks;
    };
    s.ExecDialog = [this](QDialog& dialog) {
      return OnDialog ? OnDialog(dialog) : int(QDialog::Rejected);
    };
    s.IsOpticalDisc = [this](const QString&) { return OpticalDisc; };
    s.PlaySound = [this](const std::string& file) { Sounds.push_back(file); };
    w->show();  // the first showing loads the converter's libraries
    return w;
  }

  static void ClearSettings() {
    QSettings s("Corvane", "Pivora");
    s.clear();
    s.sync();
  }

  // Adds a file as the "Add..." button does.
  void AddWithButton(const QString& fileName) {
    NextOpenFile = fileName;
    QTest::mouseClick(W->bbAdd, Qt::LeftButton);
  }

  // Drops addresses on the window as a file manager does.
  void Drop(const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    // A drop is delivered to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W.get(), &drop);
  }

  // Chooses folder as output folder through "Browse...".
  void ChooseFolder(const QString& folder) {
    NextFolder = folder;
    QTest::mouseClick(W->bbBrowse, Qt::LeftButton);
  }

  void SelectPreset(int index) {
    W->cbPresets->setCurrentIndex(index);
    emit W->cbPresets->activated(index);
  }

  static QString Clip(const FixtureSpec& spec = {}) { return QString::fromStdString(Fixture(spec)); }

  std::unique_ptr<TfrmMain> W;
  QTemporaryDir Out;
  QString NextOpenFile;
  QString NextFolder;
  QString LastFilter;
  QString LastBrowseTitle;
  QString LastBrowseStart;
  int OpenFileCalls = 0;
  bool OpticalDisc = false;
  bool OpenUrlWorks = true;  // false: the desktop has nothing to open addresses with
  std::vector<TRecordedMessage> Messages;
  std::vector<QUrl> Urls;
  std::vector<std::string> Sounds;
  std::function<int(QDialog&)> OnDialog;
};

}  // namespace pivora::test
