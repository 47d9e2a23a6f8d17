// The dialog's form: both pages, the buttons, the player and its wiring.
#include "UnitSettings.h"

#include "Common/Support.h"
#include "FormTools.h"
#include "SelectionSlider.h"
#include "UnitConst.h"
#include "VideoPanel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

namespace pivora {

namespace {

QIcon DataGlyph(const char* name) {
  return QIcon(QPixmap(QString::fromStdString(DataFile(name))));
}

QPushButton* GlyphButton(QWidget* parent, const char* name, const char* glyph, int left, int top) {
  QPushButton* b = Place(new QPushButton(parent), name, left, top, 28, 26);
  b->setIcon(DataGlyph(glyph));
  return b;
}

// Runs the trim page's show handler each time the page becomes visible: when
// its tab is chosen, and when the dialog opens on it.
class TShowFilter : public QObject {
 public:
  TShowFilter(QObject* parent, std::function<void()> onShow) : QObject(parent), FOnShow(std::move(onShow)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) FOnShow();
    return false;
  }

 private:
  std::function<void()> FOnShow;
};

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

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(1000);
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TfrmSettings::TimerTimer);

  AddTrimKeys();
  CreatePlayer();

  if (owner) {
    const QRect o = owner->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
}

TfrmSettings::~TfrmSettings() {
  // The player draws into panPreview: it stops before the panel goes.
  FreePlayer();
}

void TfrmSettings::done(int result) {
  FreePlayer();
  QDialog::done(result);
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

  BuildVideoGroup();
  BuildRotationSwitch();
}

// The Trim page follows the switch at once: the player redraws its picture.
void TfrmSettings::BuildRotationSwitch() {
  cbIgnoreRotation =
      Place(new QCheckBox(text::IgnoreRotationOption, tsOptions), "cbIgnoreRotation", 20, 194, 316, 20);
  cbIgnoreRotation->setToolTip(text::IgnoreRotationHint);
  connect(cbIgnoreRotation, &QCheckBox::toggled, this, [this](bool checked) {
    if (FFPlayer) FFPlayer->SetIgnoreDisplayRotation(checked);
  });
}

void TfrmSettings::BuildTrimPage() {
  tsTrim = new QWidget;
  tsTrim->setObjectName("tsTrim");
  pcOptions->addTab(tsTrim, text::TrimPage);
  tsTrim->installEventFilter(new TShowFilter(tsTrim, [this] { tsTrimShow(); }));

  panPreview = Place(new TVideoPanel(tsTrim), "panPreview", 4, 4, 340, 250);
  panPreview->OnRedraw = [this] {
    if (FFPlayer) FFPlayer->Redraw();
  };
  panPreview->OnResize = [this](int w, int h) {
    if (FFPlayer) FFPlayer->Resize(w, h);
  };

  tbPreview = Place(new TSelectionSlider(tsTrim), "tbPreview", 4, 258, 340, 22);
  tbPreview->setTickPosition(QSlider::NoTicks);
  connect(tbPreview, &TSelectionSlider::MouseDown, this, &TfrmSettings::tbPreviewMouseDown);
  connect(tbPreview, &TSelectionSlider::MouseUp, this, &TfrmSettings::tbPreviewMouseUp);

  labStatus = Place(new QLabel(text::StatusCaption, tsTrim), "labStatus", 6, 284, 40, 16);
  labState = Place(new QLabel(text::ReadyCaption, tsTrim), "labState", 48, 284, 80, 16);
  labPts = Place(new QLabel(tsTrim), "labPts", 180, 284, 76, 16);
  labPts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  labDuration = Place(new QLabel(tsTrim), "labDuration", 264, 284, 76, 16);
  labDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  bbPlay = GlyphButton(tsTrim, "bbPlay", text::PlayGlyph, 6, 304);
  bbPlay->setToolTip(text::PlayHint);
  bbPlay->setProperty("Tag", 0);
  connect(bbPlay, &QPushButton::clicked, this, &TfrmSettings::bbPlayClick);
  bbStop = GlyphButton(tsTrim, "bbStop", text::StopGlyph, 38, 304);
  connect(bbStop, &QPushButton::clicked, this, &TfrmSettings::bbStopClick);

  // Usable once the page has been shown (and playing has started).
  bbSetStart = GlyphButton(tsTrim, "bbSetStart", text::SetStartGlyph, 76, 304);
  bbSetStart->setEnabled(false);
  bbSetStart->setToolTip(text::SetStartHint);
  connect(bbSetStart, &QPushButton::clicked, this, &TfrmSettings::bbSetStartClick);
  bbSetEnd = GlyphButton(tsTrim, "bbSetEnd", text::SetEndGlyph, 108, 304);
  bbSetEnd->setToolTip(text::SetEndHint);
  connect(bbSetEnd, &QPushButton::clicked, this, &TfrmSettings::bbSetEndClick);

  labVoice = Place(new QLabel(text::VoiceCaption, tsTrim), "labVoice", 148, 308, 32, 16);
  tbVolume = Place(new QSlider(Qt::Horizontal, tsTrim), "tbVolume", 182, 304, 104, 26);
  tbVolume->setRange(0, 192);
  tbVolume->setValue(100);
  tbVolume->setTickInterval(20);
  tbVolume->setTickPosition(QSlider::TicksBelow);
  connect(tbVolume, &QSlider::valueChanged, this, &TfrmSettings::tbVolumeChange);
  cbMute = Place(new QCheckBox(text::MuteCaption, tsTrim), "cbMute", 292, 306, 54, 20);
  connect(cbMute, &QCheckBox::toggled, this, &TfrmSettings::cbMuteClick);
}

void TfrmSettings::CreatePlayer() {
  FFPlayer = std::make_unique<TFFPlayer>();
  FFPlayer->OnFileOpen = [this](TCustomPlayer*, int64_t duration, int frameWidth, int frameHeight,
                                int& screenWidth, int& screenHeight) {
    FFPlayerFileOpen(duration, frameWidth, frameHeight, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = [this](TCustomPlayer*, int64_t pts) { FFPlayerPosition(pts); };
  FFPlayer->OnOpened = [this](TCustomPlayer*, bool opened) { FFPlayerOpened(opened); };
  // Any thread: post, so that states reach the page on the GUI thread and in
  // the order they were raised.
  FFPlayer->OnState = [this](TCustomPlayer*, TPlayState state) {
    QMetaObject::invokeMethod(this, [this, state] { FFPlayerState(state); }, Qt::QueuedConnection);
  };
}

void TfrmSettings::FreePlayer() {
  Timer->stop();
  if (!FFPlayer) return;
  FFPlayer->Stop(true);
  FFPlayer.reset();
}

void TfrmSettings::SetPlayState(const char* glyph, int tag) {
  bbPlay->setIcon(DataGlyph(glyph));
  bbPlay->setProperty("Tag", tag);
}

int TfrmSettings::PlayTag() const { return bbPlay->property("Tag").toInt(); }

}  // namespace pivora
