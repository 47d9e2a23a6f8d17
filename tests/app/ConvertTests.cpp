// Converting from the window: the whole run into a folder, pause/resume and
// stop, an input that vanished, and the output names.
#include "WindowTestSupport.h"

#include "Converter/ZEraziVIV.h"
#include "ImageBox.h"
#include "Common/Support.h"
#include "Sound.h"
#include "UnitConst.h"
#include "UnitFunction.h"
#include "UnitSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace pivora::test {
namespace {

// Runs fn on the GUI thread once the window's Convert handler waits for the
// conversion (the handler runs its own event loop until the run is over).
void WhenConverting(TfrmMain* w, std::function<void()> fn) {
  QTimer::singleShot(1, w, [w, fn] {
    if (w->Converting())
      fn();
    else
      WhenConverting(w, fn);
  });
}

QString ExpectedName(const QString& source, const QString& suffix = QString()) {
  return QFileInfo(source).completeBaseName() + suffix + ".mp4";
}

// A name that is not valid UTF-8 (a Latin-1 byte from an old disk) keeps
// its bytes from the drop to the output. The open dialog can only hand over
// a stand-in for such a name, and the window says so instead of calling
// the file unreadable.
TEST_F(WindowTest, ANameThatIsNotTextIsAddedAndConvertedByItsBytes) {
  QTemporaryDir sources;
  const QByteArray name = QFile::encodeName(sources.path()) + "/caf\xe9 x:y.avi";
  std::filesystem::copy_file(Fixture({.kind = "avi"}), name.toStdString());

  AddWithButton(QFile::decodeName(name));
  EXPECT_EQ(W->RowCount(), 0);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].text.endsWith(text::NameNotText)) << Messages[0].text.toStdString();
  Messages.clear();

  Drop({QUrl::fromEncoded("file://" + name.toPercentEncoding("/"))});
  ASSERT_EQ(W->RowCount(), 1);
  EXPECT_EQ(W->RowInfo(0)->FileName, name.toStdString());
  ChooseFolder(Out.path());
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);  // returns when the run is over
  EXPECT_TRUE(Messages.empty()) << Messages[0].text.toStdString();
  const std::string out = QFile::encodeName(Out.path()).toStdString() + "/caf\xe9 x:y.mp4";
  ASSERT_TRUE(FileExists(out));
  int videos = 0;
  for (const auto& s : Inspect(out).streams) videos += s.type == "video";
  EXPECT_EQ(videos, 1);
}

TEST_F(WindowTest, ConvertProducesTheTurnedClipInTheChosenFolder) {
  const QString clip = Clip();  // 320 x 240, 2 s, video and audio
  AddWithButton(clip);
  ChooseFolder(Out.path());
  SelectPreset(3);  // "Rotate 90°CW"

  struct Sample {
    int value;
    QString text;
  };
  std::vector<Sample> samples;
  QObject::connect(W->pbProgress, &QProgressBar::valueChanged, W.get(),
                   [&](int v) { samples.push_back({v, W->labProgress->text()}); });
  bool sawConverting = false;
  WhenConverting(W.get(), [&] {
    sawConverting = W->bbConvert->text() == "Stop" && !W->bbPause->isHidden() &&
                    W->bbPause->text() == "Pasue" && !W->bbAdd->isEnabled() &&
                    !W->bbRemove->isEnabled() && !W->cbPresets->isEnabled();
  });
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);  // returns when the run is over

  EXPECT_TRUE(sawConverting);
  EXPECT_TRUE(Messages.empty()) << Messages[0].text.toStdString();
  const QString out = Out.path() + "/" + ExpectedName(clip);
  EXPECT_EQ(W->LastOutputPath(), out);
  ASSERT_TRUE(QFile::exists(out));
  const MediaInfo info = Inspect(out.toStdString());
  int videos = 0, audios = 0;
  for (const auto& s : info.streams) {
    if (s.type == "video") {
      ++videos;
      EXPECT_EQ(s.codec, "mpeg4");
      EXPECT_EQ(s.width, 240);  // a quarter turn swaps the sides
      EXPECT_EQ(s.height, 320);
    }
    if (s.type == "audio") {
      ++audios;
      EXPECT_EQ(s.codec, "aac");
      EXPECT_EQ(s.sampleRate, 44100);
      EXPECT_EQ(s.channels, 2);
    }
  }
  EXPECT_EQ(videos, 1);
  EXPECT_EQ(audios, 1);
  const std::vector<QImage> frames = DecodeVideoFrames(out.toStdString(), 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GT(Psnr(frames[0], Transform(PatternFrame(320, 240, 0), 3)), 25.0);

  // Progress was shown, then the window went back to idle saying where the
  // file went.
  bool progressShown = false;
  for (const Sample& s : samples)
    progressShown |= s.value > 0 && s.text.startsWith("Progress:  ") && s.text.endsWith("%");
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(W->bbConvert->text(), "&Convert");
  EXPECT_TRUE(W->bbPause->isHidden());
  EXPECT_TRUE(W->labProgress->text().startsWith("Done:&nbsp;&nbsp;<a href=")) << W->labProgress->text().toStdString();
  EXPECT_TRUE(W->labProgress->text().contains(out.toHtmlEscaped()));
  EXPECT_EQ(W->pbProgress->value(), 100);
  EXPECT_FALSE(W->bbAdd->isEnabled());  // the row stays
  EXPECT_TRUE(W->bbRemove->isEnabled());
  EXPECT_EQ(W->RowCount(), 1);
  // Both switches are on by default: the sound and the folder.
  ASSERT_EQ(Sounds.size(), 1u);
  EXPECT_TRUE(QString::fromStdString(Sounds[0]).endsWith("/Data/click_22.wav"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(Sounds[0])));
  ASSERT_EQ(Urls.size(), 1u);
  EXPECT_EQ(QDir(Urls[0].toLocalFile()), QDir(Out.path()));

  // The name is taken now: the next run writes clip_1.mp4.
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  EXPECT_EQ(W->LastOutputPath(), Out.path() + "/" + ExpectedName(clip, "_1"));
  EXPECT_TRUE(QFile::exists(W->LastOutputPath()));
}

// The lossless switch: usable for an H.264 clip, whose pictures then go
// into the output unchanged; greyed out with the reason for a clip whose
// video an MP4 cannot hold, which is re-encoded with a notice on the
// progress line; kept in the settings store either way.
TEST_F(WindowTest, TheLosslessSwitchCopiesOrSaysWhyNot) {
  const QString h264 = Clip();
  AddWithButton(h264);
  ChooseFolder(Out.path());
  SelectPreset(1);  // "Rotate 90°CCW"
  OnDialog = [&](QDialog& d) {
    auto* s = dynamic_cast<TfrmSettings*>(&d);
    if (!s) return int(QDialog::Rejected);
    EXPECT_EQ(s->cbLossless->text(), "Lossless turn (no re-encoding) when the clip allows it");
    EXPECT_TRUE(s->cbLossless->isEnabled());
    EXPECT_FALSE(s->cbLossless->isChecked());
    s->cbLossless->setChecked(true);
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  ASSERT_TRUE(W->LosslessSwitch());
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  const std::string copied = (Out.path() + "/" + ExpectedName(h264)).toStdString();
  ASSERT_TRUE(QFile::exists(QString::fromStdString(copied))) << W->LastOutputPath().toStdString();
  EXPECT_EQ(StreamPackets(copied, 0), StreamPackets(h264.toStdString(), 0));
  EXPECT_FALSE(W->labProgress->toolTip().contains("re-encoded"));

  QTest::mouseClick(W->bbRemove, Qt::LeftButton);
  const QString msmpeg4 = Clip({.kind = "avi-msmpeg4"});
  AddWithButton(msmpeg4);
  OnDialog = [&](QDialog& d) {
    auto* s = dynamic_cast<TfrmSettings*>(&d);
    if (!s) return int(QDialog::Rejected);
    EXPECT_FALSE(s->cbLossless->isEnabled());
    EXPECT_FALSE(s->cbLossless->isChecked());
    EXPECT_TRUE(s->cbLossless->toolTip().contains("msmpeg4v3")) << s->cbLossless->toolTip().toStdString();
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  EXPECT_TRUE(W->LosslessSwitch());  // a greyed-out box keeps the choice
  SelectPreset(1);  // a finished conversion set the style back
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(W->labProgress->toolTip().contains("It is re-encoded instead."))
      << W->labProgress->toolTip().toStdString();
  const MediaInfo info = Inspect((Out.path() + "/" + ExpectedName(msmpeg4)).toStdString());
  ASSERT_FALSE(info.streams.empty());
  EXPECT_EQ(info.streams[0].codec, "mpeg4");
  EXPECT_EQ(info.streams[0].width, 240);  // turned in its pictures

  W->close();
  W.reset();
  EXPECT_EQ(QSettings("Corvane", "Pivora").value("Configuration/Lossless").toString(), "1");
  W = MakeWindow();
  EXPECT_TRUE(W->LosslessSwitch());
}

TEST_F(WindowTest, PauseResumeThenStopDeletesThePartialFile) {
  // Long enough that the run cannot end before the clicks below.
  const QString clip = Clip({.width = 640, .height = 480, .seconds = 8.0});
  AddWithButton(clip);
  ChooseFolder(Out.path());
  QString pausedCaption, resumedCaption;
  bool outputExisted = false;
  QString busyText;
  int busyMaximum = -1;
  WhenConverting(W.get(), [&] {
    outputExisted = QFile::exists(W->LastOutputPath());
    // A total the engine cannot tell: a busy bar and the time written.
    W->ConverterProgress(65'000, -1);
    busyText = W->labProgress->text();
    busyMaximum = W->pbProgress->maximum();
    QTest::mouseClick(W->bbPause, Qt::LeftButton);
    pausedCaption = W->bbPause->text();
    QTest::mouseClick(W->bbPause, Qt::LeftButton);
    resumedCaption = W->bbPause->text();
    QTest::mouseClick(W->bbConvert, Qt::LeftButton);  // "Stop"
  });
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);

  EXPECT_EQ(busyText, "Progress:  00:01:05");
  EXPECT_EQ(busyMaximum, 0);
  EXPECT_EQ(W->pbProgress->maximum(), 100);  // a normal bar again when idle
  EXPECT_EQ(pausedCaption, "Resume");
  EXPECT_EQ(resumedCaption, "Pause");
  EXPECT_TRUE(outputExisted);
  EXPECT_EQ(W->LastOutputPath(), Out.path() + "/" + ExpectedName(clip));
  EXPECT_FALSE(QFile::exists(W->LastOutputPath()));
  EXPECT_TRUE(QDir(Out.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(Sounds.empty());  // not finished: no sound
  EXPECT_TRUE(Urls.empty());    // and no folder
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(W->bbConvert->text(), "&Convert");
  EXPECT_TRUE(W->bbPause->isHidden());
  EXPECT_FALSE(W->Converting());
}

TEST_F(WindowTest, AnInputThatVanishedIsReportedAndTheWindowReturnsToIdle) {
  const QString copy = Out.path() + "/gone.mp4";
  ASSERT_TRUE(QFile::copy(Clip(), copy));
  AddWithButton(copy);
  ASSERT_EQ(W->RowCount(), 1);
  ASSERT_TRUE(QFile::remove(copy));
  QTemporaryDir target;
  ChooseFolder(target.path());
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);

  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].kind, TMessageKind::mkPlain);
  EXPECT_EQ(Messages[0].caption, "Warning");
  EXPECT_TRUE(Messages[0].text.startsWith("Cannot Convert this video file, please check the file formats!"));
  EXPECT_GT(Messages[0].text.size(), QString(text::CannotConvert).size());  // with the reason
  EXPECT_EQ(W->bbConvert->text(), "&Convert");
  EXPECT_TRUE(W->bbPause->isHidden());
  EXPECT_TRUE(W->bbRemove->isEnabled());
  EXPECT_TRUE(QDir(target.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(Sounds.empty());
}

// A fresh account has no Desktop: the default folder is made with all its
// levels, and so is a saved folder whose parent has gone. When done, the
// window says where the file is until the next action; a click on the path
// opens its folder.
TEST_F(WindowTest, AFreshHomeWithoutDesktopConvertsAndShowsWhereTheFileWent) {
  QTemporaryDir home;
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toLocal8Bit());
  W = MakeWindow();
  qputenv("HOME", realHome);
  const QString folder = home.path() + "/Desktop/Pivora/";
  ASSERT_EQ(W->OutputFolder(), folder);
  ASSERT_FALSE(QDir(home.path() + "/Desktop").exists());
  const QString clip = Clip();
  AddWithButton(clip);
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  EXPECT_TRUE(Messages.empty()) << Messages[0].text.toStdString();
  EXPECT_EQ(W->LastOutputPath(), folder + ExpectedName(clip));
  EXPECT_TRUE(QFile::exists(W->LastOutputPath()));

  // The path is a link to its folder.
  const int prefix = W->labProgress->fontMetrics().horizontalAdvance("Done:  ");
  Urls.clear();
  QTest::mouseClick(W->labProgress, Qt::LeftButton, {}, QPoint(prefix + 15, W->labProgress->height() / 2));
  ASSERT_EQ(Urls.size(), 1u);
  EXPECT_EQ(QDir(Urls[0].toLocalFile()), QDir(folder));
  // A desktop with nothing to open it says so on the same line.
  OpenUrlWorks = false;
  QTest::mouseClick(W->labProgress, Qt::LeftButton, {}, QPoint(prefix + 15, W->labProgress->height() / 2));
  EXPECT_EQ(W->labProgress->text(),
            "Could not open " + QDir::toNativeSeparators(QDir::cleanPath(folder)) +
                ": no program to open it was found.");
  OpenUrlWorks = true;
  // Choosing another style is the next action: the line clears.
  SelectPreset(2);
  EXPECT_TRUE(W->labProgress->text().isEmpty());
  EXPECT_EQ(W->pbProgress->value(), 0);

  W->close();
  W.reset();
  QSettings("Corvane", "Pivora").setValue("Configuration/OutPath", home.path() + "/gone/saved/");
  W = MakeWindow();
  AddWithButton(clip);
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(QFile::exists(home.path() + "/gone/saved/" + ExpectedName(clip)));
}

// An output folder that is really a file: the message names the folder and
// the reason, not the video's format; nothing is written.
TEST_F(WindowTest, AnOutputFolderThatIsAFileIsNamedAndTheWindowReturnsToIdle) {
  AddWithButton(Clip());
  const QString notes = Out.path() + "/notes.txt";
  QFile f(notes);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  ChooseFolder(notes);
  QTest::mouseClick(W->bbConvert, Qt::LeftButton);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].caption, "Warning");
  EXPECT_EQ(Messages[0].text, "The output folder " + notes + " is a file, not a folder.");
  EXPECT_EQ(QDir(Out.path()).entryList(QDir::Files), QStringList{"notes.txt"});
  EXPECT_TRUE(W->labProgress->text().isEmpty());
  EXPECT_EQ(W->bbConvert->text(), "&Convert");
  EXPECT_TRUE(W->bbPause->isHidden());
  EXPECT_FALSE(W->Converting());
  EXPECT_TRUE(Urls.empty());
}

TEST_F(WindowTest, TerminationEventsPlayTheSoundOrWarnAndResetTheStyle) {
  AddWithButton(Clip());
  SelectPreset(4);
  // A task that finished: the completion sound (the switch is on).
  W->ConverterTerminate(0, true, false, QString());
  EXPECT_EQ(Sounds.size(), 1u);
  EXPECT_TRUE(Messages.empty());
  // A task that failed: the warning, and the style goes back to normal.
  W->ConverterTerminate(0, false, true, "Error while decoding stream #0:0");
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].kind, TMessageKind::mkPlain);
  EXPECT_EQ(Messages[0].caption, "Warning");
  EXPECT_EQ(Messages[0].text, "Cannot Convert this video file, please check the file formats!");
  EXPECT_EQ(Sounds.size(), 1u);
  EXPECT_EQ(W->PresetIndex(), 0);
  EXPECT_EQ(W->cbPresets->currentIndex(), 0);
  EXPECT_TRUE(W->imgRightScree->Picture() == W->imgLeftScree->Picture());
}

// Runs fn with stderr going to a file; returns what was written there.
QString StderrOf(const std::function<void()>& fn) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/stderr.txt";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(file, STDERR_FILENO);
  close(file);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromLocal8Bit(f.readAll());
}

TEST(CompletionSound, PlaysOnTheDummyDeviceAndToleratesMissingFiles) {
  // SDL_AUDIODRIVER=dummy stands in for a sound card.
  EXPECT_TRUE(PlayWaveSync(DataFile("click_22.wav")));
  EXPECT_FALSE(PlayWaveSync(AppFolder() + "Data/no-such-sound.wav"));
}

// Without a sound card the sound library's complaints stay off the terminal.
TEST(CompletionSound, AMissingSoundDeviceIsSilent) {
  const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
  qputenv("SDL_AUDIODRIVER", "alsa");
  const QString err = StderrOf([] { PlayWaveSync(DataFile("click_22.wav")); });
  qputenv("SDL_AUDIODRIVER", driver);
  EXPECT_EQ(err, "");
}

// Folders and addresses go through the desktop services, which hand them
// to the desktop's opener; where nothing can open them the call says so,
// and what the toolkit or an opener would print stays off the terminal.
class TUrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Opened;
 public slots:
  void Open(const QUrl& url) { Opened << url; }
};

TEST(OpenFolder, GoesThroughTheDesktopServicesAndFailsQuietly) {
  QTemporaryDir folder;
  const QUrl url = QUrl::fromLocalFile(folder.path());
  TUrlRecorder recorder;
  QDesktopServices::setUrlHandler("file", &recorder, "Open");
  EXPECT_TRUE(OpenUrlQuietly(url));
  QDesktopServices::unsetUrlHandler("file");
  ASSERT_EQ(recorder.Opened.size(), 1);
  EXPECT_EQ(recorder.Opened[0], url);
  // The headless platform opens nothing by itself, and would say so.
  bool opened = true;
  EXPECT_EQ(StderrOf([&] { opened = OpenUrlQuietly(url); }), "");
  EXPECT_FALSE(opened);
}

// Each conversion reserves its name: the next one gets the next number,
// and a name a user's file holds is passed over.
TEST(OutputNaming, FirstFreeNumberIsUsed) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  std::string error;
  const auto name = [&] { return ReserveOutputName(OutputNameTemplate, "a.avi", folder, error); };
  EXPECT_EQ(name(), "a.mp4");
  EXPECT_EQ(name(), "a_1.mp4");
  QFile(dir.path() + "/a_2.mp4").open(QIODevice::WriteOnly);
  EXPECT_EQ(name(), "a_3.mp4");
}

}  // namespace
}  // namespace pivora::test

#include "ConvertTests.moc"
