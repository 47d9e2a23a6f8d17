#include "TrimScreenshot.h"

#include "Converter/MainJob.h"
#include "UnitMain.h"
#include "UnitSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

namespace pivora {

void CaptureTrimPage(TfrmMain& window, const QString& png) {
  auto* dialog = new TfrmSettings(&window);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (const rInputStreamInfo* row = window.RowInfo(0)) dialog->FFileName = row->FileName;
  dialog->Message = window.Shell.Message;
  // The page shows the clip as the window's style and switch would convert it.
  dialog->FStyle = PresetTransform(window.PresetIndex());
  dialog->cbIgnoreRotation->setChecked(window.IgnoreRotationSwitch());
  dialog->pcOptions->setCurrentWidget(dialog->tsTrim);
  dialog->show();  // showing the page starts playing
  QTimer::singleShot(1500, dialog, [dialog, &window, png] {
    // From the screen, not rendered by Qt: the player draws the panel itself.
    const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
    const bool saved = shot.save(png, "PNG");
    std::fprintf(stderr, saved ? "screenshot: %s\n" : "cannot save %s\n", png.toLocal8Bit().constData());
    dialog->close();
    window.close();
    QApplication::exit(saved ? 0 : 1);
  });
}

}  // namespace pivora
