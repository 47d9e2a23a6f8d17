#include "UnitSettings.h"

#include "Common/Support.h"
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
  if (owner) setFont(owner->font());

  pcOptions = new QTabWidget(this);
  pcOptions->setObjectName("pcOptions");
  pcOptions->setGeometry(8, 8, 356, 362);

  BuildOptionsPage();
  BuildTrimPage();
  pcOptions->setCurrentWidget(tsOptions);

  bbOk = new QPushButton(text::OkCaption, this);
  bbOk->setObjectName("bbOk");
  bbOk->setGeometry(196, 380, 80, 27);
  bbOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  bbOk->setDefault(true);
  connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);

  // QDialog already answers Esc with reject(), which is the Cancel result.
  bbCancel = new QPushButton(text::CancelCaption, this);
  bbCancel->setObjectName("bbCancel");
  bbCancel->setGeometry(284, 380, 80, 27);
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

  gbOptions = new QGroupBox(text::OptionsGroup, tsOptions);
  gbOptions->setObjectName("gbOptions");
  gbOptions->setGeometry(8, 8, 336, 84);

  cbOpenFolder = new QCheckBox(text::OpenFolderOption, gbOptions);
  cbOpenFolder->setObjectName("cbOpenFolder");
  cbOpenFolder->setGeometry(12, 24, 316, 20);
  cbOpenFolder->setChecked(true);

  cbMusicPlay = new QCheckBox(text::MusicPlayOption, gbOptions);
  cbMusicPlay->setObjectName("cbMusicPlay");
  cbMusicPlay->setGeometry(12, 50, 316, 20);
  cbMusicPlay->setChecked(true);
}

void TfrmSettings::BuildTrimPage() {
  tsTrim = new QWidget;
  tsTrim->setObjectName("tsTrim");
  pcOptions->addTab(tsTrim, text::TrimPage);

  panPreview = new QFrame(tsTrim);
  panPreview->setObjectName("panPreview");
  panPreview->setGeometry(4, 4, 340, 250);
  panPreview->setAutoFillBackground(true);
  QPalette black = panPreview->palette();
  black.setColor(QPalette::Window, Qt::black);
  panPreview->setPalette(black);

  labTrimNote = new QLabel(text::TrimNotAvailable, panPreview);
  labTrimNote->setObjectName("labTrimNote");
  labTrimNote->setGeometry(10, 105, 320, 40);
  labTrimNote->setAlignment(Qt::AlignCenter);
  labTrimNote->setWordWrap(true);
  QPalette grey = labTrimNote->palette();
  grey.setColor(QPalette::WindowText, QColor(200, 200, 200));
  labTrimNote->setPalette(grey);

  tbPreview = new QSlider(Qt::Horizontal, tsTrim);
  tbPreview->setObjectName("tbPreview");
  tbPreview->setGeometry(4, 258, 340, 22);
  tbPreview->setTickPosition(QSlider::NoTicks);

  labStatus = new QLabel(text::StatusCaption, tsTrim);
  labStatus->setObjectName("labStatus");
  labStatus->setGeometry(6, 284, 40, 16);
  labState = new QLabel(text::ReadyCaption, tsTrim);
  labState->setObjectName("labState");
  labState->setGeometry(48, 284, 80, 16);
  labPts = new QLabel(tsTrim);
  labPts->setObjectName("labPts");
  labPts->setGeometry(180, 284, 76, 16);
  labPts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labDuration = new QLabel(tsTrim);
  labDuration->setObjectName("labDuration");
  labDuration->setGeometry(264, 284, 76, 16);
  labDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  bbPlay = new QPushButton(tsTrim);
  bbPlay->setObjectName("bbPlay");
  bbPlay->setGeometry(6, 304, 28, 26);
  bbPlay->setIcon(DataGlyph(text::PlayGlyph));
  bbPlay->setToolTip(text::PlayHint);
  bbStop = new QPushButton(tsTrim);
  bbStop->setObjectName("bbStop");
  bbStop->setGeometry(38, 304, 28, 26);
  bbStop->setIcon(style()->standardIcon(QStyle::SP_MediaStop));

  bbSetStart = new QPushButton(tsTrim);
  bbSetStart->setObjectName("bbSetStart");
  bbSetStart->setGeometry(76, 304, 28, 26);
  bbSetStart->setIcon(style()->standardIcon(QStyle::SP_MediaSeekBackward));
  bbSetEnd = new QPushButton(tsTrim);
  bbSetEnd->setObjectName("bbSetEnd");
  bbSetEnd->setGeometry(108, 304, 28, 26);
  bbSetEnd->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));

  labVoice = new QLabel(text::VoiceCaption, tsTrim);
  labVoice->setObjectName("labVoice");
  labVoice->setGeometry(148, 308, 32, 16);
  tbVolume = new QSlider(Qt::Horizontal, tsTrim);
  tbVolume->setObjectName("tbVolume");
  tbVolume->setGeometry(182, 304, 104, 26);
  tbVolume->setRange(0, 192);
  tbVolume->setValue(100);
  tbVolume->setTickInterval(20);
  tbVolume->setTickPosition(QSlider::TicksBelow);
  cbMute = new QCheckBox(text::MuteCaption, tsTrim);
  cbMute->setObjectName("cbMute");
  cbMute->setGeometry(292, 306, 54, 20);

  // Until the embedded player exists every trim control stays disabled.
  for (QWidget* w : {static_cast<QWidget*>(tbPreview), static_cast<QWidget*>(bbPlay),
                     static_cast<QWidget*>(bbStop), static_cast<QWidget*>(bbSetStart),
                     static_cast<QWidget*>(bbSetEnd), static_cast<QWidget*>(tbVolume),
                     static_cast<QWidget*>(cbMute)})
    w->setEnabled(false);
}

}  // namespace pivora
