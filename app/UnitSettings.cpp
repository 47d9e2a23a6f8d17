// The dialog's form: both pages, the buttons, the player and its wiring.
#include "UnitSettings.h"

#include "Common/Support.h"
#include "FormTools.h"
#include "SelectionSlider.h"
#include "UnitConst.h"
#include "VideoPanel.h"

#include <QBoxLayout>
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

#include <algorithm>

namespace pivora {

namespace {

QIcon DataGlyph(const char* name) {
  // A missing data file gives a null pixmap and an empty icon.
  return QIcon(QPixmap(QString::fromStdString(DataFile(name))));
}

QPushButton* GlyphButton(QWidget* parent, const char* name, const char* glyph) {
  QPushButton* b = Named(new QPushButton(parent), name);
  b->setFixedSize(28, 26);
  b->setIcon(DataGlyph(glyph));
  return b;
}

// Runs the trim page's show handler each time the page becomes visible: when
// its tab is chosen, and when the dialog opens on it.
class TShowFilter : public QObject {
 public:
  // The filter is parented to the page and is deleted with it.
  TShowFilter(QObject* parent, std::function<void()> onShow) : QObject(parent), FOnShow(std::move(onShow)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) FOnShow();
    // Returning false lets the Show event still reach the page.
    return false;
  }

 private:
  std::function<void()> FOnShow;
};

}  // namespace

TfrmSettings::TfrmSettings(QWidget* owner) : QDialog(owner) {
  setWindowTitle(text::SettingsDialogCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(FormFont());

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(7, 8, 7, 9);
  root->setSpacing(10);
  pcOptions = Named(new QTabWidget(this), "pcOptions");
  root->addWidget(pcOptions, 1);

  BuildOptionsPage();
  BuildTrimPage();
  // The dialog opens on the options page whatever order the pages were added in.
  pcOptions->setCurrentWidget(tsOptions);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  bbOk = Named(new QPushButton(text::OkCaption, this), "bbOk");
  bbOk->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  // As the default button, OK answers Enter.
  bbOk->setDefault(true);
  connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);

  // QDialog already answers Esc with reject(), which is the Cancel result.
  bbCancel = Named(new QPushButton(text::CancelCaption, this), "bbCancel");
  bbCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
  for (QPushButton* b : {bbOk, bbCancel}) {
    SetMinimum(b, 80, 27);
    buttons->addWidget(b);
  }
  root->addLayout(buttons);

  // A single-shot one-second timer that calls TimerTimer. FreePlayer stops it unconditionally, so
  // it has to exist before the player can ever be freed.
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(1000);
  Timer->setSingleShot(true);
  connect(Timer, &QTimer::timeout, this, &TfrmSettings::TimerTimer);

  AddTrimKeys();
  CreatePlayer();

  OpenAtDefaultSize(*this, DefaultSize);
  // The dialog is centred on the owner's frame; without an owner, the window system places it.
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
  // Accept, reject and Esc all pass through done(), so the player stops as the dialog closes, not
  // only when it is destroyed.
  FreePlayer();
  QDialog::done(result);
}

void TfrmSettings::BuildOptionsPage() {
  // Created without a parent; addTab reparents it to the tab widget.
  tsOptions = new QWidget;
  tsOptions->setObjectName("tsOptions");
  pcOptions->addTab(tsOptions, text::OptionsPage);
  auto* page = new QVBoxLayout(tsOptions);
  page->setContentsMargins(6, 8, 6, 8);
  page->setSpacing(8);

  gbOptions = Named(new QGroupBox(text::OptionsGroup, tsOptions), "gbOptions");
  FOptionRows = new QVBoxLayout(gbOptions);
  FOptionRows->setContentsMargins(10, 6, 6, 8);
  FOptionRows->setSpacing(6);
  page->addWidget(gbOptions);

  cbOpenFolder = AddOptionRow(text::OpenFolderOption, "cbOpenFolder");
  cbOpenFolder->setChecked(true);
  cbMusicPlay = AddOptionRow(text::MusicPlayOption, "cbMusicPlay");
  cbMusicPlay->setChecked(true);

  // The order matters: BuildRotationSwitch appends to the page layout, so the switch lands under
  // the video group, and the final stretch keeps everything at the top.
  BuildVideoGroup();
  page->addWidget(gbVideo);
  BuildRotationSwitch();
  BuildLosslessBox();
  page->addStretch(1);
}

QCheckBox* TfrmSettings::AddOptionRow(const char* caption, const char* name) {
  auto* box = Named(new QCheckBox(caption, gbOptions), name);
  FOptionRows->addWidget(box);
  return box;
}

// Under the output video group. The Trim page follows the switch at once:
// the player redraws its picture.
void TfrmSettings::BuildRotationSwitch() {
  cbIgnoreRotation = Named(new QCheckBox(text::IgnoreRotationOption, tsOptions), "cbIgnoreRotation");
  cbIgnoreRotation->setToolTip(text::IgnoreRotationHint);
  connect(cbIgnoreRotation, &QCheckBox::toggled, this, [this](bool checked) {
    // The player is absent once FreePlayer has run, so the switch then changes only the box.
    if (FFPlayer) FFPlayer->SetIgnoreDisplayRotation(checked);
  });
  tsOptions->layout()->addWidget(cbIgnoreRotation);
}

void TfrmSettings::BuildTrimPage() {
  tsTrim = new QWidget;
  tsTrim->setObjectName("tsTrim");
  pcOptions->addTab(tsTrim, text::TrimPage);
  // A Show event on the page calls tsTrimShow.
  tsTrim->installEventFilter(new TShowFilter(tsTrim, [this] { tsTrimShow(); }));
  auto* page = new QVBoxLayout(tsTrim);
  page->setContentsMargins(7, 4, 7, 4);
  page->setSpacing(4);

  panPreview = Named(new TVideoPanel(tsTrim), "panPreview");
  // The panel's redraw and resize requests go to the player only while it exists.
  panPreview->OnRedraw = [this] {
    if (FFPlayer) FFPlayer->Redraw();
  };
  panPreview->OnResize = [this](int w, int h) {
    if (FFPlayer) FFPlayer->Resize(w, h);
  };
  page->addWidget(panPreview, 1);

  tbPreview = Named(new TSelectionSlider(tsTrim), "tbPreview");
  tbPreview->setTickPosition(QSlider::NoTicks);
  connect(tbPreview, &TSelectionSlider::MouseDown, this, &TfrmSettings::tbPreviewMouseDown);
  connect(tbPreview, &TSelectionSlider::MouseUp, this, &TfrmSettings::tbPreviewMouseUp);
  page->addWidget(tbPreview);

  auto* status = new QHBoxLayout;
  status->setContentsMargins(2, 0, 4, 0);
  labStatus = Named(new QLabel(text::StatusCaption, tsTrim), "labStatus");
  labState = Named(new QLabel(text::ReadyCaption, tsTrim), "labState");
  SetMinimum(labState, 80);
  labPts = Named(new QLabel(tsTrim), "labPts");
  labDuration = Named(new QLabel(tsTrim), "labDuration");
  status->addWidget(labStatus);
  status->addWidget(labState);
  status->addStretch(1);
  // Wide enough for the longest time shown ("1 01:00:00"), so that the
  // row keeps still while the clip plays.
  for (QLabel* time : {labPts, labDuration}) {
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The width is at least 76 pixels, and otherwise the measured width of the widest time text
    // plus 4.
    SetMinimum(time, std::max(76, time->fontMetrics().horizontalAdvance("0 00:00:00.0") + 4));
    status->addWidget(time);
  }
  page->addLayout(status);

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(2, 0, 0, 4);
  controls->setSpacing(3);
  bbPlay = GlyphButton(tsTrim, "bbPlay", text::PlayGlyph);
  bbPlay->setToolTip(text::PlayHint);
  // SetPlayState changes this tag together with the play button's glyph, and PlayTag reads it
  // back.
  bbPlay->setProperty("Tag", 0);
  connect(bbPlay, &QPushButton::clicked, this, &TfrmSettings::bbPlayClick);
  bbStop = GlyphButton(tsTrim, "bbStop", text::StopGlyph);
  connect(bbStop, &QPushButton::clicked, this, &TfrmSettings::bbStopClick);

  // Usable once the page has been shown (and playing has started).
  bbSetStart = GlyphButton(tsTrim, "bbSetStart", text::SetStartGlyph);
  bbSetStart->setEnabled(false);
  bbSetStart->setToolTip(text::SetStartHint);
  connect(bbSetStart, &QPushButton::clicked, this, &TfrmSettings::bbSetStartClick);
  bbSetEnd = GlyphButton(tsTrim, "bbSetEnd", text::SetEndGlyph);
  bbSetEnd->setToolTip(text::SetEndHint);
  connect(bbSetEnd, &QPushButton::clicked, this, &TfrmSettings::bbSetEndClick);

  labVoice = Named(new QLabel(text::VoiceCaption, tsTrim), "labVoice");
  tbVolume = Named(new QSlider(Qt::Horizontal, tsTrim), "tbVolume");
  SetMinimum(tbVolume, 104);
  // The volume ranges from 0 to 192 and starts at 100; a tick every 20 puts marks at 0, 20, and so
  // on up to 180.
  tbVolume->setRange(0, 192);
  tbVolume->setValue(100);
  tbVolume->setTickInterval(20);
  tbVolume->setTickPosition(QSlider::TicksBelow);
  connect(tbVolume, &QSlider::valueChanged, this, &TfrmSettings::tbVolumeChange);
  cbMute = Named(new QCheckBox(text::MuteCaption, tsTrim), "cbMute");
  connect(cbMute, &QCheckBox::toggled, this, &TfrmSettings::cbMuteClick);

  controls->addWidget(bbPlay);
  controls->addWidget(bbStop);
  controls->addSpacing(4);
  controls->addWidget(bbSetStart);
  controls->addWidget(bbSetEnd);
  controls->addSpacing(8);
  controls->addWidget(labVoice);
  controls->addWidget(tbVolume, 1);
  controls->addWidget(cbMute);
  page->addLayout(controls);
}

void TfrmSettings::CreatePlayer() {
  FFPlayer = std::make_unique<TFFPlayer>();
  // The screen width and height are passed by reference, so FFPlayerFileOpen can set the size the
  // player draws at.
  FFPlayer->OnFileOpen = [this](TCustomPlayer*, int64_t duration, int frameWidth, int frameHeight,
                                int& screenWidth, int& screenHeight) {
    FFPlayerFileOpen(duration, frameWidth, frameHeight, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = [this](TCustomPlayer*, int64_t pts) { FFPlayerPosition(pts); };
  FFPlayer->OnOpened = [this](TCustomPlayer*, bool opened) { FFPlayerOpened(opened); };
  // Any thread: post, so that states reach the page on the GUI thread and in
  // the order they were raised.
  FFPlayer->OnState = [this](TCustomPlayer*, TPlayState state) {
    // The state is copied into the queued call, so each call carries the value it had when it was
    // raised.
    QMetaObject::invokeMethod(this, [this, state] { FFPlayerState(state); }, Qt::QueuedConnection);
  };
}

void TfrmSettings::FreePlayer() {
  // The timer is stopped even when the player is already gone, which makes repeated calls from
  // done() and the destructor harmless.
  Timer->stop();
  if (!FFPlayer) return;
  // The player is stopped before it is destroyed, while panPreview, which it draws into, still
  // exists.
  FFPlayer->Stop(true);
  FFPlayer.reset();
}

void TfrmSettings::SetPlayState(const char* glyph, int tag) {
  bbPlay->setIcon(DataGlyph(glyph));
  bbPlay->setProperty("Tag", tag);
}

int TfrmSettings::PlayTag() const { return bbPlay->property("Tag").toInt(); }

}  // namespace pivora
