#include "Binding/PictureTransform.h"

#include "Binding/Stubs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pivora {

TPictureTransform TPictureTransform::Make(int turns, bool mirror) {
  return TPictureTransform{((turns % 4) + 4) % 4, mirror};
}

// A mirror before a turn equals the opposite turn before the mirror, so
// "mirror m1, turn q1, mirror m2, turn q2" is "mirror (m1 xor m2), then
// turn q2 plus q1 (minus q1 when m2 mirrors)".
TPictureTransform TPictureTransform::Then(const TPictureTransform& next) const {
  return Make(next.Turns + (next.Mirror ? -Turns : Turns), Mirror != next.Mirror);
}

// A mirrored transform undoes itself after the same turn is taken back the
// other way round; a plain turn is undone by the opposite turn.
TPictureTransform TPictureTransform::Inverse() const { return Make(Mirror ? Turns : -Turns, Mirror); }

void TPictureTransform::MapPoint(int width, int height, int x, int y, int& outX, int& outY) const {
  if (Mirror) x = width - 1 - x;
  for (int i = 0; i < Turns; ++i) {
    // A clockwise quarter turn: the left column becomes the top row.
    const int turnedX = height - 1 - y;
    y = x;
    x = turnedX;
    std::swap(width, height);
  }
  outX = x;
  outY = y;
}

std::string TPictureTransform::FilterChain() const {
  // transpose's clock_flip is a clockwise turn followed by an upside-down
  // flip, which equals a mirror followed by the clockwise turn; likewise
  // cclock_flip for the anticlockwise turn. A mirror and a half turn is an
  // upside-down flip.
  static const char* const plain[4] = {"", "transpose=clock", "hflip,vflip", "transpose=cclock"};
  static const char* const mirrored[4] = {"hflip", "transpose=clock_flip", "vflip", "transpose=cclock_flip"};
  return (Mirror ? mirrored : plain)[Turns];
}

std::string TPictureTransform::Describe() const {
  static const char* const turns[4] = {"", "turned 90° clockwise", "turned 180°", "turned 90° anticlockwise"};
  if (IsIdentity()) return "upright";
  if (!Mirror) return turns[Turns];
  return Turns == 0 ? "mirrored" : std::string("mirrored, then ") + turns[Turns];
}

namespace {

constexpr size_t MatrixBytes = 9 * sizeof(int32_t);

TDisplayMatrixReading Refused(const std::string& why) {
  TDisplayMatrixReading r;
  r.Note = "Display matrix ignored: " + why + ".";
  return r;
}

}  // namespace

// The matrix maps a stored point (p, q) to p' = a*p + c*q, q' = b*p + d*q
// (plus a shift), y growing downwards; a negative determinant of that part
// holds a mirror. The mirror is taken out by mirroring the input first
// (negating a and b); what remains is a pure turn, whose anticlockwise angle
// the library reads.
TDisplayMatrixReading ReadDisplayMatrix(const uint8_t* data, size_t size) {
  if (!data || size != MatrixBytes)
    return Refused("it holds " + std::to_string(data ? size : 0) + " bytes instead of " +
                   std::to_string(MatrixBytes));
  int32_t m[9];
  std::memcpy(m, data, sizeof m);
  const double det = double(m[0]) * m[4] - double(m[1]) * m[3];
  if (det == 0) return Refused("its determinant is zero");
  const bool mirror = det < 0;
  if (mirror) {
    m[0] = -m[0];
    m[1] = -m[1];
  }
  const double clockwise = -ff::av_display_rotation_get(m);
  if (!std::isfinite(clockwise)) return Refused("its angle is not a number");
  const double quarters = std::round(clockwise / 90.0);
  TDisplayMatrixReading r;
  r.Valid = true;
  r.Transform = TPictureTransform::Make(int(quarters), mirror);
  if (std::fabs(clockwise - quarters * 90.0) > 0.5) {
    char angle[32];
    std::snprintf(angle, sizeof angle, "%.1f", clockwise);
    r.Note = std::string("Display matrix turns by ") + angle + "° clockwise; taken as the nearest quarter turn (" +
             r.Transform.Describe() + ").";
  }
  return r;
}

TDisplayMatrixReading StreamDisplayTransform(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data =
      stream ? ff::av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size) : nullptr;
  if (!data) {
    TDisplayMatrixReading none;
    none.Valid = true;
    return none;
  }
  return ReadDisplayMatrix(data, size);
}

// The library sets a clockwise turn, and its flip mirrors what the turn
// shows; a mirror after a turn equals the opposite turn after the mirror.
void WriteDisplayMatrix(const TPictureTransform& t, int32_t matrix[9]) {
  const int turns = t.Mirror ? (4 - t.Turns) % 4 : t.Turns;
  ff::av_display_rotation_set(matrix, 90.0 * turns);
  if (t.Mirror) ff::av_display_matrix_flip(matrix, 1, 0);
}

}  // namespace pivora
