// What the user does before converting: start-up and close, adding and
// removing the file, the enable rules, the settings dialog and the output
// folder.
#include "UnitMain.h"

#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/ZEraziVIV.h"
#include "Probe/AVProbe.h"
#include "Probe/LosslessCheck.h"
#include "UnitConst.h"
#include "UnitFunction.h"
#include "UnitSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <exception>

namespace pivora {

namespace {

// A list row owns its record; deleting the row frees it.
class TInputItem : public QTreeWidgetItem {
 public:
  explicit TInputItem(const rInputStreamInfo& info)
      : QTreeWidgetItem(QStringList{ShownFileName(info.FileName)}), Info(info) {}
  rInputStreamInfo Info;
};

QString OpenDialogFilter() {
  // Linux names are case-sensitive: list every extension in both cases.
  QStringList patterns;
  const auto add = [&patterns](const char* ext) {
    patterns << QStringLiteral("*.") + ext;
    patterns << QStringLiteral("*.") + QString(ext).toLower();
  };
  for (const char* ext : text::VideoExtensions) add(ext);
  for (const char* ext : text::MoreVideoExtensions) add(ext);
  return QString(text::VideoFilterName) + " (" + patterns.join(' ') + ");;" + text::AllFilesFilter;
}

// Where the folder dialog opens: the chosen output folder, or the nearest
// folder above it that exists, or the current folder.
QString BrowseStart(const QString& outputFolder) {
  for (QString f = QDir::cleanPath(outputFolder); !outputFolder.isEmpty() && !f.isEmpty();) {
    if (QFileInfo(f).isDir()) return f;
    const QString up = QFileInfo(f).path();
    if (up == f) break;
    f = up;
  }
  return QDir::currentPath();
}

}  // namespace

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FShown) return;
  FShown = true;
  FormShow();
}

void TfrmMain::FormShow() {
  if (FConverter->LoadLibraries(AppFolder() + text::DllFolder)) return;
  Message(TMessageKind::mkPlain, text::AppTitle,
          QString::fromStdString(LibraryLoadFailureText(FConverter->LastError)));
  QTimer::singleShot(0, this, &QWidget::close);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A conversion still running is stopped like with the Stop button, so its
  // partial output is removed by the waiting Convert handler.
  if (FConverting && !FStopped) StopConversion();
  WriteConfig();
  QWidget::closeEvent(event);
}

int TfrmMain::RowCount() const { return lvInput->topLevelItemCount(); }

rInputStreamInfo* TfrmMain::RowInfo(int i) const {
  auto* item = static_cast<TInputItem*>(lvInput->topLevelItem(i));
  return item ? &item->Info : nullptr;
}

bool TfrmMain::FindInList(const QString& name) const {
  for (int i = 0; i < RowCount(); ++i)
    if (lvInput->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

void TfrmMain::UpdateActions() {
  const bool hasRows = RowCount() > 0;
  actRemove->setEnabled(hasRows);
  // Add only while the list is empty: the list never holds more than one row.
  actAdd->setEnabled(!actRemove->isEnabled());
  actSettings->setEnabled(actRemove->isEnabled());
  actBrowse->setEnabled(actRemove->isEnabled());
  cbPresets->setEnabled(actRemove->isEnabled());
  bbConvert->setEnabled(actRemove->isEnabled());
}

void TfrmMain::RunAction(QAction* action) {
  // During a conversion the state set by SetConvertingState stands.
  if (!FConverting) UpdateActions();
  if (action->isEnabled()) action->trigger();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  QList<QByteArray> names;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) names << LocalFileBytes(url);
  event->acceptProposedAction();
  DropFiles(names);
}

void TfrmMain::DropFiles(const QStringList& fileNames) {
  QList<QByteArray> names;
  for (const QString& name : fileNames) names << QFile::encodeName(name);
  DropFiles(names);
}

void TfrmMain::DropFiles(const QList<QByteArray>& fileNames) {
  FDropList = fileNames;
  FFromDrop = !FDropList.isEmpty();
  if (!FConverting) UpdateActions();
  if (!FConverting && FFromDrop && actAdd->isEnabled()) {
    actAdd->trigger();
    return;
  }
  // Add is disabled (a file is in the list, or a conversion runs): discard.
  FDropList.clear();
  FFromDrop = false;
}

void TfrmMain::actAddExecute() {
  ClearDone();
  QString errorText;
  QByteArray name;  // the file system's bytes
  if (FFromDrop) {
    name = FDropList.first();
  } else if (Shell.OpenFile) {
    const QString chosen = Shell.OpenFile(this, OpenDialogFilter());
    name = ChosenFileBytes(chosen);
    if (name.isEmpty() && !chosen.isEmpty())
      Message(TMessageKind::mkInformation, text::InformationCaption, chosen + "\r\r" + text::NameNotText);
  }
  if (!name.isEmpty() && !FindInList(QFile::decodeName(name))) {
    bool opened = false;
    QString reason;
    try {
      opened = FConverter->Probe().Open(name.toStdString(), "");
      if (!opened) reason = QString::fromStdString(FConverter->Probe().LastError());
    } catch (const std::exception& e) {
      reason = QString::fromStdString(e.what());  // libraries missing: the file cannot be read either
    }
    if (opened) {
      rInputStreamInfo info;
      info.FileName = name.toStdString();
      info.Comment = OutputCommentText;
      auto* item = new TInputItem(info);
      lvInput->addTopLevelItem(item);
      FCurrent = &item->Info;
      LoadThumbnail();
    } else {
      errorText += "\r\n" + QFile::decodeName(name);
    }
    // A missing file, a folder and a file that is not media each say so
    // under the usual text.
    if (!errorText.isEmpty())
      Message(TMessageKind::mkWarning, text::WarningCaption,
              errorText + "\r\r" + text::CannotRead + "\r\n" +
                  ReasonSentence(QFile::decodeName(name), reason));
  }
  if (FFromDrop) {
    FDropList.clear();
    FFromDrop = false;
  }
  if (RowCount() > 0) panBack->hide();
  UpdateActions();
}

void TfrmMain::actRemoveExecute() {
  ClearDone();
  FCurrent = nullptr;
  lvInput->clear();  // deletes every row and with it its record
  panBack->show();
  UpdateActions();
}

void TfrmMain::actSettingsExecute() {
  ClearDone();
  if (RowCount() == 0) return;
  if (lvInput->selectedItems().isEmpty()) lvInput->topLevelItem(0)->setSelected(true);
  QTreeWidgetItem* selected = lvInput->selectedItems().first();
  FCurrent = &static_cast<TInputItem*>(selected)->Info;

  TfrmSettings dialog(this);
  dialog.pcOptions->setCurrentIndex(FSettingsPage);
  dialog.cbOpenFolder->setChecked(FOpenFolder);
  dialog.cbMusicPlay->setChecked(FMusicPlay);
  dialog.SetVideoChoice(FVideoCodec, FQuality);
  dialog.cbIgnoreRotation->setChecked(FIgnoreRotation);
  dialog.FStyle = PresetTransform(FPresetIndex);
  dialog.SetLosslessChoice(FLossless, LosslessHindrance(FConverter->Probe(), FCurrent->FileName));
  dialog.FFileName = FCurrent->FileName;
  // The page marks the part chosen before; OK keeps it unless it changes.
  dialog.FTrimStart = int32_t(FCurrent->TrimStart);
  dialog.FTrimDuration = FCurrent->TrimDuration;
  dialog.Message = Shell.Message;
  if (Shell.ExecDialog && Shell.ExecDialog(dialog) == QDialog::Accepted) {
    FOpenFolder = dialog.cbOpenFolder->isChecked();
    FMusicPlay = dialog.cbMusicPlay->isChecked();
    FVideoCodec = dialog.ChosenVideoCodec();
    FQuality = dialog.ChosenQuality();
    if (FIgnoreRotation != dialog.cbIgnoreRotation->isChecked()) {
      FIgnoreRotation = dialog.cbIgnoreRotation->isChecked();
      DrawThumbnail();
    }
    FLossless = dialog.ChosenLossless();
    FCurrent->TrimStart = int64_t(dialog.FTrimStart);
    FCurrent->TrimDuration = dialog.FTrimDuration;
  }
  FSettingsPage = dialog.pcOptions->currentIndex();
}

void TfrmMain::actBrowseExecute() {
  ClearDone();
  if (!Shell.BrowseFolder) return;
  const QString chosen = Shell.BrowseFolder(this, text::SelectOutputFolder, BrowseStart(FOutputFolder));
  if (chosen.isEmpty()) return;
  edtOutPath->clear();
  if (Shell.IsOpticalDisc && Shell.IsOpticalDisc(chosen))
    Message(TMessageKind::mkInformation, text::AppTitle, text::NoCdRom);
  else
    edtOutPath->setText(QString::fromStdString(
        IncludeTrailingPathDelimiter(QDir::fromNativeSeparators(chosen).toStdString())));
  FOutputFolder = edtOutPath->text();
}

}  // namespace pivora
