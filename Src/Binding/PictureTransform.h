// The eight ways a picture can be put on its side: a left-right mirror
// (or none) followed by 0 to 3 quarter turns clockwise. Phone and camera
// clips carry one of them as a display matrix (stream side data that tells
// players how to turn the stored pictures); the flip/rotate styles are
// others. A transform maps stored picture coordinates to shown ones, with y
// growing downwards as in the pictures themselves.
//
// Threads: plain values and free functions; any thread. The display-matrix
// functions call libavutil/libavformat through the binding tables, which
// must be bound.
#pragma once

#include "Binding/MediaHeaders.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pivora {

struct TPictureTransform {
  int Turns = 0;        // quarter turns clockwise, 0..3, done after the mirror
  bool Mirror = false;  // left-right mirror of the stored picture, done first

  // turns taken modulo 4 (negative ones count anticlockwise).
  static TPictureTransform Make(int turns, bool mirror);
  static TPictureTransform Identity() { return {}; }

  // This transform, then next.
  TPictureTransform Then(const TPictureTransform& next) const;
  // The transform that undoes this one.
  TPictureTransform Inverse() const;
  bool IsIdentity() const { return Turns == 0 && !Mirror; }
  // True when width and height trade places (an odd number of turns).
  bool SwapsSize() const { return Turns % 2 != 0; }
  // Where the pixel at (x, y) of a width x height picture lands.
  void MapPoint(int width, int height, int x, int y, int& outX, int& outY) const;
  // The exact filters (transpose, hflip, vflip) that perform it, as one
  // filter-chain fragment; empty for the identity.
  std::string FilterChain() const;
  // For log lines: "turned 90° clockwise, mirrored", "upright".
  std::string Describe() const;

  bool operator==(const TPictureTransform&) const = default;
};

// What a display matrix says. A matrix that cannot be a picture's placement
// (wrong size, zero determinant, not a number) is not Valid and leaves the
// identity; Note then says why. An angle off the quarter turns is rounded to
// the nearest one and Note says so. Note is empty for a clean matrix.
struct TDisplayMatrixReading {
  TPictureTransform Transform;
  bool Valid = false;
  std::string Note;
};

// Reads the 3x3 matrix of AV_PKT_DATA_DISPLAYMATRIX side data (nine int32
// in native byte order; size in bytes).
TDisplayMatrixReading ReadDisplayMatrix(const uint8_t* data, size_t size);
// The display transform of a stream: its matrix read as above, or a Valid
// identity without a note when the stream carries none.
TDisplayMatrixReading StreamDisplayTransform(const AVStream* stream);
// The matrix that tells players to show stored pictures turned by t.
void WriteDisplayMatrix(const TPictureTransform& t, int32_t matrix[9]);

}  // namespace pivora
