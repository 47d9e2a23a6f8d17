// The window's contacts with the desktop (dialogs, message boxes, addresses,
// the completion sound) and the contact menu.
#include "UnitMain.h"

#include "Sound.h"
#include "UnitConst.h"
#include "UnitFunction.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

namespace pivora {

void TfrmMain::InstallDefaultShell() {
  // Each hook is a replaceable function slot; the callers check that a slot is set before calling
  // it.
  Shell.OpenFile = [](QWidget* owner, const QString& filter) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(), filter, nullptr,
                                        QFileDialog::ReadOnly);
  };
  Shell.BrowseFolder = [](QWidget* owner, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start);
  };
  Shell.Message = [](QWidget* owner, TMessageKind kind, const QString& caption,
                     const QString& message) {
    // The texts break lines with CR as well as CR LF; Qt breaks on LF only.
    QString shown = message;
    // CR LF must be replaced first: otherwise "a\r\nb" would turn into "a\n\nb", with a blank
    // line, instead of "a\nb".
    shown.replace("\r\n", "\n").replace('\r', '\n');
    const QMessageBox::Icon icon = kind == TMessageKind::mkInformation ? QMessageBox::Information
                                   : kind == TMessageKind::mkWarning   ? QMessageBox::Warning
                                                                       : QMessageBox::NoIcon;
    QMessageBox box(icon, caption, shown, QMessageBox::Ok, owner);
    box.exec();
  };
  Shell.OpenUrl = [](const QUrl& url) { return OpenUrlQuietly(url); };
  Shell.ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
  Shell.IsOpticalDisc = [](const QString& folder) { return IsOpticalDiscFolder(folder); };
  Shell.PlaySound = [](const std::string& waveFile) { PlayWaveSync(waveFile); };
}

void TfrmMain::Message(TMessageKind kind, const QString& caption, const QString& message) {
  // Without a message hook, nothing is shown and the call returns quietly.
  if (Shell.Message) Shell.Message(this, kind, caption, message);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tbContact && event->type() == QEvent::MouseButtonPress) {
    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) tbContactMouseDown();
    // Every press on the button is swallowed, so the button never handles a press itself; only the
    // left button opens the menu.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TfrmMain::tbContactMouseDown() {
  // The menu opens just under the button's bottom-left corner.
  pmContact->popup(tbContact->mapToGlobal(QPoint(0, tbContact->height())));
}

void TfrmMain::pmOurSiteClick() {
  OpenOnDesktop(QUrl(QString(text::SiteUrl).toLower()));
}

void TfrmMain::pmNewsClick() {
  OpenOnDesktop(QUrl(text::ProductUrl));
}

void TfrmMain::pmEmailClick() {
  // The subject is the window title, so it carries the version from the caption format.
  const QString link = QStringLiteral("mailto:") + text::SupportMail + "?subject=" + windowTitle() +
                       "&Body=" + text::MailBody;
  OpenOnDesktop(QUrl(link));
}

void TfrmMain::OpenOnDesktop(const QUrl& url) {
  // Returns when no opener is installed or the opening succeeded; only a failed opening writes the
  // failure line into labProgress.
  if (!Shell.OpenUrl || Shell.OpenUrl(url)) return;
  const QString what = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
  labProgress->setText(QString(text::CannotOpenFormat).arg(what));
  labProgress->setToolTip(QString());
  FDoneShown = true;  // cleared, like the done line, by the next action
}

}  // namespace pivora
