// Turns a decoded picture into a 24-bit bitmap (QImage::Format_BGR888) and
// writes an edited bitmap back into the picture. Used by the conversion's
// custom hook and previews, and by anyone else who needs a picture as a
// bitmap (the probe, the player's hook).
//
// Line sizes may be negative (a vertically flipped picture); rows are always
// copied one by one with the picture's own pitch.
//
// Threads: one converter belongs to one user at a time; it is not locked.
#pragma once

#include "Binding/LibPtr.h"

#include <QImage>

#include <cstdint>

namespace pivora {

class TBitmapConverter {
 public:
  TBitmapConverter() = default;
  ~TBitmapConverter();
  TBitmapConverter(const TBitmapConverter&) = delete;
  TBitmapConverter& operator=(const TBitmapConverter&) = delete;

  // Fills Bitmap() from the picture (planes and line sizes as in AVFrame).
  // False only when no scaler context can be made for the pixel format.
  bool FrameToBitmap(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int height,
                     int width);
  bool FrameToBitmap(const AVFrame* frame) {
    return FrameToBitmap(frame->data, frame->linesize, AVPixelFormat(frame->format), frame->height,
                         frame->width);
  }
  // Writes Bitmap()'s rows back into the picture last given to
  // FrameToBitmap (data and linesize must describe that same, writable
  // picture), or into a picture of the same size in format. False when no
  // scaler context can be made.
  bool BitmapToFrame(uint8_t* const data[4], const int linesize[4],
                     AVPixelFormat format = AV_PIX_FMT_NONE);

  // The bitmap of the last conversion; its size follows the picture's.
  QImage& Bitmap() { return FBitmap; }
  const QImage& Bitmap() const { return FBitmap; }

  void Reset();

 private:
  bool GrowBuffer(int size);

  AVPixelFormat FRgbFormat = AV_PIX_FMT_BGR24;
  AVPixelFormat FPixFmt = AV_PIX_FMT_NONE;
  int FWidth = 0, FHeight = 0;
  QImage FBitmap;
  AVMemPtr FBuffer;
  int FBufferSize = 0;
  uint8_t* FRgbData[4] = {};
  int FRgbLinesize[4] = {};
  SwsContextPtr FToRgb;
  SwsContextPtr FFromRgb;
};

}  // namespace pivora
