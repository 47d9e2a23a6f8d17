// The main window before converting: the form, adding and removing the file,
// the thumbnail pair, the settings store, the settings dialog, the output
// folder and the contact menu.
#include "WindowTestSupport.h"

#include "ImageBox.h"
#include "UnitConst.h"
#include "UnitFunction.h"
#include "UnitSettings.h"

#include <QApplication>
#include <QRegularExpression>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/stat.h>

namespace pivora::test {
namespace {

bool IsBlack(QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; }

int NonBlackPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += IsBlack(img.pixel(x, y)) ? 0 : 1;
  return n;
}

TEST_F(WindowTest, FormCaptionsAndLayout) {
  EXPECT_EQ(W->windowTitle(), "Pivora 2.0");
  // The mnemonics' marks are not part of the text shown.
  EXPECT_EQ(W->bbAdd->text(), "&Add...");
  EXPECT_EQ(W->bbRemove->text(), "&Remove");
  EXPECT_EQ(W->bbSettings->text(), "&Settings...");
  EXPECT_EQ(W->bbBrowse->text(), "&Browse...");
  EXPECT_EQ(W->bbConvert->text(), "&Convert");
  EXPECT_EQ(W->gbOutput->title(), " Select a flip or rotate style");
  EXPECT_EQ(W->gbConvert->title(), "Convet File");
  EXPECT_EQ(W->lvInput->headerItem()->text(0), "Input File");
  EXPECT_EQ(W->tbContact->text(), "Contact Us");
  ASSERT_EQ(W->cbPresets->count(), 8);
  EXPECT_EQ(W->cbPresets->itemText(1), QString::fromUtf8("Rotate 90°CCW"));
  EXPECT_EQ(W->cbPresets->itemText(7), QString::fromUtf8("Rotate 90°CCW + Flip Vertical"));
  EXPECT_FALSE(W->edtOutPath->isEnabled());
  EXPECT_TRUE(W->bbPause->isHidden());
  EXPECT_EQ(W->focusWidget(), W->bbAdd);
  // Empty list: only Add is possible and the getting-started panel shows.
  EXPECT_TRUE(W->bbAdd->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(W->bbRemove), static_cast<QWidget*>(W->bbSettings),
                     static_cast<QWidget*>(W->bbBrowse), static_cast<QWidget*>(W->cbPresets),
                     static_cast<QWidget*>(W->bbConvert)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(W->panBack->isHidden());
}

TEST_F(WindowTest, AddingAClipFillsTheListAndDrawsTheMiddleFrame) {
  const QString clip = Clip();  // 320 x 240, 2 s
  AddWithButton(clip);
  EXPECT_EQ(OpenFileCalls, 1);
  // The video files first, with the common newer extensions, then every file.
  const QStringList filters = LastFilter.split(";;");
  ASSERT_EQ(filters.size(), 2);
  EXPECT_TRUE(filters[0].startsWith("Video Files (*.AVI *.avi *.AVM *.avm *.ASF")) << filters[0].toStdString();
  for (const char* ext : {"*.MP4", "*.mp4", "*.rmvb", "*.NSV", "*.webm", "*.m4v", "*.MTS", "*.m2ts"})
    EXPECT_TRUE(filters[0].split(QRegularExpression("[ ()]")).contains(ext)) << ext;
  EXPECT_EQ(filters[1], "All files (*)");
  ASSERT_EQ(W->RowCount(), 1);
  EXPECT_EQ(W->lvInput->topLevelItem(0)->text(0), clip);
  EXPECT_EQ(W->RowInfo(0)->FileName, clip.toStdString());
  EXPECT_EQ(W->RowInfo(0)->TrimStart, 0);
  EXPECT_EQ(W->RowInfo(0)->TrimDuration, 0);
  EXPECT_TRUE(W->panBack->isHidden());
  EXPECT_TRUE(Messages.empty());

  const QImage left = W->imgLeftScree->Picture();
  ASSERT_EQ(left.size(), QSize(356, 286));
  EXPECT_GT(NonBlackPixels(left), 356 * 200);
  // 4:3 into 356 x 286: black bars of 10 rows above and below.
  EXPECT_TRUE(IsBlack(left.pixel(178, 4)));
  EXPECT_TRUE(IsBlack(left.pixel(178, 281)));
  EXPECT_FALSE(IsBlack(left.pixel(178, 143)));
  // The red marker of the picture sits in the top-left corner of the frame.
  const QRgb red = left.pixel(12, 22);
  EXPECT_GT(qRed(red), 170);
  EXPECT_LT(qGreen(red), 90);
  EXPECT_TRUE(W->imgRightScree->Picture() == left);
  EXPECT_EQ(W->cbPresets->currentIndex(), 0);

  // One row: Add is off, everything else on.
  EXPECT_FALSE(W->bbAdd->isEnabled());
  EXPECT_TRUE(W->bbRemove->isEnabled());
  EXPECT_TRUE(W->bbSettings->isEnabled());
  EXPECT_TRUE(W->bbBrowse->isEnabled());
  EXPECT_TRUE(W->cbPresets->isEnabled());
  EXPECT_TRUE(W->bbConvert->isEnabled());
}

TEST_F(WindowTest, EveryPresetTurnsTheRightPaneLikeItsFilter) {
  AddWithButton(Clip());
  const QImage left = W->imgLeftScree->Picture();
  for (int preset = 0; preset < 8; ++preset) {
    SCOPED_TRACE(preset);
    SelectPreset(preset);
    EXPECT_EQ(W->PresetIndex(), preset);
    const QImage right = W->imgRightScree->Picture();
    EXPECT_TRUE(right == Transform(left, preset));
    if (preset == 2) EXPECT_TRUE(right == Transform(Transform(left, 4), 5));
  }
  // A new file brings the style back to "Normal Display".
  QTest::mouseClick(W->bbRemove, Qt::LeftButton);
  AddWithButton(Clip({.kind = "avi"}));
  EXPECT_EQ(W->cbPresets->currentIndex(), 0);
  EXPECT_EQ(W->PresetIndex(), 0);
  EXPECT_TRUE(W->imgRightScree->Picture() == W->imgLeftScree->Picture());
}

// For quarter turns the turned picture is taller than the pane: it is shown
// whole, scaled down with black bars at the sides, like the left pane.
TEST_F(WindowTest, TheTurnedPreviewShowsTheWholePicture) {
  AddWithButton(Clip());
  const QImage left = W->imgLeftScree->Picture();
  for (int preset : {1, 3, 6, 7}) {
    SCOPED_TRACE(preset);
    SelectPreset(preset);
    const QImage shown = W->imgRightScree->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(356, 286));
    QImage expected(356, 286, QImage::Format_RGB32);
    expected.fill(Qt::black);
    DrawFitted(expected, Transform(left, preset));
    EXPECT_GT(Psnr(shown, expected), 35.0);
    // 286 x 356 fitted into 356 x 286: 230 columns wide, 63 black on each side.
    EXPECT_EQ(FitRect(QRect(0, 0, 286, 356), shown.rect()), QRect(63, 0, 230, 286));
    for (int y = 0; y < 286; y += 5) {
      EXPECT_TRUE(IsBlack(shown.pixel(60, y)));
      EXPECT_TRUE(IsBlack(shown.pixel(296, y)));
    }
  }
}

// The row's name stays readable when selected: the platform's selection
// colours, with a light and with a dark palette.
TEST_F(WindowTest, ASelectedRowIsReadableInLightAndDarkThemes) {
  AddWithButton(Clip());
  QTreeWidgetItem* row = W->lvInput->topLevelItem(0);
  const QPalette original = QApplication::palette();
  QPalette dark(QColor(53, 53, 53), QColor(35, 35, 35));
  dark.setColor(QPalette::Text, QColor(230, 230, 230));
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  for (const QPalette& theme : {original, dark}) {
    QApplication::setPalette(theme);
    row->setSelected(true);
    const QImage shot = W->lvInput->viewport()->grab().toImage();
    const QRect r = W->lvInput->visualItemRect(row).adjusted(2, 1, -2, -2);
    const QPalette p = W->lvInput->palette();
    const auto near = [](QRgb a, QColor b) {
      return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) < 40;
    };
    int background = 0, text = 0;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      int bg = 0, fg = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          bg += near(shot.pixel(x, y), p.color(g, QPalette::Highlight));
          fg += near(shot.pixel(x, y), p.color(g, QPalette::HighlightedText));
        }
      background = std::max(background, bg);
      text = std::max(text, fg);
    }
    EXPECT_GT(background, r.width() * r.height() / 2);  // the selection colour behind
    EXPECT_GT(text, 50);                                // and the text in its colour
  }
  QApplication::setPalette(original);
}

TEST_F(WindowTest, ASecondFileCannotBeAdded) {
  const QString first = Clip();
  AddWithButton(first);
  ASSERT_EQ(W->RowCount(), 1);
  // The button is disabled, and running its action re-checks the rule.
  W->RunAction(W->actAdd);
  QTest::mouseClick(W->bbAdd, Qt::LeftButton);
  EXPECT_EQ(OpenFileCalls, 1);
  // A drop in this state is discarded without a word.
  W->DropFiles({Clip({.kind = "avi"})});
  EXPECT_EQ(W->RowCount(), 1);
  EXPECT_EQ(W->lvInput->topLevelItem(0)->text(0), first);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(WindowTest, DroppingSeveralFilesAddsTheFirst) {
  const QString a = Clip(), b = Clip({.kind = "avi"});
  Drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  ASSERT_EQ(W->RowCount(), 1);
  EXPECT_EQ(W->lvInput->topLevelItem(0)->text(0), a);
  EXPECT_EQ(OpenFileCalls, 0);  // a drop does not open the dialog
  EXPECT_TRUE(W->panBack->isHidden());
}

// A file that cannot be read is refused with the usual text and, on a line
// of its own, why: missing, a folder, or not media.
TEST_F(WindowTest, AnUnreadableFileIsRefusedWithTheReason) {
  QTemporaryDir dir;
  const struct {
    QString name;
    QString reason;
  } cases[] = {
      {dir.path() + "/missing.avi", "No such file or directory."},
      {dir.path(), "A folder is not a regular file."},
      {Clip({.kind = "text"}), "Unknown format."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    Messages.clear();
    AddWithButton(c.name);
    EXPECT_EQ(W->RowCount(), 0);
    EXPECT_FALSE(W->panBack->isHidden());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].kind, TMessageKind::mkWarning);
    EXPECT_EQ(Messages[0].caption, "Warning");
    EXPECT_EQ(Messages[0].text.toStdString(),
              ("\r\n" + c.name + "\r\r" +
               "We cannot read this file.This is not a valid file or its format is not currently "
               "supported.\r\n" + c.reason).toStdString());
    EXPECT_TRUE(W->bbAdd->isEnabled());
  }
}

// A named pipe without a writer would block the window for ever once
// opened: it is refused before that, like any file that cannot be read.
TEST_F(WindowTest, ANamedPipeIsRefusedWithoutFreezing) {
  QTemporaryDir dir;
  const QString pipe = dir.path() + "/pipe.avi";
  ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  AddWithButton(pipe);
  EXPECT_EQ(W->RowCount(), 0);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].kind, TMessageKind::mkWarning);
  EXPECT_TRUE(Messages[0].text.startsWith("\r\n" + pipe + "\r\r"));
  EXPECT_TRUE(Messages[0].text.endsWith("\r\nA named pipe is not a regular file."));
}

TEST_F(WindowTest, CancelledOpenDialogChangesNothing) {
  AddWithButton(QString());
  EXPECT_EQ(OpenFileCalls, 1);
  EXPECT_EQ(W->RowCount(), 0);
  EXPECT_TRUE(Messages.empty());
}

TEST_F(WindowTest, RemoveClearsTheListAndShowsTheBackPanel) {
  AddWithButton(Clip());
  const QImage left = W->imgLeftScree->Picture();
  QTest::mouseClick(W->bbRemove, Qt::LeftButton);
  EXPECT_EQ(W->RowCount(), 0);
  EXPECT_FALSE(W->panBack->isHidden());
  EXPECT_TRUE(W->bbAdd->isEnabled());
  EXPECT_FALSE(W->bbRemove->isEnabled());
  EXPECT_FALSE(W->bbConvert->isEnabled());
  EXPECT_TRUE(W->imgLeftScree->Picture() == left);  // the thumbnails stay
}

TEST_F(WindowTest, AudioOnlyFileLeavesTheLeftPaneBlack) {
  AddWithButton(Clip({.kind = "wav"}));
  ASSERT_EQ(W->RowCount(), 1);
  EXPECT_EQ(NonBlackPixels(W->imgLeftScree->Picture()), 0);
}

TEST_F(WindowTest, MissingSettingsTurnBothSwitchesOnAndUseTheDefaultFolder) {
  EXPECT_TRUE(W->OpenFolderSwitch());
  EXPECT_TRUE(W->MusicPlaySwitch());
  EXPECT_EQ(W->edtOutPath->text().toStdString(), DefaultOutputFolder());
  W->close();
  W.reset();
  {
    QSettings s("Corvane", "Pivora");
    EXPECT_EQ(s.value("Configuration/OpenFolder").toString(), "1");
    EXPECT_EQ(s.value("Configuration/MusicPlay").toString(), "1");
    EXPECT_EQ(s.value("Configuration/OutPath").toString().toStdString(), DefaultOutputFolder());
    s.setValue("Configuration/OpenFolder", "0");
    s.setValue("Configuration/MusicPlay", "");
    s.setValue("Configuration/OutPath", "");
  }
  W = MakeWindow();
  EXPECT_FALSE(W->OpenFolderSwitch());
  EXPECT_TRUE(W->MusicPlaySwitch());  // only "0" turns a switch off
  EXPECT_EQ(W->edtOutPath->text().toStdString(), DefaultOutputFolder());
  W->close();
  W.reset();
  QSettings("Corvane", "Pivora").setValue("Configuration/OutPath", Out.path() + "/");
  W = MakeWindow();
  EXPECT_EQ(W->edtOutPath->text(), Out.path() + "/");
  EXPECT_EQ(W->OutputFolder(), Out.path() + "/");
}

TEST_F(WindowTest, SettingsDialogCarriesTheSwitchesAndTheTrim) {
  AddWithButton(Clip());
  W->RowInfo(0)->TrimStart = 5000;
  W->RowInfo(0)->TrimDuration = 1000;
  int shown = 0;
  OnDialog = [&](QDialog& d) {
    ++shown;
    auto* s = dynamic_cast<TfrmSettings*>(&d);
    EXPECT_NE(s, nullptr);
    if (!s) return int(QDialog::Rejected);
    EXPECT_EQ(s->windowTitle(), "Settings");
    EXPECT_EQ(s->size(), QSize(372, 416));
    EXPECT_EQ(s->FFileName, W->RowInfo(0)->FileName);
    EXPECT_EQ(s->pcOptions->tabText(0), "Options");
    EXPECT_EQ(s->pcOptions->tabText(1), "Trim");
    EXPECT_EQ(s->gbOptions->title(), "Set the Options");
    EXPECT_EQ(s->cbOpenFolder->text(), "Open the output file folder after the conversion.");
    EXPECT_EQ(s->cbMusicPlay->text(), "Turn on the warning note after one conversion done.");
    EXPECT_FALSE(s->bbSetStart->isEnabled());  // until the trim page is shown
    EXPECT_EQ(s->tbVolume->maximum(), 192);
    EXPECT_EQ(s->tbVolume->value(), 100);
    // The row's part goes in; OK keeps it unless the page changes it.
    EXPECT_EQ(s->FTrimStart, 5000);
    EXPECT_EQ(s->FTrimDuration, 1000);
    if (shown == 1) {
      EXPECT_EQ(s->pcOptions->currentIndex(), 0);
      EXPECT_TRUE(s->cbOpenFolder->isChecked());
      EXPECT_TRUE(s->cbMusicPlay->isChecked());
      s->cbOpenFolder->setChecked(false);
      s->pcOptions->setCurrentIndex(1);
      return int(QDialog::Accepted);
    }
    // The page and the switches come back as they were left.
    EXPECT_EQ(s->pcOptions->currentIndex(), 1);
    EXPECT_FALSE(s->cbOpenFolder->isChecked());
    s->cbMusicPlay->setChecked(false);
    s->FTrimStart = 0;
    s->pcOptions->setCurrentIndex(0);
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  EXPECT_FALSE(W->OpenFolderSwitch());
  EXPECT_TRUE(W->MusicPlaySwitch());
  EXPECT_EQ(W->RowInfo(0)->TrimStart, 5000);
  EXPECT_EQ(W->RowInfo(0)->TrimDuration, 1000);
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(W->MusicPlaySwitch());  // cancelled
  EXPECT_EQ(W->RowInfo(0)->TrimStart, 5000);
}

TEST_F(WindowTest, BrowseSetsTheFolderAndRefusesOpticalDiscs) {
  // A folder not made yet: the dialog opens at the nearest one that exists.
  QSettings("Corvane", "Pivora").setValue("Configuration/OutPath", Out.path() + "/not/yet/");
  W = MakeWindow();
  AddWithButton(Clip());
  ChooseFolder(Out.path());
  EXPECT_EQ(LastBrowseTitle, "Select Output Folder");
  EXPECT_EQ(QDir(LastBrowseStart), QDir(Out.path()));
  EXPECT_EQ(W->edtOutPath->text(), Out.path() + "/");
  QDir(Out.path()).mkdir("sub");
  ChooseFolder(Out.path() + "/sub");
  ChooseFolder(Out.path());
  EXPECT_EQ(QDir(LastBrowseStart), QDir(Out.path() + "/sub"));  // the chosen folder
  EXPECT_EQ(W->OutputFolder(), Out.path() + "/");

  ChooseFolder(QString());  // cancelled: nothing changes
  EXPECT_EQ(W->OutputFolder(), Out.path() + "/");

  OpticalDisc = true;
  ChooseFolder(Out.path());
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].text, "Output folder cannot be located in CD-ROM.");
  EXPECT_EQ(Messages[0].caption, "Pivora");
  EXPECT_EQ(Messages[0].kind, TMessageKind::mkInformation);
  EXPECT_TRUE(W->edtOutPath->text().isEmpty());
  EXPECT_TRUE(W->OutputFolder().isEmpty());
}

TEST_F(WindowTest, ContactMenuOpensOurAddresses) {
  QTest::mousePress(W->tbContact, Qt::RightButton);
  EXPECT_FALSE(W->pmContact->isVisible());
  QTest::mousePress(W->tbContact, Qt::LeftButton);
  EXPECT_TRUE(W->pmContact->isVisible());
  W->pmContact->hide();

  const QList<QAction*> items = W->pmContact->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "Our Site");
  EXPECT_EQ(items[1]->text(), "Email");
  EXPECT_EQ(items[2]->text(), "News");
  for (QAction* a : items) a->trigger();
  ASSERT_EQ(Urls.size(), 3u);
  EXPECT_EQ(Urls[0].scheme(), "https");
  EXPECT_EQ(Urls[0].toString(), Urls[0].toString().toLower());
  EXPECT_EQ(Urls[1].scheme(), "mailto");
  const QString mail = QUrl::fromPercentEncoding(Urls[1].toEncoded());
  EXPECT_TRUE(mail.contains("?subject=Pivora 2.0&Body=Welcome you for using this software!"))
      << mail.toStdString();
  EXPECT_EQ(Urls[2].scheme(), "https");
}

// The Options page's codec choice reaches the window on OK and the settings
// store on close, and comes back with the next window; unknown or
// out-of-range stored values give way to the defaults.
TEST_F(WindowTest, VideoCodecChoiceGoesThroughTheDialogAndTheSettingsStore) {
  EXPECT_EQ(W->VideoCodec(), TVideoCodec::vcMpeg4);
  AddWithButton(Clip());
  OnDialog = [&](QDialog& d) {
    auto* s = dynamic_cast<TfrmSettings*>(&d);
    if (!s) return int(QDialog::Rejected);
    EXPECT_EQ(s->gbVideo->title(), "Output video");
    EXPECT_EQ(s->labVideoCodec->text(), "Video codec");
    const QStringList captions = {"MPEG-4 Part 2", "H.264", "H.265", "AV1"};
    EXPECT_EQ(s->cbVideoCodec->count(), captions.size());
    for (int i = 0; i < captions.size(); ++i) EXPECT_EQ(s->cbVideoCodec->itemText(i), captions[i]);
    EXPECT_EQ(s->cbVideoCodec->currentIndex(), 0);
    EXPECT_FALSE(s->seQuality->isEnabled());  // a fixed rate, shown as such
    EXPECT_EQ(s->seQuality->text(), "1.3 Mbit/s");
    s->cbVideoCodec->setCurrentIndex(1);
    EXPECT_TRUE(s->seQuality->isEnabled());
    EXPECT_EQ(s->seQuality->value(), 23);
    EXPECT_EQ(s->seQuality->maximum(), 51);
    s->seQuality->setValue(30);
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  EXPECT_EQ(W->VideoCodec(), TVideoCodec::vcH264);
  EXPECT_EQ(W->VideoQuality(), 30);
  W->close();
  W.reset();
  {
    QSettings s("Corvane", "Pivora");
    EXPECT_EQ(s.value("Configuration/VideoCodec").toString(), "h264");
    EXPECT_EQ(s.value("Configuration/Quality").toInt(), 30);
  }
  W = MakeWindow();
  EXPECT_EQ(W->VideoCodec(), TVideoCodec::vcH264);
  EXPECT_EQ(W->VideoQuality(), 30);

  const struct {
    const char* Codec;
    const char* Quality;
    TVideoCodec WantCodec;
    int WantQuality;
  } stored[] = {
      {"vp9", "30", TVideoCodec::vcMpeg4, 0},
      {"h265", "99", TVideoCodec::vcH265, 28},
      {"av1", "40", TVideoCodec::vcAV1, 40},
  };
  for (const auto& c : stored) {
    W->close();
    W.reset();
    QSettings("Corvane", "Pivora").setValue("Configuration/VideoCodec", c.Codec);
    QSettings("Corvane", "Pivora").setValue("Configuration/Quality", c.Quality);
    W = MakeWindow();
    EXPECT_EQ(W->VideoCodec(), c.WantCodec) << c.Codec;
    EXPECT_EQ(W->VideoQuality(), c.WantQuality) << c.Codec;
  }
}

// A clip stored on its side whose flag says "turn a quarter clockwise": the
// thumbnail shows it upright, as players do, and the preview applies the
// style to that. The Options page's switch shows the stored picture instead,
// and the switch is kept in the settings store.
TEST_F(WindowTest, ThumbnailsShowAFlaggedClipAsPlayersDo) {
  FixtureSpec spec;  // 320 x 240 stored
  spec.displayMatrix = DisplayMatrix(1, false);
  AddWithButton(Clip(spec));
  const QColor red(255, 0, 0), blue(0, 0, 255);
  auto near = [](QRgb c, const QColor& want) {
    return std::abs(qRed(c) - want.red()) < 70 && std::abs(qGreen(c) - want.green()) < 70 &&
           std::abs(qBlue(c) - want.blue()) < 70;
  };
  const QImage left = W->imgLeftScree->Picture();
  // Upright the picture is 240 x 320: bars at the sides instead of above.
  const QRect portrait = FitRect(QRect(0, 0, 240, 320), left.rect());
  EXPECT_TRUE(IsBlack(left.pixel(portrait.left() - 4, 143)));
  EXPECT_TRUE(IsBlack(left.pixel(portrait.right() + 4, 143)));
  EXPECT_FALSE(IsBlack(left.pixel(178, 4)));
  // Turned clockwise: the stored top-left red corner is top-right, the
  // bottom-left blue one top-left.
  EXPECT_TRUE(near(left.pixel(portrait.right() - 8, portrait.top() + 8), red));
  EXPECT_TRUE(near(left.pixel(portrait.left() + 8, portrait.top() + 8), blue));
  SelectPreset(1);
  EXPECT_TRUE(W->imgRightScree->Picture() == Transform(left, 1));

  OnDialog = [&](QDialog& d) {
    auto* s = dynamic_cast<TfrmSettings*>(&d);
    if (!s) return int(QDialog::Rejected);
    EXPECT_EQ(s->cbIgnoreRotation->text(), "Ignore the clip's rotation flag");
    EXPECT_FALSE(s->cbIgnoreRotation->isChecked());
    EXPECT_EQ(s->FStyle, PresetTransform(1));  // the Trim page shows the style
    s->cbIgnoreRotation->setChecked(true);
    return int(QDialog::Accepted);
  };
  QTest::mouseClick(W->bbSettings, Qt::LeftButton);
  EXPECT_TRUE(W->IgnoreRotationSwitch());
  const QImage stored = W->imgLeftScree->Picture();
  const QRect landscape = FitRect(QRect(0, 0, 320, 240), stored.rect());
  EXPECT_TRUE(IsBlack(stored.pixel(178, landscape.top() - 4)));
  EXPECT_TRUE(near(stored.pixel(landscape.left() + 8, landscape.top() + 8), red));
  EXPECT_EQ(W->PresetIndex(), 1);  // the style stays, applied to the new picture
  EXPECT_TRUE(W->imgRightScree->Picture() == Transform(stored, 1));

  W->close();
  W.reset();
  EXPECT_EQ(QSettings("Corvane", "Pivora").value("Configuration/IgnoreRotation").toString(), "1");
  W = MakeWindow();
  EXPECT_TRUE(W->IgnoreRotationSwitch());
}

}  // namespace
}  // namespace pivora::test
