// The main window: one source file at a time, a flip/rotate style with its
// thumbnail pair, an output folder, and the conversion with progress,
// pause/resume and stop.
//
// Threads: everything here runs on the GUI thread. The converter raises its
// progress and termination events on its worker threads; the handlers
// installed by the window only copy the arguments and queue a call to the
// GUI thread (Qt keeps queued calls to one object in posting order), so the
// window's fields and widgets are touched by the GUI thread alone.
#pragma once

#include "Binding/PictureTransform.h"
#include "Converter/VideoCodecs.h"
#include "ShellHooks.h"

#include <QString>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QEventLoop;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolBar;
class QToolButton;
class QTreeWidget;

namespace pivora {

class TImageBox;
class TZEraziVIV;

// One list row's data: owned by its row, freed with it.
struct rInputStreamInfo {
  std::string FileName;      // full path of the source (also the row caption)
  int64_t TrimStart = 0;     // milliseconds; 0 = from the beginning
  int32_t TrimDuration = 0;  // milliseconds; 0 = to the end
  std::string Comment;       // written into the output's "comment" tag
};

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The size the window opens at, unless its font needs more; it is never
  // made smaller.
  static constexpr QSize DefaultSize{747, 528};
  // The thumbnails are made at this size, the boxes' size at the default
  // window size, and shown scaled to the boxes as the window grows.
  static constexpr QSize ThumbnailSize{356, 286};

  // Dialogs, message boxes and other contacts with the desktop; tests replace
  // them. Set before the window is shown.
  TShellHooks Shell;

  // Files dropped on the window (or given on the command line): the first
  // one is added when Add is enabled, otherwise the drop is discarded.
  // Names in the file system's bytes; the QStringList form takes names that
  // are text.
  void DropFiles(const QList<QByteArray>& fileNames);
  void DropFiles(const QStringList& fileNames);

  // Mode 0 = converting, 1 = idle.
  void SetConvertingState(int mode);
  // Re-evaluates which actions are enabled (the list decides).
  void UpdateActions();
  // Runs an action the way a button does: rules first, then only if enabled.
  void RunAction(QAction* action);
  // Renders the right-hand thumbnail for FPresetIndex.
  void ShowPreset();
  // True if a row's caption equals name, ignoring case.
  bool FindInList(const QString& name) const;
  // The record of row i (nullptr outside the list).
  rInputStreamInfo* RowInfo(int i) const;
  int RowCount() const;

  // The output folder as shown (with trailing "/" when chosen by Browse).
  QString OutputFolder() const { return FOutputFolder; }
  bool OpenFolderSwitch() const { return FOpenFolder; }
  bool MusicPlaySwitch() const { return FMusicPlay; }
  bool IgnoreRotationSwitch() const { return FIgnoreRotation; }
  TVideoCodec VideoCodec() const { return FVideoCodec; }
  int VideoQuality() const { return FQuality; }
  bool LosslessSwitch() const { return FLossless; }
  int PresetIndex() const { return FPresetIndex; }
  bool Converting() const { return FConverting; }
  // Path of the output of the last Convert ("" before the first).
  QString LastOutputPath() const { return FLastOutputPath; }
  TZEraziVIV& Converter() { return *FConverter; }

  // The converter's events as the GUI thread handles them (durations in
  // milliseconds; index -1 = all done).
  void ConverterProgress(int currentDuration, int totalOutputDuration);
  void ConverterTerminate(int index, bool finished, bool exception, const QString& message);

  // The controls of the form.
  QToolBar* tbMenu = nullptr;
  QToolButton* tbContact = nullptr;
  QFrame* panInput = nullptr;
  QWidget* panFront = nullptr;
  QTreeWidget* lvInput = nullptr;
  QPushButton* bbAdd = nullptr;
  QPushButton* bbRemove = nullptr;
  QPushButton* bbSettings = nullptr;
  QFrame* panLeftScree = nullptr;
  TImageBox* imgLeftScree = nullptr;
  QFrame* panRightScree = nullptr;
  TImageBox* imgRightScree = nullptr;
  QFrame* panBack = nullptr;
  QGroupBox* gbOutput = nullptr;
  QComboBox* cbPresets = nullptr;
  QLineEdit* edtOutPath = nullptr;
  QPushButton* bbBrowse = nullptr;
  QGroupBox* gbConvert = nullptr;
  QProgressBar* pbProgress = nullptr;
  QLabel* labProgress = nullptr;
  QPushButton* bbConvert = nullptr;
  QPushButton* bbPause = nullptr;
  QMenu* pmContact = nullptr;
  QAction* actAdd = nullptr;
  QAction* actRemove = nullptr;
  QAction* actSettings = nullptr;
  QAction* actBrowse = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Construction (UnitMainForm.cpp).
  void BuildForm();
  void BuildInputPanel();
  void BuildOutputGroup();
  void BuildConvertGroup();
  void BuildContactMenu();
  QPushButton* BindButton(QPushButton* button, QAction* action);
  QAction* NewAction(const char* caption, const char* name, void (TfrmMain::*execute)());
  void InstallDefaultShell();
  // Settings store (UnitMainConfig.cpp).
  void ReadConfig();
  void WriteConfig();
  // Actions (UnitMainActions.cpp).
  void FormShow();
  void actAddExecute();
  void actRemoveExecute();
  void actSettingsExecute();
  void actBrowseExecute();
  void cbPresetsChange(int index);
  void tbContactMouseDown();
  void pmOurSiteClick();
  void pmEmailClick();
  void pmNewsClick();
  void LoadThumbnail();
  // Draws the left thumbnail from the grabbed frame, turned as the clip's
  // display matrix says unless FIgnoreRotation, and the right one for it.
  void DrawThumbnail();
  void Message(TMessageKind kind, const QString& caption, const QString& text);
  // Conversion (UnitMainConvert.cpp).
  void bbConvertClick();
  void bbPauseClick();
  void Convert();
  void StopConversion();
  void WireConverterEvents();
  void ShowConversionFailure(const QString& reason);
  // After a finished conversion the progress line says where the file went
  // (a link that opens its folder) until the next action clears it.
  void ShowDone(const QString& outPath);
  void ClearDone();
  // Opens a folder or an address on the desktop; when nothing can open it
  // the progress line says so (until the next action clears it).
  void OpenOnDesktop(const QUrl& url);
  // A lossless job's notice on the progress line (and in its tooltip),
  // ahead of the progress while the conversion runs.
  void ShowJobNotice(const QString& notice);

  std::unique_ptr<TZEraziVIV> FConverter;
  QList<QByteArray> FDropList;
  bool FFromDrop = false;
  bool FAllDone = false;
  int FPresetIndex = 0;
  bool FStopped = true;
  bool FOpenFolder = false;
  bool FMusicPlay = false;
  TVideoCodec FVideoCodec = TVideoCodec::vcMpeg4;
  int FQuality = 0;  // the codec's CRF; 0 for a fixed-rate codec
  bool FIgnoreRotation = false;  // clips converted and shown as stored
  // The middle frame of the last added file as stored, and its display turn.
  QImage FThumbnailFrame;
  TPictureTransform FThumbnailTurn;
  bool FLossless = false;  // turn without re-encoding where the clip allows it
  QString FJobNotice;      // how the running conversion turns out (lossless), before its progress
  int FSettingsPage = 0;
  rInputStreamInfo* FCurrent = nullptr;
  QString FOutputFolder;
  QString FLastOutputPath;      // shown
  // The task of the running Convert finished without an error.
  bool FTaskFinished = false;
  bool FDoneShown = false;
  bool FShown = false;
  // True while the Convert handler runs its wait loop.
  bool FConverting = false;
  QEventLoop* FWaitLoop = nullptr;
};

}  // namespace pivora
