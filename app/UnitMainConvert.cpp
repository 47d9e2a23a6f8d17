// Converting: the Convert/Stop button, pause and resume, and the converter's
// progress and termination events.
#include "UnitMain.h"

#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/MainJobRun.h"
#include "Converter/ZEraziVIV.h"
#include "UnitConst.h"
#include "UnitFunction.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <cstdio>


namespace pivora {

TfrmMain::~TfrmMain() {
  // Stop and join the worker threads before the window their events are
  // queued for goes; their last events are dropped with the window.
  FConverter->ClearTasks();
  FConverter->OnProgress = nullptr;
  FConverter->OnTerminate = nullptr;
}

void TfrmMain::WireConverterEvents() {
  // Worker thread: copy the arguments and queue the handling on the GUI thread.
  FConverter->OnProgress = [this](int, int, int, int currentDuration, float, float, int64_t,
                                  int totalOutputDuration) {
    QMetaObject::invokeMethod(
        this, [this, currentDuration, totalOutputDuration] {
          ConverterProgress(currentDuration, totalOutputDuration);
        },
        Qt::QueuedConnection);
  };
  FConverter->OnTerminate = [this](int index, bool finished, bool exception,
                                   const std::string& message) {
    const QString text = QString::fromStdString(message);
    QMetaObject::invokeMethod(
        this, [this, index, finished, exception, text] {
          ConverterTerminate(index, finished, exception, text);
        },
        Qt::QueuedConnection);
  };
}

void TfrmMain::SetConvertingState(int mode) {
  const bool idle = mode != 0;
  actAdd->setEnabled(idle);
  for (QAction* a : {actRemove, actSettings, actBrowse}) a->setEnabled(actAdd->isEnabled());
  cbPresets->setEnabled(actAdd->isEnabled());
  if (idle) {
    bbConvert->setText(text::ConvertCaption);
    bbConvert->setProperty("Tag", 0);
    bbPause->hide();
    FStopped = true;
    labProgress->clear();
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    // Back to idle: the list decides again (with one row Add is disabled).
    UpdateActions();
  } else {
    bbConvert->setText(text::StopCaption);
    bbConvert->setProperty("Tag", 1);
    bbConvert->setEnabled(true);
    bbPause->setText(text::PauseCaptionConverting);
    bbPause->setProperty("Tag", 0);
    bbPause->show();
    FStopped = false;
  }
}

void TfrmMain::bbConvertClick() {
  if (bbConvert->property("Tag").toInt() == 0)
    Convert();
  else
    StopConversion();
}

void TfrmMain::StopConversion() {
  // Returns once the task has delivered its termination; the Convert handler
  // still waiting then sees the all-done event with FStopped set.
  FConverter->Stop();
  SetConvertingState(1);
}

void TfrmMain::bbPauseClick() {
  if (bbPause->property("Tag").toInt() == 0) {
    FConverter->Pause();
    bbPause->setText(text::ResumeCaption);
    bbPause->setProperty("Tag", 1);
  } else {
    FConverter->Resume();
    bbPause->setText(text::PauseCaption);
    bbPause->setProperty("Tag", 0);
  }
}

void TfrmMain::ShowConversionFailure(const QString& reason) {
  QString message = text::CannotConvert;
  if (!reason.isEmpty()) message += "\r\n\r\n" + reason;
  Message(TMessageKind::mkPlain, text::WarningCaption, message);
}

void TfrmMain::ShowDone(const QString& outPath) {
  // The path gets the room the label has; its middle gives way.
  const QFontMetrics metrics(labProgress->font());
  const int room = labProgress->width() - metrics.horizontalAdvance(text::DonePrefix) - 4;
  const QString shown = metrics.elidedText(QDir::toNativeSeparators(outPath), Qt::ElideMiddle, room);
  const QString folder = QUrl::fromLocalFile(QFileInfo(outPath).absolutePath()).toString();
  // Rich text (the link) would fold the prefix's two blanks into one.
  const QString prefix = QString(text::DonePrefix).toHtmlEscaped().replace(' ', "&nbsp;");
  labProgress->setText(prefix + "<a href=\"" + folder.toHtmlEscaped() +
                       "\">" + shown.toHtmlEscaped() + "</a>");
  // How the job ran stays at hand beside the hint.
  labProgress->setToolTip(FJobNotice.isEmpty() ? QString(text::OpenFolderHint)
                                               : FJobNotice + "\n" + text::OpenFolderHint);
  pbProgress->setRange(0, 100);
  pbProgress->setValue(100);
  FDoneShown = true;
}

void TfrmMain::ShowJobNotice(const QString& notice) {
  FJobNotice = notice;
  labProgress->setText(notice);
  labProgress->setToolTip(notice);
}

void TfrmMain::ClearDone() {
  if (!FDoneShown) return;
  FDoneShown = false;
  labProgress->clear();
  labProgress->setToolTip(QString());
  pbProgress->setValue(0);
}

void TfrmMain::Convert() {
  if (RowCount() == 0 || FConverting) return;
  ClearDone();
  FAllDone = false;
  FTaskFinished = false;
  SetConvertingState(0);
  FCurrent = RowInfo(0);  // always the first row, whatever is selected

  TMainJob job;
  job.FileName = FCurrent->FileName;
  job.TrimStart = FCurrent->TrimStart;
  job.TrimDuration = FCurrent->TrimDuration;
  job.Comment = FCurrent->Comment;
  job.PresetIndex = FPresetIndex;
  job.VideoCodec = FVideoCodec;
  job.Quality = FQuality;
  job.IgnoreDisplayRotation = FIgnoreRotation;
  job.Lossless = FLossless;
  // Without a folder (a refused choice) the default folder is used rather
  // than wherever the program happens to run.
  const QString folder =
      FOutputFolder.isEmpty() ? QString::fromStdString(DefaultOutputFolder()) : FOutputFolder;
  TMainJobRun run(*FConverter);
  std::string notice;
  const TMainJobResult r = run.Configure(job, QFile::encodeName(folder).toStdString(), &notice);
  ShowJobNotice(QString::fromStdString(notice));
  FLastOutputPath = ShownFileName(run.OutputPath());
  if (r == TMainJobResult::mjFolderFailed || r == TMainJobResult::mjEncoderMissing ||
      r == TMainJobResult::mjLosslessRefused) {
    // Not the video's fault: the message names the folder or the missing
    // encoder, and the reason.
    Message(TMessageKind::mkPlain, text::WarningCaption, QString::fromStdString(FConverter->LastError));
  } else if (r != TMainJobResult::mjReady) {
    // The file vanished or became unreadable since it was added, or the
    // output cannot be created: say why.
    ShowConversionFailure(QString::fromStdString(FConverter->LastError));
  }
  if (r != TMainJobResult::mjReady) {
    SetConvertingState(1);
    return;
  }

  FConverting = true;
  run.Start();
  {
    // Stop and Pause stay usable: they are handled inside this loop.
    QEventLoop loop;
    FWaitLoop = &loop;
    if (!FAllDone) loop.exec();
    FWaitLoop = nullptr;
  }
  FConverting = false;
  if (!FAllDone) {
    // The application is quitting under a running conversion.
    FConverter->Stop();
    FStopped = true;
  }
  run.Finish(!FStopped);
  if (!FStopped) {
    SetConvertingState(1);
    if (FTaskFinished) ShowDone(FLastOutputPath);
    if (FOpenFolder) OpenOnDesktop(QUrl::fromLocalFile(folder));
  }
  UpdateActions();
}

void TfrmMain::ConverterProgress(int currentDuration, int totalOutputDuration) {
  if (!FConverting || FStopped) return;  // a late report after Stop
  const QString progress = ProgressText(currentDuration, totalOutputDuration);
  labProgress->setText(FJobNotice.isEmpty() ? progress : FJobNotice + "  " + progress);
  const int position = ProgressPosition(currentDuration, totalOutputDuration);
  if (position < 0) {
    pbProgress->setRange(0, 0);  // busy: the total is not known
  } else {
    pbProgress->setRange(0, 100);
    pbProgress->setValue(position);
  }
}

void TfrmMain::ConverterTerminate(int index, bool finished, bool exception, const QString&) {
  if (index == -1) {
    FAllDone = true;
    if (FWaitLoop) FWaitLoop->quit();
  } else {
    FTaskFinished = finished && !exception;
    if (finished && FMusicPlay && Shell.PlaySound) Shell.PlaySound(DataFile(text::ClickSound));
  }
  if (exception) {
    Message(TMessageKind::mkPlain, text::WarningCaption, text::CannotConvert);
    FPresetIndex = 0;
    ShowPreset();
    cbPresets->setCurrentIndex(0);
  }
}

}  // namespace pivora
