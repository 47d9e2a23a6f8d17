// Small routines of the window: time text, the aspect-preserving fit used by
// the thumbnails and the optical-disc check.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <string>

namespace pivora {

// "hh:mm:ss" with two-digit parts, hours modulo 24; "<days> " in front when
// the time spans at least one day.
QString SecondsToText(int64_t seconds);

// Fits S into B keeping S's aspect ratio, centred: the longer relative side
// fills B and the other is inset equally on both sides (rounded half to even).
// Rectangles are (left, top, width, height) as usual in Qt.
QRect FitRect(const QRect& s, const QRect& b);

// Stretch-draws picture into the largest centred rectangle of canvas with the
// picture's aspect ratio; the rest of canvas keeps what it had. An empty
// picture draws nothing.
void DrawFitted(QImage& canvas, const QImage& picture);

// True when the folder lies on an optical-disc file system (iso9660, udf).
bool IsOpticalDiscFolder(const QString& folder);
bool IsOpticalDiscFileSystem(const QByteArray& fileSystemType);

// Opens a folder, a web address or a mail link the desktop's way
// (QDesktopServices, which hands it to xdg-open or the desktop's own
// opener), without waiting; what the opener prints is thrown away, so a
// desktop that cannot open it leaves no trace on the terminal. False when
// no opener could be started.
bool OpenUrlQuietly(const QUrl& url);

// File names keep the bytes the file system holds from the moment they are
// chosen, dropped or given, so that a name that is not UTF-8 still opens:
// Qt's text for such a name is a stand-in, not the name.
// The path of a local file's address as bytes (a drop's address carries
// them percent-encoded).
QByteArray LocalFileBytes(const QUrl& url);
// The bytes of a name the open dialog returned, or empty when the dialog
// could only show a stand-in for the real name (it is not text, and no file
// has the stand-in's name).
QByteArray ChosenFileBytes(const QString& name);
// A name's text for showing it.
QString ShownFileName(const std::string& fileName);

// A library's reason for failing on a file, as a sentence to show under the
// file's name: without the name in front, capitalised, with a full stop.
QString ReasonSentence(const QString& fileName, const QString& error);

// The progress line and bar position for durations in milliseconds. When the
// total is unknown (0 or less) the text gives the time written so far and
// the position is -1 (the bar shows that it is busy).
QString ProgressText(int currentMs, int totalMs);
int ProgressPosition(int currentMs, int totalMs);

}  // namespace pivora
