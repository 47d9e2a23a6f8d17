// The "Settings" dialog: the after-conversion switches ("Options" page) and
// the trim page. Trimming is not available yet: the "Trim" page shows its
// controls disabled with a note, and the dialog always reports a trim of 0/0.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;
class QFrame;

namespace pivora {

class TfrmSettings : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmSettings(QWidget* owner);

  // Set by the owner before showing.
  QString FFileName;
  // Milliseconds; 0 and 0 mean the whole clip.
  int32_t FTrimStart = 0;
  int32_t FTrimDuration = 0;

  QPushButton* bbOk = nullptr;
  QPushButton* bbCancel = nullptr;
  QTabWidget* pcOptions = nullptr;
  QWidget* tsOptions = nullptr;
  QGroupBox* gbOptions = nullptr;
  QCheckBox* cbOpenFolder = nullptr;
  QCheckBox* cbMusicPlay = nullptr;
  QWidget* tsTrim = nullptr;
  QLabel* labStatus = nullptr;
  QLabel* labState = nullptr;
  QLabel* labPts = nullptr;
  QLabel* labDuration = nullptr;
  QFrame* panPreview = nullptr;
  QSlider* tbPreview = nullptr;
  QPushButton* bbPlay = nullptr;
  QPushButton* bbStop = nullptr;
  QLabel* labVoice = nullptr;
  QSlider* tbVolume = nullptr;
  QCheckBox* cbMute = nullptr;
  QPushButton* bbSetStart = nullptr;
  QPushButton* bbSetEnd = nullptr;
  QLabel* labTrimNote = nullptr;

 private:
  void BuildOptionsPage();
  void BuildTrimPage();
};

}  // namespace pivora
