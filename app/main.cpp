// The program: the main window. The command line (see --help) adds a file
// as if dropped on the window and, for trying the window out and for
// screenshots, selects a style or saves pictures of the window.
#include "Converter/MainJob.h"
#include "StopSignals.h"
#include "TrimScreenshot.h"
#include "UnitConst.h"
#include "UnitMain.h"
#include "UnitSettings.h"
#include "VideoPanel.h"

#include "Common/Support.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

constexpr int ExitUsage = 2;

struct TOptions {
  QList<QByteArray> Files;  // as given: the file system's bytes
  int Preset = -1;
  QString Screenshot;
  bool Settings = false;
  QString TrimScreenshot;
};

void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      "Turns video files on their side: add a clip, pick a flip or rotate style and\n"
      "convert it to an MP4 file in the chosen output folder.\n"
      "\n"
      "Exit status: 0, 2 for a usage error, or 128 + the signal's number after SIGINT,\n"
      "SIGTERM or SIGHUP (a running conversion is stopped and its partial file removed).");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("FILE", "Video file added at start-up (the window takes one file).",
                               "[FILE]");
  parser.addOption({"preset", "Selects style N (0..7, its caption or short name) after adding FILE.",
                    "N"});
  parser.addOption({"screenshot", "Saves a picture of the window to PNG, then quits.", "PNG"});
  parser.addOption({"settings", "With --screenshot, also PNG-options.png and PNG-trim.png of "
                                "the Settings dialog's two pages."});
  parser.addOption({"screenshot-trim", "Saves a picture of the Settings dialog's Trim page to PNG "
                                       "after playing FILE for 1.5 s, then quits.", "PNG"});
}

bool AsksForHelpOrVersion(const QCommandLineParser& parser) {
  return parser.isSet("help") || parser.isSet("help-all") || parser.isSet("version");
}

// The command line's own bytes for its positional arguments: Qt's text of
// a name that is not UTF-8 is a stand-in, not the name. Each is matched, in
// order, with the argument whose text it is.
QList<QByteArray> GivenBytes(const QStringList& positional, int argc, char** argv) {
  QList<QByteArray> given;
  int next = 1;
  for (const QString& text : positional) {
    int i = next;
    while (i < argc && QString::fromLocal8Bit(argv[i]) != text) ++i;
    if (i < argc) {
      given << QByteArray(argv[i]);
      next = i + 1;
    } else {
      given << QFile::encodeName(text);
    }
  }
  return given;
}

// The options of a parsed command line, or nothing after a usage error
// (reported on stderr).
std::optional<TOptions> ReadOptions(const QCommandLineParser& parser, int argc, char** argv) {
  TOptions o;
  o.Files = GivenBytes(parser.positionalArguments(), argc, argv);
  o.Screenshot = parser.value("screenshot");
  o.Settings = parser.isSet("settings");
  o.TrimScreenshot = parser.value("screenshot-trim");
  if (parser.isSet("preset")) {
    o.Preset = pivora::FindPreset(parser.value("preset").toStdString());
    if (o.Preset < 0) {
      std::fprintf(stderr, "pivora: unknown preset '%s'\nTry 'pivora --help'.\n",
                   qPrintable(parser.value("preset")));
      return std::nullopt;
    }
  }
  return o;
}

// result receives the exit status once the picture is taken.
void ScheduleScreenshot(pivora::TfrmMain& window, const QString& screenshot, bool settings, int& result) {
  // Give the window system a moment to map and paint the window.
  QTimer::singleShot(800, &window, [&window, screenshot, settings, &result] {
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
    result = saved ? 0 : 1;
    window.close();
    QApplication::exit(result);
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(pivora::text::AppTitle);
  QCoreApplication::setApplicationVersion(pivora::text::AppVersion);
  {
    // Help and version need no display: answer them before the window
    // system is reached. Qt's own options (-platform ...) are understood
    // only once the application has taken them out, so errors wait for that.
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    DescribeOptions(early);
    if (early.parse(raw) && AsksForHelpOrVersion(early)) {
      QCoreApplication core(argc, argv);
      early.process(core);  // prints and ends the program
    }
  }

  pivora::PreferDrawableWindowSystem();
  pivora::QuietEncoderNotices();
  QApplication app(argc, argv);
  // The desktop matches the window to its desktop entry (and so its icon).
  QApplication::setDesktopFileName(PIVORA_APP_ID);
  QApplication::setWindowIcon(QIcon(QString::fromStdString(pivora::DataFile(PIVORA_WINDOW_ICON_NAME))));
  QCommandLineParser parser;
  DescribeOptions(parser);
  if (!parser.parse(QApplication::arguments())) {
    std::fprintf(stderr, "pivora: %s\nTry 'pivora --help'.\n", qPrintable(parser.errorText()));
    return ExitUsage;
  }
  if (AsksForHelpOrVersion(parser)) parser.process(app);
  const std::optional<TOptions> options = ReadOptions(parser, argc, argv);
  if (!options) return ExitUsage;

  pivora::TfrmMain window;
  pivora::StopOnSignals(window);
  // The screenshot is taken on a timer set before anything can open a
  // message box: a file that cannot be read is reported in a modal box,
  // and the screenshot mode still ends, from inside that box's loop.
  int screenshotResult = -1;
  if (!options->Screenshot.isEmpty())
    ScheduleScreenshot(window, options->Screenshot, options->Settings, screenshotResult);
  window.show();
  if (!options->Files.isEmpty()) {
    window.DropFiles(options->Files);
    if (options->Preset >= 0) {
      window.cbPresets->setCurrentIndex(options->Preset);
      emit window.cbPresets->activated(options->Preset);
    }
  }
  if (!options->TrimScreenshot.isEmpty())
    QTimer::singleShot(800, &window, [&] { pivora::CaptureTrimPage(window, options->TrimScreenshot); });
  // Taken already (inside a message box's loop): the main loop would never
  // hear the exit that was asked for before it ran.
  if (screenshotResult >= 0) return screenshotResult;
  return app.exec();
}
