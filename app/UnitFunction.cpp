/*
 * Small helpers of the window that do not depend on each other: time and progress text, a centred
 * aspect-preserving fit for thumbnails, the optical-disc test for the output folder, opening
 * desktop addresses with their output silenced, and file names kept as the file system's bytes.
 */
#include "UnitFunction.h"

#include "UnitConst.h"

#include <QFile>
#include <QPainter>
#include <QDesktopServices>
#include <QStorageInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace pivora {

QString SecondsToText(int64_t seconds) {
  // Days are split off in front, e.g. 90061 s gives "1 01:01:01".
  const int64_t days = seconds / 86400;
  const auto two = [](int64_t v) { return QString::number(v).rightJustified(2, '0'); };
  QString t = two((seconds / 3600) % 24) + ":" + two((seconds / 60) % 60) + ":" + two(seconds % 60);
  if (days != 0) t = QString::number(days) + " " + t;
  return t;
}

QRect FitRect(const QRect& s, const QRect& b) {
  // Work with exclusive right/bottom edges, as the inset is taken from both.
  int left = b.left(), top = b.top();
  int right = b.left() + b.width(), bottom = b.top() + b.height();
  const double sx = double(s.width()) / double(b.width());
  const double sy = double(s.height()) / double(b.height());
  // The side with the larger ratio fills b; e.g. s 200x100 in b 100x100 gives sx 2, sy 1, inset c
  // = (100 - 50) / 2 = 25, so (0, 25, 100, 50).
  if (sx >= sy) {
    const int c = int(std::nearbyint((b.height() - s.height() / sx) / 2.0));
    top += c;
    bottom -= c;
  } else {
    const int c = int(std::nearbyint((b.width() - s.width() / sy) / 2.0));
    left += c;
    right -= c;
  }
  return QRect(left, top, right - left, bottom - top);
}

void DrawFitted(QImage& canvas, const QImage& picture) {
  // An empty or zero-area picture or a null canvas returns here, before FitRect would divide by a
  // zero side.
  if (picture.isNull() || picture.width() * picture.height() == 0 || canvas.isNull()) return;
  const QRect r = FitRect(picture.rect(), canvas.rect());
  QPainter p(&canvas);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(r, picture);
}

bool IsOpticalDiscFileSystem(const QByteArray& fileSystemType) {
  const QByteArray t = fileSystemType.toLower();
  return t == "iso9660" || t == "udf";
}

bool IsOpticalDiscFolder(const QString& folder) {
  const QStorageInfo info(folder);
  return info.isValid() && IsOpticalDiscFileSystem(info.fileSystemType());
}

bool OpenUrlQuietly(const QUrl& url) {
  // The opener is started within the call and inherits our output: it gets
  // /dev/null for the duration instead, and so do Qt's own complaints.
  std::fflush(stdout);
  std::fflush(stderr);
  // The saved copies are close-on-exec so the opener inherits only the /dev/null descriptors 1 and
  // 2.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  const int savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  // Without /dev/null the opener simply inherits our real output.
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  const bool opened = QDesktopServices::openUrl(url);
  for (const auto& [saved, fd] : {std::pair{savedOut, STDOUT_FILENO}, std::pair{savedErr, STDERR_FILENO}}) {
    if (saved < 0) continue;
    // Puts the original stdout and stderr back once the opener has started.
    dup2(saved, fd);
    close(saved);
  }
  if (null >= 0) close(null);
  return opened;
}

QString ProgressText(int currentMs, int totalMs) {
  // Unknown total: whole seconds written, e.g. 65000 ms gives "Progress:  00:01:05".
  if (totalMs <= 0) return text::ProgressPrefix + SecondsToText(std::max(currentMs, 0) / 1000);
  // E.g. 1500 of 6000 ms gives "25.00%".
  const double percent = double(currentMs) * 100.0 / double(totalMs);
  return text::ProgressPrefix + QString::number(percent, 'f', 2) + "%";
}

int ProgressPosition(int currentMs, int totalMs) {
  if (totalMs <= 0) return -1;
  // 64-bit: current x 100 overflows 32 bits for clips of about six hours.
  return int(std::clamp<int64_t>(int64_t(currentMs) * 100 / totalMs, 0, 100));
}

QByteArray LocalFileBytes(const QUrl& url) {
  // A fully encoded path is ASCII, so Latin-1 loses nothing, and decoding yields the raw bytes
  // even when they are not UTF-8.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

QByteArray ChosenFileBytes(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  // A replacement character means Qt could not decode the name; if no file has that text as its
  // name, its bytes are not the real name.
  if (name.contains(QChar::ReplacementCharacter) && !QFile::exists(name)) return {};
  return bytes;
}

QString ShownFileName(const std::string& fileName) {
  return QFile::decodeName(QByteArray::fromStdString(fileName));
}

QString ReasonSentence(const QString& fileName, const QString& error) {
  QString reason = error.trimmed();
  // E.g. "a.mp4: invalid data" for "a.mp4" becomes "Invalid data.".
  if (reason.startsWith(fileName + ":")) reason = reason.mid(fileName.size() + 1).trimmed();
  // Returns before reason[0] is touched on an empty text.
  if (reason.isEmpty()) return reason;
  reason[0] = reason[0].toUpper();
  if (!reason.endsWith('.')) reason += '.';
  return reason;
}

}  // namespace pivora
