// A window that converts one clip and waits for a signal, built as the
// program's own main() builds it: the signal tests run it in a child
// process and signal it while it converts.
//
//   app_signal_child CLIP OUTPUT_FOLDER
#include "StopSignals.h"
#include "UnitMain.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  QApplication app(argc, argv);
  const QString clip = QString::fromLocal8Bit(argv[1]);
  const QString folder = QString::fromLocal8Bit(argv[2]);

  pivora::TfrmMain window;
  pivora::TShellHooks& shell = window.Shell;
  shell.Message = [](QWidget*, pivora::TMessageKind, const QString&, const QString& text) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
  };
  shell.BrowseFolder = [folder](QWidget*, const QString&, const QString&) { return folder; };
  shell.OpenUrl = [](const QUrl&) { return true; };
  shell.ExecDialog = [](QDialog&) { return int(QDialog::Rejected); };
  shell.PlaySound = [](const std::string&) {};
  pivora::StopOnSignals(window);
  window.show();
  window.DropFiles(QStringList{clip});
  window.RunAction(window.actBrowse);
  QTimer::singleShot(0, window.bbConvert, &QPushButton::click);
  return app.exec();
}
