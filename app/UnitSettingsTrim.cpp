// The "Trim" page at work: playing the entry's file in the panel, following
// the position on the slider, and taking the position as the start or the
// end of the part to convert.
#include "UnitSettings.h"

#include "Common/Support.h"
#include "SelectionSlider.h"
#include "UnitConst.h"
#include "UnitFunction.h"
#include "VideoPanel.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace pivora {

namespace {

// Whole seconds of a time in microseconds, as the page shows times.
QString TimeText(int64_t us) { return SecondsToText(std::max<int64_t>(0, us / 1000000)); }

// Within this much of the end the timer that stops playing is armed (µs).
constexpr int64_t NearEnd = 200000;
constexpr int64_t OneSecond = 1000000;

// A mark's time to the tenth of a second, from milliseconds.
QString MarkText(int64_t ms) {
  ms = std::max<int64_t>(0, ms);
  return SecondsToText(ms / 1000) + "." + QString::number(ms % 1000 / 100);
}

}  // namespace

void TfrmSettings::ShowPlayerError() {
  const QString reason = FFPlayer ? QString::fromStdString(FFPlayer->LastError()) : QString();
  if (Message)
    Message(this, TMessageKind::mkPlain, text::AppTitle, reason);
  else
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
}

void TfrmSettings::tsTrimShow() {
  if (!FFPlayer) CreatePlayer();  // shown again after closing
  FFPlayer->SetStyle(FStyle);
  FFPlayer->SetIgnoreDisplayRotation(cbIgnoreRotation->isChecked());
  if (!FFPlayer->LibrariesLoaded() && !FFPlayer->LoadLibraries(AppFolder() + text::DllFolder)) {
    ShowPlayerError();
    return;
  }
  if (FFirstTrimShow) {
    bbPlayClick();
    bbSetStart->setEnabled(true);
    FFirstTrimShow = false;
  }
}

void TfrmSettings::bbPlayClick() {
  if (!FFPlayer) return;
  switch (PlayTag()) {
    case 0: {
      FPreviewPanel = tsTrim->findChild<TVideoPanel*>("panPreview", Qt::FindDirectChildrenOnly);
      const uintptr_t window = FPreviewPanel ? FPreviewPanel->DrawTarget() : 0;
      // Qt must not paint over the pictures from the first one on.
      if (window) FPreviewPanel->SetDrawing(true);
      // The file opens on the player's thread: the window stays responsive,
      // and the button waits for the result (FFPlayerOpened).
      if (FFPlayer->BeginOpen(FFileName, window))
        bbPlay->setEnabled(false);
      else
        FFPlayerOpened(false);
      break;
    }
    case 1:
      FFPlayer->TogglePause();
      SetPlayState(text::PlayGlyph, 2);
      bbPlay->setToolTip(text::PlayHint);
      break;
    case 2:
      FFPlayer->TogglePause();
      SetPlayState(text::PauseGlyph, 1);
      bbPlay->setToolTip(text::PauseHint);
      break;
  }
}

void TfrmSettings::FFPlayerOpened(bool opened) {
  bbPlay->setEnabled(true);
  if (opened) {
    SetPlayState(text::PauseGlyph, 1);
    bbPlay->setToolTip(text::PauseHint);
    return;
  }
  if (FPreviewPanel) FPreviewPanel->SetDrawing(false);
  ShowPlayerError();
}

void TfrmSettings::FFPlayerFileOpen(int64_t duration, int, int, int& screenWidth, int& screenHeight) {
  if (FPreviewPanel) {
    // The video fills the panel, whose window is measured in device pixels.
    screenWidth = FPreviewPanel->DeviceSize().width();
    screenHeight = FPreviewPanel->DeviceSize().height();
  }
  labDuration->setText(TimeText(duration));
  labPts->setText(text::StartPosition);
  FDuration = duration;
  // One slider step per pixel of the groove.
  tbPreview->setSingleStep(1);
  tbPreview->setMaximum(tbPreview->width());
  MarkTrim();  // the part chosen before, if any
  tbPreview->SetSliderVisible(duration > 0);
  FSliderLocked = true;
  tbPreview->setValue(0);
  FSliderLocked = false;
}

void TfrmSettings::FFPlayerPosition(int64_t pts) {
  FCurrentPts = pts;
  labPts->setText(TimeText(pts));
  // A thumb the user holds stays under the mouse.
  if (pts > 0 && FDuration > 0 && !tbPreview->isSliderDown())
    tbPreview->setValue(int(int64_t(tbPreview->maximum()) * pts / FDuration));
  // Without a known duration every position would count as near the end;
  // the end itself (psEnd) arms the timer then.
  if (FDuration > 0 && pts + NearEnd >= FDuration && !Timer->isActive()) Timer->start();
}

void TfrmSettings::TimerTimer() {
  bbStopClick();
  Timer->stop();
}

void TfrmSettings::bbStopClick() {
  if (FFPlayer) FFPlayer->Stop(true);  // also ends an open under way
  bbPlay->setEnabled(true);
  if (FPreviewPanel && !(FFPlayer && FFPlayer->Playing())) FPreviewPanel->SetDrawing(false);
  // Armed before the stop (or by a position served while stopping), the
  // timer would stop the next playback.
  Timer->stop();
  tbPreview->setValue(0);
  labDuration->clear();
  labPts->clear();
  SetPlayState(text::PlayGlyph, 0);  // the hint stays as it was
}

void TfrmSettings::tbPreviewMouseDown() {
  if (FFPlayer) FFPlayer->Pause();
}

void TfrmSettings::tbPreviewMouseUp() {
  if (!FFPlayer) return;
  // A release of another button during a drag: the drag goes on, no seek.
  // Qt reports the primary button as the left one, also for swapped buttons.
  if (!FSliderLocked && !(QGuiApplication::mouseButtons() & Qt::LeftButton) && tbPreview->maximum() > 0)
    SeekTo(FDuration * tbPreview->value() / tbPreview->maximum());
  FFPlayer->Resume();
  // Playing again after the user's own pause: the button shows it.
  if (PlayTag() == 2) {
    SetPlayState(text::PauseGlyph, 1);
    bbPlay->setToolTip(text::PauseHint);
  }
}

void TfrmSettings::SeekTo(int64_t pts) {
  if (FDuration <= 0) return;
  pts = std::clamp<int64_t>(pts, 0, FDuration);
  if (FFPlayer) FFPlayer->Seek(pts);  // nothing while stopped
  // The position is the target from now on: a mark set before the player
  // reports it is set where the thumb is.
  FCurrentPts = pts;
  labPts->setText(TimeText(pts));
  tbPreview->setValue(int(int64_t(tbPreview->maximum()) * pts / FDuration));
}

void TfrmSettings::tbVolumeChange(int value) {
  // Kept as it is, also above 128: the sound is amplified then.
  if (FFPlayer) FFPlayer->SetAudioVolume(value);
}

void TfrmSettings::cbMuteClick(bool checked) {
  if (FFPlayer) FFPlayer->SetMute(checked);
}

void TfrmSettings::bbSetStartClick() {
  // A position outside the clip is no start: the click changes nothing.
  if (FCurrentPts < 0 || FCurrentPts > FDuration) return;
  const int64_t start = FCurrentPts / 1000;
  const int64_t clipEnd = FDuration / 1000;
  // An end set before stays when it lies after the new start; otherwise
  // the part runs to the end of the clip.
  const int64_t end = FTrimDuration > 0 && FTrimStart + FTrimDuration > start ? FTrimStart + FTrimDuration : clipEnd;
  if (start < end) SetTrim(start, end);
}

void TfrmSettings::bbSetEndClick() {
  // A position outside the clip is no end: the click changes nothing.
  if (FCurrentPts < 0 || FCurrentPts > FDuration) return;
  const int64_t end = FCurrentPts / 1000;
  // An end before the start moves the start to the beginning.
  const int64_t start = FTrimStart < end ? FTrimStart : 0;
  if (start < end) SetTrim(start, end);
}

void TfrmSettings::SetTrim(int64_t startMs, int64_t endMs) {
  FTrimStart = int32_t(startMs);
  FTrimDuration = int32_t(endMs - startMs);
  MarkTrim();
}

void TfrmSettings::MarkTrim() {
  // The marks are drawn from the trim values alone, so that what the slider
  // shows is what will be converted.
  // A length of 0 runs to the end; 0 and 0 is the whole clip, unmarked.
  const bool marked = (FTrimStart > 0 || FTrimDuration > 0) && FDuration > 0;
  const int64_t endMs = FTrimDuration > 0 ? int64_t(FTrimStart) + FTrimDuration : FDuration / 1000;
  const auto at = [&](int64_t ms) {
    return int(std::clamp<int64_t>(int64_t(tbPreview->maximum()) * ms * 1000 / FDuration, 0, tbPreview->maximum()));
  };
  tbPreview->SetSelStart(marked ? at(FTrimStart) : 0);
  tbPreview->SetSelEnd(marked ? at(endMs) : 0);
  const QString start = marked ? MarkText(FTrimStart) : QString();
  const QString end = marked ? MarkText(endMs) : QString();
  bbSetStart->setToolTip(QString(text::SetStartHint) + (marked ? ": " + start : QString()));
  bbSetEnd->setToolTip(QString(text::SetEndHint) + (marked ? ": " + end : QString()));
  const QString part = marked ? start + " - " + end : QString();
  tbPreview->setToolTip(part);
  labDuration->setToolTip(part);
}

void TfrmSettings::AddTrimKeys() {
  // On the page and its controls, ahead of the buttons' and the slider's own
  // handling of these keys.
  const auto key = [this](QKeySequence sequence, std::function<void()> action) {
    auto* shortcut = new QShortcut(sequence, tsTrim, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
  };
  key(Qt::Key_Space, [this] {
    if (bbPlay->isEnabled()) bbPlayClick();  // not while a file opens
  });
  key(Qt::Key_I, [this] {
    if (bbSetStart->isEnabled()) bbSetStartClick();
  });
  key(Qt::Key_O, [this] {
    if (bbSetEnd->isEnabled()) bbSetEndClick();
  });
  key(Qt::Key_Left, [this] { SeekTo(FCurrentPts - OneSecond); });
  key(Qt::Key_Right, [this] { SeekTo(FCurrentPts + OneSecond); });
  key(Qt::Key_Home, [this] { SeekTo(0); });
  key(Qt::Key_End, [this] { SeekTo(FDuration); });
}

void TfrmSettings::SetStayOnTop(bool onTop) {
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (visible) show();  // changing the flags hides the window
}

void TfrmSettings::FFPlayerState(TPlayState state) {
  labState->setText(text::PlayStateNames[int(state)]);
  switch (state) {
    case TPlayState::psPause:
    case TPlayState::psStep:
      SetStayOnTop(false);
      break;
    case TPlayState::psStop:
      SetStayOnTop(false);
      // Black again, unless a new playback has started meanwhile.
      if (FPreviewPanel && !(FFPlayer && (FFPlayer->Playing() || FFPlayer->Opening())))
        FPreviewPanel->SetDrawing(false);
      break;
    case TPlayState::psEnd:
      if (FFPlayer) FFPlayer->Stop(false);
      // Positions arm the timer only when the duration is known.
      if (FDuration <= 0 && !Timer->isActive()) Timer->start();
      break;
    case TPlayState::psPlay:
    case TPlayState::psResume:
      if (FFPlayer && FFPlayer->FFullScreen) SetStayOnTop(true);
      break;
  }
}

}  // namespace pivora
