/*
 * Flips and turns pictures by copying each three-byte BGR pixel to its mapped position, after
 * converting any input to BGR888. TransformPicture applies a mirror first and then a number of
 * quarter turns, and PresetPicture feeds it the transform PresetTransform gives for a style index.
 * ThumbnailSeek picks a decimal scale and a seek time for the left-hand thumbnail.
 */
#include "Presets.h"

#include "Converter/MainJob.h"

#include <cstring>

namespace pivora {

namespace {

QImage AsBgr(const QImage& image) {
  return image.format() == QImage::Format_BGR888 ? image
                                                 : image.convertToFormat(QImage::Format_BGR888);
}

// Every call reverses the columns; vertical also writes row y to row h-1-y, and the two together
// make a half turn.
void Mirror(QImage& image, bool vertical) {
  if (image.isNull()) return;
  QImage src = AsBgr(image);
  const int w = src.width(), h = src.height();
  QImage dst(w, h, QImage::Format_BGR888);
  for (int y = 0; y < h; ++y) {
    const uchar* s = src.constScanLine(y);
    uchar* d = dst.scanLine(vertical ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) std::memcpy(d + 3 * (w - 1 - x), s + 3 * x, 3);
  }
  image = dst;
}

QImage QuarterTurn(const QImage& source, bool clockwise) {
  const QImage src = AsBgr(source);
  const int ws = src.width(), hs = src.height();
  // Width and height swap: for a 4x2 source turned clockwise, pixel (0,0) lands at (1,0) of the
  // 2x4 result.
  QImage dst(hs, ws, QImage::Format_BGR888);
  for (int y = 0; y < hs; ++y) {
    const uchar* s = src.constScanLine(y);
    for (int x = 0; x < ws; ++x) {
      const int tx = clockwise ? hs - 1 - y : y;
      const int ty = clockwise ? x : ws - 1 - x;
      std::memcpy(dst.scanLine(ty) + 3 * tx, s + 3 * x, 3);
    }
  }
  return dst;
}

}  // namespace

void MirrorHorizontal(QImage& image) { Mirror(image, false); }

void MirrorBoth(QImage& image) { Mirror(image, true); }

void RotatePicture(const QImage& source, QImage& target, int angle) {
  switch (angle) {
    case 90: target = QuarterTurn(source, true); break;
    case 270: target = QuarterTurn(source, false); break;
    case 180:
      // copy() gives target its own pixels before MirrorBoth replaces them.
      target = AsBgr(source).copy();
      MirrorBoth(target);
      break;
    default: break;
  }
}

QImage TransformPicture(const QImage& picture, const TPictureTransform& t) {
  QImage shown = AsBgr(picture).copy();
  if (t.Mirror) MirrorHorizontal(shown);
  // The order matters: for quarter turns, mirroring and turning do not commute.
  if (t.Turns != 0) {
    QImage turned;
    RotatePicture(shown, turned, 90 * t.Turns);
    shown = turned;
  }
  return shown;
}

QImage PresetPicture(const QImage& left, int preset) { return TransformPicture(left, PresetTransform(preset)); }

TThumbnailSeek ThumbnailSeek(int64_t durationUs) {
  TThumbnailSeek r;
  // Example: 1,000,000 µs gives scale 10 with quotient 100000, which is too large, then scale 100
  // with quotient 10000; seekTime is 5000 × 100 = 500,000.
  do {
    r.scale *= 10;
    r.quotient = durationUs / r.scale;
  } while (r.quotient >= 32768);
  r.seekTime = (r.quotient / 2) * r.scale;
  return r;
}

}  // namespace pivora
