// The program: the main window. Options of ours, for trying the window out
// and for screenshots:
//   FILE...            added at start-up as if dropped on the window
//   --preset N         select style N (0..7) after adding
//   --screenshot PNG   save a picture of the window, then quit; with
//                      --settings also PNG-options.png and PNG-trim.png of
//                      the "Settings" dialog's two pages
#include "UnitMain.h"
#include "UnitSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList files;
  QString screenshot;
  int preset = -1;
  bool settings = false;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size())
      screenshot = args[++i];
    else if (args[i] == "--settings")
      settings = true;
    else if (args[i] == "--preset" && i + 1 < args.size())
      preset = args[++i].toInt();
    else
      files << args[i];
  }

  pivora::TfrmMain window;
  window.show();
  if (!files.isEmpty()) {
    window.DropFiles(files);
    if (preset >= 0 && preset < window.cbPresets->count()) {
      window.cbPresets->setCurrentIndex(preset);
      emit window.cbPresets->activated(preset);
    }
  }
  if (!screenshot.isEmpty()) {
    // Give the window system a moment to map and paint the window.
    QTimer::singleShot(800, &window, [&window, &screenshot, settings] {
      bool saved = window.grab().save(screenshot, "PNG");
      if (settings) {
        pivora::TfrmSettings dialog(&window);
        dialog.show();
        const QString stem = screenshot.endsWith(".png") ? screenshot.chopped(4) : screenshot;
        saved = dialog.grab().save(stem + "-options.png", "PNG") && saved;
        dialog.pcOptions->setCurrentIndex(1);
        saved = dialog.grab().save(stem + "-trim.png", "PNG") && saved;
      }
      std::fprintf(stderr, saved ? "screenshot: %s\n" : "cannot save %s\n",
                   screenshot.toLocal8Bit().constData());
      window.close();
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}
