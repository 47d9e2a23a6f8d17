// The window's contacts with the desktop: file and folder dialogs, message
// boxes, opening addresses, modal dialogs and the completion sound. The
// window installs the real ones; tests replace them with recorders.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace pivora {

enum class TMessageKind {
  mkPlain,        // no icon, OK only
  mkInformation,  // information icon, OK only
  mkWarning,      // warning icon, OK only
};

struct TShellHooks {
  // The chosen file, "" when cancelled.
  std::function<QString(QWidget* owner, const QString& filter)> OpenFile;
  // The chosen folder, "" when cancelled.
  std::function<QString(QWidget* owner, const QString& title, const QString& start)> BrowseFolder;
  std::function<void(QWidget* owner, TMessageKind kind, const QString& caption, const QString& text)>
      Message;
  std::function<bool(const QUrl& url)> OpenUrl;
  // Shows a dialog modally and returns its result (QDialog::Accepted ...).
  std::function<int(QDialog& dialog)> ExecDialog;
  std::function<bool(const QString& folder)> IsOpticalDisc;
  // Plays a wave file to its end.
  std::function<void(const std::string& waveFile)> PlaySound;
};

}  // namespace pivora
