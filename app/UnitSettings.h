// The "Settings" dialog: the after-conversion switches ("Options" page) and
// the "Trim" page, where an embedded player shows the entry's file and the
// user takes the playing position as the start or the end of the part to
// convert. The dialog reports the trim start and length in milliseconds.
//
// Threads: the dialog, its controls and its handlers live on the GUI
// thread. The player raises OnFileOpen, OnOpened and OnPosition there; OnState comes
// from the player's event-loop thread for psPlay, psEnd and psStop and from
// the caller for psPause and psResume: the dialog posts every state to the
// GUI thread as a queued call, so they are handled there in the order they
// were raised. The player is stopped (its threads joined) and freed when the
// dialog closes, before the panel it draws into goes.
#pragma once

#include "Converter/VideoCodecs.h"
#include "Player/FFPlayer.h"
#include "ShellHooks.h"

#include <QDialog>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace pivora {

class TSelectionSlider;
class TVideoPanel;

class TfrmSettings : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSettings(QWidget* owner);
  ~TfrmSettings() override;

  // The size the dialog opens at, unless its font needs more.
  static constexpr QSize DefaultSize{372, 416};

  // Set by the owner before showing: the file system's bytes.
  std::string FFileName;
  // Shows the player's failures; the owner passes its shell's hook.
  decltype(TShellHooks::Message) Message;
  // Milliseconds; 0 and 0 mean the whole clip. Set by the owner before
  // showing to the entry's part, which the Trim page then marks.
  int32_t FTrimStart = 0;
  int32_t FTrimDuration = 0;
  // Set by the owner before showing: the chosen style, which the Trim page
  // shows applied to the clip.
  TPictureTransform FStyle;

  QPushButton* bbOk = nullptr;
  QPushButton* bbCancel = nullptr;
  QTabWidget* pcOptions = nullptr;
  QWidget* tsOptions = nullptr;
  QGroupBox* gbOptions = nullptr;
  QCheckBox* cbOpenFolder = nullptr;
  QCheckBox* cbMusicPlay = nullptr;
  QCheckBox* cbIgnoreRotation = nullptr;  // the clip's rotation flag left unread
  QGroupBox* gbVideo = nullptr;
  QLabel* labVideoCodec = nullptr;
  QComboBox* cbVideoCodec = nullptr;  // in the order of TVideoCodec
  QLabel* labQuality = nullptr;
  QSpinBox* seQuality = nullptr;      // the codec's CRF; off for a fixed-rate codec
  QCheckBox* cbLossless = nullptr;    // greyed out, with the reason, for a clip that cannot
  QWidget* tsTrim = nullptr;
  QLabel* labStatus = nullptr;
  QLabel* labState = nullptr;
  QLabel* labPts = nullptr;
  QLabel* labDuration = nullptr;
  TVideoPanel* panPreview = nullptr;
  TSelectionSlider* tbPreview = nullptr;
  QPushButton* bbPlay = nullptr;
  QPushButton* bbStop = nullptr;
  QLabel* labVoice = nullptr;
  QSlider* tbVolume = nullptr;
  QCheckBox* cbMute = nullptr;
  QPushButton* bbSetStart = nullptr;
  QPushButton* bbSetEnd = nullptr;
  // Single shot of one second, armed near the end of the clip.
  QTimer* Timer = nullptr;

  // The output video choice on the Options page: the codec and its quality
  // (outside the codec's range: its default).
  void SetVideoChoice(TVideoCodec codec, int quality);
  TVideoCodec ChosenVideoCodec() const;
  int ChosenQuality() const;
  // The lossless switch as saved, and why the clip cannot be turned
  // losslessly ("" when it can: the box is then usable). A greyed-out box
  // keeps the saved value.
  void SetLosslessChoice(bool lossless, const std::string& whyNot);
  bool ChosenLossless() const;

  // The embedded player; nullptr once the dialog has closed.
  TFFPlayer* Player() const { return FFPlayer.get(); }
  // Microseconds, as last reported by the player.
  int64_t Duration() const { return FDuration; }
  int64_t CurrentPts() const { return FCurrentPts; }

  // The page's handlers (GUI thread). Each button, slider, box and the timer
  // runs the one of its name; the player's events run the FFPlayer ones.
  void tsTrimShow();
  void bbPlayClick();
  void bbStopClick();
  void tbPreviewMouseDown();
  void tbPreviewMouseUp();
  void tbVolumeChange(int value);
  void cbMuteClick(bool checked);
  void bbSetStartClick();
  void bbSetEndClick();
  void TimerTimer();
  void FFPlayerFileOpen(int64_t duration, int frameWidth, int frameHeight, int& screenWidth,
                        int& screenHeight);
  void FFPlayerPosition(int64_t pts);
  void FFPlayerOpened(bool opened);
  void FFPlayerState(TPlayState state);

  void done(int result) override;

 private:
  void BuildOptionsPage();
  // A check box on its own row at the end of the Options page's group.
  QCheckBox* AddOptionRow(const char* caption, const char* name);
  void BuildVideoGroup();
  void BuildRotationSwitch();
  void cbVideoCodecChange(int index);
  void BuildLosslessBox();
  void BuildTrimPage();
  void CreatePlayer();
  void FreePlayer();
  // Sets bbPlay's glyph from Data/ and its state tag (0 stopped, 1 playing,
  // 2 paused).
  void SetPlayState(const char* glyph, int tag);
  int PlayTag() const;
  void ShowPlayerError();
  // The part to convert, in milliseconds of the clip; the marks follow.
  void SetTrim(int64_t startMs, int64_t endMs);
  // Marks the trim on the slider and shows its times in the tooltips.
  void MarkTrim();
  // Seeks a playing clip and takes the target as the position.
  void SeekTo(int64_t pts);
  // The page's keys: Space, I, O, Left, Right, Home, End.
  void AddTrimKeys();
  void SetStayOnTop(bool onTop);

  QVBoxLayout* FOptionRows = nullptr;  // gbOptions' rows
  std::unique_ptr<TFFPlayer> FFPlayer;
  bool FLosslessSaved = false;  // the saved switch, kept while the box is greyed out
  TVideoPanel* FPreviewPanel = nullptr;
  int64_t FDuration = 0;
  int64_t FCurrentPts = 0;
  bool FSliderLocked = false;
  bool FFirstTrimShow = true;
};

}  // namespace pivora
