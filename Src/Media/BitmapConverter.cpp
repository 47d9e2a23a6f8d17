/*
 * Converts between decoded pictures and a 24-bit bitmap through two cached scaler contexts, one
 * per direction, and one aligned scratch buffer that both share. FrameToBitmap records the
 * picture's pixel format and size, which BitmapToFrame checks and uses as its default, so it must
 * run first. A BGR24 picture is copied row by row with no scaler.
 */
#include "Media/BitmapConverter.h"

#include <cstring>

namespace pivora {

TBitmapConverter::~TBitmapConverter() { Reset(); }

// Frees both contexts and the buffer and clears the recorded size and format, so BitmapToFrame
// refuses until the next FrameToBitmap.
void TBitmapConverter::Reset() {
  FToRgb.reset();
  FFromRgb.reset();
  FBuffer.reset();
  FBufferSize = 0;
  FBitmap = QImage();
  FPixFmt = AV_PIX_FMT_NONE;
  FWidth = FHeight = 0;
}

bool TBitmapConverter::GrowBuffer(int size) {
  // Only grows: a request at or below the current size reuses the block, and a replaced block's
  // contents are not kept.
  if (size <= FBufferSize && FBuffer) return true;
  FBuffer.reset(ff::av_malloc(size_t(size)));
  FBufferSize = FBuffer ? size : 0;
  return FBuffer != nullptr;
}

bool TBitmapConverter::FrameToBitmap(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt,
                                     int height, int width) {
  if (width <= 0 || height <= 0) return false;
  if (FBitmap.isNull() || FBitmap.width() != width || FBitmap.height() != height) {
    FBitmap = QImage(width, height, QImage::Format_BGR888);
    if (FBitmap.isNull()) return false;
  }
  FPixFmt = pixFmt;
  FWidth = width;
  FHeight = height;
  const uint8_t* rows = nullptr;
  int pitch = 0;
  if (pixFmt == FRgbFormat) {
    rows = data[0];
    pitch = linesize[0];
  } else {
    // The scaler writes whole SIMD blocks: aligned rows and some slack.
    int size = ff::av_image_get_buffer_size(FRgbFormat, width, height, 64);
    // For 1920x1080 at 64-byte alignment a row is 5760 bytes and the image 6220800, so 6220864
    // bytes are asked for.
    if (size < 0 || !GrowBuffer(size + 64)) return false;
    // The plane pointers are refilled on every call because GrowBuffer may have moved the block.
    ff::av_image_fill_arrays(FRgbData, FRgbLinesize, static_cast<const uint8_t*>(FBuffer.get()),
                             FRgbFormat, width, height, 64);
    // The cached-context call frees the old context when it makes a new one
    // (or fails), so it takes the context out of its owner for the call.
    FToRgb.reset(ff::sws_getCachedContext(FToRgb.release(), width, height, pixFmt, width, height, FRgbFormat,
                                          SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!FToRgb) return false;
    ff::sws_scale(FToRgb.get(), data, linesize, 0, height, FRgbData, FRgbLinesize);
    rows = FRgbData[0];
    pitch = FRgbLinesize[0];
  }
  const size_t rowBytes = size_t(width) * 3;
  for (int y = 0; y < height; ++y)
    std::memcpy(FBitmap.scanLine(y), rows + ptrdiff_t(y) * pitch, rowBytes);
  return true;
}

bool TBitmapConverter::BitmapToFrame(uint8_t* const data[4], const int linesize[4], AVPixelFormat format) {
  if (FBitmap.isNull() || FWidth <= 0) return false;
  // By default the picture is written back in the format it was read in.
  if (format == AV_PIX_FMT_NONE) format = FPixFmt;
  if (FBitmap.width() != FWidth || FBitmap.height() != FHeight) return false;
  if (FBitmap.format() != QImage::Format_BGR888)
    FBitmap = FBitmap.convertToFormat(QImage::Format_BGR888);
  const size_t rowBytes = size_t(FWidth) * 3;
  if (format == FRgbFormat) {
    for (int y = 0; y < FHeight; ++y)
      std::memcpy(data[0] + ptrdiff_t(y) * linesize[0], FBitmap.constScanLine(y), rowBytes);
    return true;
  }
  // Planes for the scaler when the picture was already RGB.
  if (FPixFmt == FRgbFormat) {
    const int size = ff::av_image_get_buffer_size(FRgbFormat, FWidth, FHeight, 64);
    if (size < 0 || !GrowBuffer(size + 64)) return false;
    ff::av_image_fill_arrays(FRgbData, FRgbLinesize, static_cast<const uint8_t*>(FBuffer.get()), FRgbFormat,
                             FWidth, FHeight, 64);
  }
  for (int y = 0; y < FHeight; ++y)
    std::memcpy(FRgbData[0] + ptrdiff_t(y) * FRgbLinesize[0], FBitmap.constScanLine(y), rowBytes);
  FFromRgb.reset(ff::sws_getCachedContext(FFromRgb.release(), FWidth, FHeight, FRgbFormat, FWidth, FHeight,
                                          format, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!FFromRgb) return false;
  ff::sws_scale(FFromRgb.get(), FRgbData, FRgbLinesize, 0, FHeight, data, linesize);
  return true;
}

}  // namespace pivora
