#include "UnitSettings.h"

#include "Common/Support.h"
#include "FormTools.h"
#include "UnitConst.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>

namespace pivora {

namespace {

QIcon DataGlyph(const char* name) {
  return QIcon(QPixmap(QString::fromStdString(AppFolder()) + text::DataFolder + name));
}

}  // namespace

TfrmSettings::TfrmSettings(QWidget* owner) : QDialog(owner) {
  setWindowTitle(text::SettingsDialogCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(372, 416);
  setFont(FormFont());

  pcOptions = Place(new QTabWidget(this), "pcOptions", 8, 8, 356, 362);

  BuildOptionsPage();
  BuildTrimPage();
  pcOptions->setCurrentWidget(tsOptions);

  bbOk = Place(new QPushButton(text::OkCaption, this), "bbOk", 196, 380, 80, 27);
  bbOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  bbOk->setDefault(true);
  connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);

  // QDialog already answers Esc with reject(), which is the Cancel result.
  bbCancel = Place(new QPushButton(text::CancelCaption, this), "bbCancel", 284, 380, 80, 27);
  bbCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);

  if (owner) {
    const QRect o = owner->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
}

void TfrmSettings::BuildOptionsPage() {
  tsOptions = new QWidget;
  tsOptions->setObjectName("tsOptions");
  pcOptions->addTab(tsOptions, text::OptionsPage);

  gbOptions = Place(new QGroupBox(text::OptionsGroup, tsOptions), "gbOptions", 8, 8, 336, 84);

  cbOpenFolder = Place(new QCheckBox(text::OpenFolderOption, gbOptions), "cbOpenFolder", 12, 24, 316, 20);
  cbOpenFolder->setChecked(true);

  cbMusicPlay = Place(new QCheckBox(text::MusicPlayOption, gbOptions), "cbMusicPlay", 12, 50, 316, 20);
  cbMusicPlay->setChecked(true);
}

void TfrmSettings::BuildTrimPage() {
  tsTrim = new QWidget;
  tsTrim->setObjectName("tsTrim");
  pcOptions->addTab(tsTrim, text::TrimPage);

  panPreview = Place(new QFrame(tsTrim), "panPreview", 4, 4, 340, 250);
  SetColour(panPreview, QPalette::Window, Qt::black);

  labTrimNote = Place(new QLabel(text::TrimNotAvailable, panPreview), "labTrimNote", 10, 105, 320, 40);
  labTrimNote->setAlignment(Qt::AlignCenter);
  labTrimNote->setWordWrap(true);
  SetColour(labTrimNote, QPalette::WindowText, QColor(200, 200, 200));

  tbPreview = Place(new QSlider(Qt::Horizontal, tsTrim), "tbPreview", 4, 258, 340, 22);
  tbPreview->setTickPosition(QSlider::NoTicks);

  labStatus = Place(new QLabel(text::StatusCaption, tsTrim), "labStatus", 6, 284, 40, 16);
  labState = Place(new QLabel(text::ReadyCaption, tsTrim), "labState", 48, 284, 80, 16);
  labPts = Place(new QLabel(tsTrim), "labPts", 180, 284, 76, 16);
  labPts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labDuration = Place(new QLabel(tsTrim), "labDuration", 264, 284, 76, 16);
  labDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  bbPlay = Place(new QPushButton(tsTrim), "bbPlay", 6, 304, 28, 26);
  bbPlay->setIcon(DataGlyph(text::PlayGlyph));
  bbPlay->setToolTip(text::PlayHint);
  bbStop = Place(new QPushButton(tsTrim), "bbStop", 38, 304, 28, 26);
  bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

  bbSetStart = Place(new QPushButton(tsTrim), "bbSetStart", 76, 304, 28, 26);
  bbSetStart->setIcon(style()->standardIcon(QStyle::SP_MediaSeekBackward));
  bbSetEnd = Place(new QPushButton(tsTrim), "bbSetEnd", 108, 304, 28, 26);
  bbSetEnd->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));

  labVoice = Place(new QLabel(text::VoiceCaption, tsTrim), "labVoice", 148, 308, 32, 16);
  tbVolume = Place(new QSlider(Qt::Horizontal, tsTrim), "tbVolume", 182, 304, 104, 26);
  tbVolume->setRange(0, 192);
  tbVolume->setValue(100);
  tbVolume->setTickInterval(20);
  tbVolume->setTickPosition(QSlider::TicksBelow);
  cbMute = Place(new QCheckBox(text::MuteCaption, tsTrim), "cbMute", 292, 306, 54, 20);

  // Until the embedded player exists every trim control stays disabled.
  for (QWidget* w : {static_cast<QWidget*>(tbPreview), static_cast<QWidget*>(bbPlay),
                     static_cast<QWidget*>(bbStop), static_cast<QWidget*>(bbSetStart),
                     static_cast<QWidget*>(bbSetEnd), static_cast<QWidget*>(tbVolume),
                     static_cast<QWidget*>(cbMute)})
    w->setEnabled(false);
}

}  // namespace pivora
