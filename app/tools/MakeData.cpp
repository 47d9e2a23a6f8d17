// Writes the program's own data files into the folder given as argument:
// a short click (22050 Hz, 16-bit mono wave) and the player's button glyphs
// (24-bit bitmaps): play, pause, stop, set start and set end. Run by the
// build; the files are not kept in the sources.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

void PutLE(QByteArray& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

bool WriteClick(const QString& path) {
  const int rate = 22050;
  const int samples = rate * 150 / 1000;  // 0.15 s
  QByteArray pcm;
  for (int i = 0; i < samples; ++i) {
    const double t = double(i) / rate;
    // Two tones with a fast decay: a soft "ding".
    const double env = std::exp(-t * 30.0);
    const double v = env * (0.6 * std::sin(2 * M_PI * 1320 * t) + 0.3 * std::sin(2 * M_PI * 1980 * t));
    PutLE(pcm, uint32_t(uint16_t(int16_t(std::lround(v * 20000)))), 2);
  }
  QByteArray wav("RIFF");
  PutLE(wav, uint32_t(36 + pcm.size()), 4);
  wav.append("WAVEfmt ");
  PutLE(wav, 16, 4);
  PutLE(wav, 1, 2);         // PCM
  PutLE(wav, 1, 2);         // mono
  PutLE(wav, rate, 4);
  PutLE(wav, rate * 2, 4);  // bytes per second
  PutLE(wav, 2, 2);         // block align
  PutLE(wav, 16, 2);        // bits per sample
  wav.append("data");
  PutLE(wav, uint32_t(pcm.size()), 4);
  wav.append(pcm);
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

enum class TGlyph { gPlay, gPause, gStop, gSetStart, gSetEnd };

bool WriteGlyph(const QString& path, TGlyph glyph) {
  QImage img(16, 16, QImage::Format_RGB888);
  img.fill(QColor(240, 240, 240));
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 90, 170));
  p.setRenderHint(QPainter::Antialiasing);
  switch (glyph) {
    case TGlyph::gPlay:
      p.drawPolygon(QPolygon({QPoint(5, 3), QPoint(12, 8), QPoint(5, 13)}));
      break;
    case TGlyph::gPause:
      p.drawRect(4, 3, 3, 10);
      p.drawRect(9, 3, 3, 10);
      break;
    case TGlyph::gStop:
      p.drawRect(4, 4, 8, 8);
      break;
    case TGlyph::gSetStart:
      // A bar where the part begins, an arrow into the part.
      p.setBrush(QColor(30, 140, 60));
      p.drawRect(3, 3, 2, 10);
      p.drawPolygon(QPolygon({QPoint(7, 4), QPoint(13, 8), QPoint(7, 12)}));
      break;
    case TGlyph::gSetEnd:
      // An arrow up to the bar where the part ends.
      p.setBrush(QColor(180, 50, 40));
      p.drawPolygon(QPolygon({QPoint(3, 4), QPoint(9, 8), QPoint(3, 12)}));
      p.drawRect(11, 3, 2, 10);
      break;
  }
  p.end();
  return img.save(path, "BMP");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  const bool ok = WriteClick(dir + "/click_22.wav") && WriteGlyph(dir + "/play.bmp", TGlyph::gPlay) &&
                  WriteGlyph(dir + "/pause.bmp", TGlyph::gPause) &&
                  WriteGlyph(dir + "/stop.bmp", TGlyph::gStop) &&
                  WriteGlyph(dir + "/setstart.bmp", TGlyph::gSetStart) &&
                  WriteGlyph(dir + "/setend.bmp", TGlyph::gSetEnd);
  if (!ok) std::fprintf(stderr, "cannot write the data files into %s\n", argv[1]);
  return ok ? 0 : 1;
}
