// Shared helpers of the conversion-run tests.
#pragma once

#include "Binding/FFmpegLoader.h"
#include "Binding/LibPtr.h"

#include <QImage>
#include <gtest/gtest.h>

#include <string>

namespace pivora::test {

// ASSERT_TRUE returns only from this void helper, so a calling SetUp continues after a failure,
// though gtest still marks the test failed.
inline void LoadConverterLibraries() {
  ASSERT_TRUE(pivora::Loader().LoadAll(pivora::ConverterLibraries)) << pivora::Loader().LastError();
}

// A BGR888 image as a frame in the given pixel format.
inline AVFramePtr ImageToFrame(const QImage& src, AVPixelFormat fmt) {
  // Packed 3-byte BGR rows match the AV_PIX_FMT_BGR24 source format given to swscale below.
  QImage img = src.convertToFormat(QImage::Format_BGR888);
  AVFramePtr f(ff::av_frame_alloc());
  f->format = fmt;
  f->width = img.width();
  f->height = img.height();
  // Alignment 0 lets libavutil choose; on failure a null frame comes back and callers must check
  // it.
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  SwsContext* sws = ff::sws_getContext(img.width(), img.height(), AV_PIX_FMT_BGR24, img.width(),
                                       img.height(), fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  const uint8_t* data[4] = {img.constBits(), nullptr, nullptr, nullptr};
  // Only plane 0 is used; bytesPerLine carries QImage's row padding so swscale steps between rows
  // correctly.
  int ls[4] = {int(img.bytesPerLine()), 0, 0, 0};
  ff::sws_scale(sws, data, ls, 0, img.height(), f->data, f->linesize);
  ff::sws_freeContext(sws);
  return f;
}

}  // namespace pivora::test
