// The pictures of the eight flip/rotate styles (their filter chains and
// captions are in Converter/MainJob.h): what the right-hand thumbnail shows
// for a style, and where the left-hand thumbnail is grabbed.
//
// Pictures are QImage::Format_BGR888 (other formats are converted first).
// Every transform is an exact pixel mapping, so the preview shows precisely
// what the filter chain does to each pixel.
#pragma once

#include "Binding/PictureTransform.h"

#include <QImage>
#include <QString>

#include <cstdint>

namespace pivora {

// Mirrors in place: left-right, resp. left-right and top-bottom.
void MirrorHorizontal(QImage& image);
void MirrorBoth(QImage& image);

// Writes source turned by angle into target: 90 clockwise ((x, y) goes to
// (Hs-1-y, x), target Hs x Ws), 270 counter-clockwise ((x, y) goes to
// (y, Ws-1-x)), 180 a copy mirrored both ways. Other angles leave target
// unchanged.
void RotatePicture(const QImage& source, QImage& target, int angle);

// The picture turned by t (a copy for the identity).
QImage TransformPicture(const QImage& picture, const TPictureTransform& t);

// The right-hand picture of a preset made from the left-hand one. An index
// outside 0..7 gives a copy.
QImage PresetPicture(const QImage& left, int preset);

// Where the thumbnail is grabbed: scale is the smallest power of ten from 10
// upward with duration / scale below 32768; the seek goes to half of that
// quotient times scale (microseconds). A duration of -1 gives 10, 0, 0.
struct TThumbnailSeek {
  int64_t scale = 1;
  int64_t quotient = 0;
  int64_t seekTime = 0;
};
TThumbnailSeek ThumbnailSeek(int64_t durationUs);

}  // namespace pivora
