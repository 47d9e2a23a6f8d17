// The picture transforms: their algebra, checked against moving pixels one by
// one, and their reading and writing as display matrices, checked against
// the matrix's own formula (p' = a*p + c*q, q' = b*p + d*q).
#include "Binding/FFmpegLoader.h"
#include "Binding/PictureTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace pivora;

namespace {

std::vector<TPictureTransform> AllTransforms() {
  std::vector<TPictureTransform> all;
  for (bool mirror : {false, true})
    for (int turns = 0; turns < 4; ++turns) all.push_back(TPictureTransform::Make(turns, mirror));
  return all;
}

std::string Name(const TPictureTransform& t) { return t.Describe(); }

constexpr int W = 5, H = 3;  // not square, so that a wrong swap shows

// True when applying first then second moves every pixel of a W x H picture
// where combined moves it.
bool SameAsSteps(const TPictureTransform& first, const TPictureTransform& second,
                 const TPictureTransform& combined) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int x1, y1, x2, y2, xc, yc;
      first.MapPoint(W, H, x, y, x1, y1);
      const int w1 = first.SwapsSize() ? H : W, h1 = first.SwapsSize() ? W : H;
      second.MapPoint(w1, h1, x1, y1, x2, y2);
      combined.MapPoint(W, H, x, y, xc, yc);
      if (x2 != xc || y2 != yc) return false;
    }
  return true;
}

class DisplayMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Loader().LoadAll(ConverterLibraries)) << Loader().LastError(); }
};

TDisplayMatrixReading Read(const int32_t (&m)[9]) {
  return ReadDisplayMatrix(reinterpret_cast<const uint8_t*>(m), sizeof m);
}

}  // namespace

TEST(PictureTransform, PointsMoveAsTheNamesSay) {
  struct Case {
    TPictureTransform t;
    int x, y, outX, outY;  // in a 5 x 3 picture
  } cases[] = {
      {TPictureTransform::Make(1, false), 0, 0, 2, 0},  // top-left goes top-right
      {TPictureTransform::Make(3, false), 0, 0, 0, 4},  // top-left goes bottom-left
      {TPictureTransform::Make(2, false), 0, 0, 4, 2},
      {TPictureTransform::Make(0, true), 0, 0, 4, 0},
      {TPictureTransform::Make(2, true), 1, 0, 1, 2},  // a mirror and a half turn flip upside down
      {TPictureTransform::Make(-1, false), 4, 2, 2, 0},
  };
  for (const auto& c : cases) {
    int x, y;
    c.t.MapPoint(W, H, c.x, c.y, x, y);
    EXPECT_EQ(x, c.outX) << Name(c.t);
    EXPECT_EQ(y, c.outY) << Name(c.t);
  }
}

TEST(PictureTransform, ThenAndInverseAgreeWithStepwiseMoves) {
  for (const auto& a : AllTransforms()) {
    EXPECT_EQ(a.SwapsSize(), a.Turns % 2 == 1);
    EXPECT_TRUE(a.Then(a.Inverse()).IsIdentity()) << Name(a);
    EXPECT_TRUE(a.Inverse().Then(a).IsIdentity()) << Name(a);
    for (const auto& b : AllTransforms())
      EXPECT_TRUE(SameAsSteps(a, b, a.Then(b))) << Name(a) << " then " << Name(b);
  }
}

TEST(PictureTransform, FilterChainsNameExactFilters) {
  EXPECT_EQ(TPictureTransform::Identity().FilterChain(), "");
  EXPECT_EQ(TPictureTransform::Make(1, false).FilterChain(), "transpose=clock");
  EXPECT_EQ(TPictureTransform::Make(3, true).FilterChain(), "transpose=cclock_flip");
  for (const auto& t : AllTransforms())
    EXPECT_EQ(t.FilterChain().find("rotate"), std::string::npos) << Name(t);
}

// Every transform written as a matrix moves pixel centres (relative to the
// picture's centre) where MapPoint moves them, and reads back unchanged.
TEST_F(DisplayMatrixTest, WrittenMatricesFollowTheMatrixFormulaAndReadBack) {
  for (const auto& t : AllTransforms()) {
    int32_t m[9];
    WriteDisplayMatrix(t, m);
    const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    const int outW = t.SwapsSize() ? H : W, outH = t.SwapsSize() ? W : H;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double p = x + 0.5 - W / 2.0, q = y + 0.5 - H / 2.0;
        int sx, sy;
        t.MapPoint(W, H, x, y, sx, sy);
        EXPECT_NEAR(a * p + c * q, sx + 0.5 - outW / 2.0, 1e-3) << Name(t);
        EXPECT_NEAR(b * p + d * q, sy + 0.5 - outH / 2.0, 1e-3) << Name(t);
      }
    const TDisplayMatrixReading r = Read(m);
    EXPECT_TRUE(r.Valid) << Name(t);
    EXPECT_EQ(r.Transform, t) << Name(t);
    EXPECT_EQ(r.Note, "") << Name(t);
  }
}

TEST_F(DisplayMatrixTest, OddAndDamagedMatrices) {
  const int32_t one = 65536, w = 1 << 30;
  // What a phone writes for a picture stored on its side, to be shown turned
  // a quarter clockwise.
  const int32_t portrait[9] = {0, one, 0, -one, 0, 0, 0, 0, w};
  // 30 and 100 degrees clockwise; a scaled half turn; no picture at all.
  const int32_t thirty[9] = {56756, 32768, 0, -32768, 56756, 0, 0, 0, w};
  const int32_t hundred[9] = {-11380, 64540, 0, -64540, -11380, 0, 0, 0, w};
  const int32_t scaledHalf[9] = {-3 * one, 0, 0, 0, -2 * one, 0, 100, 50, w};
  const int32_t zero[9] = {0, 0, 0, 0, 0, 0, 0, 0, w};
  const int32_t flat[9] = {one, one, 0, one, one, 0, 0, 0, w};
  struct Case {
    const char* name;
    const int32_t* m;
    bool valid;
    TPictureTransform t;
    const char* note;  // a word the note holds; "" for no note
  } cases[] = {
      {"portrait", portrait, true, TPictureTransform::Make(1, false), ""},
      {"thirty", thirty, true, TPictureTransform::Identity(), "nearest quarter turn"},
      {"hundred", hundred, true, TPictureTransform::Make(1, false), "nearest quarter turn"},
      {"scaled half turn", scaledHalf, true, TPictureTransform::Make(2, false), ""},
      {"zero", zero, false, TPictureTransform::Identity(), "determinant"},
      {"flat", flat, false, TPictureTransform::Identity(), "determinant"},
  };
  for (const auto& c : cases) {
    const TDisplayMatrixReading r = ReadDisplayMatrix(reinterpret_cast<const uint8_t*>(c.m), 36);
    EXPECT_EQ(r.Valid, c.valid) << c.name;
    EXPECT_EQ(r.Transform, c.t) << c.name;
    if (*c.note)
      EXPECT_NE(r.Note.find(c.note), std::string::npos) << c.name << ": " << r.Note;
    else
      EXPECT_EQ(r.Note, "") << c.name;
  }
  // Side data of the wrong size, or none.
  EXPECT_FALSE(ReadDisplayMatrix(reinterpret_cast<const uint8_t*>(portrait), 35).Valid);
  EXPECT_FALSE(ReadDisplayMatrix(reinterpret_cast<const uint8_t*>(portrait), 40).Valid);
  EXPECT_NE(ReadDisplayMatrix(nullptr, 36).Note.find("bytes"), std::string::npos);
}
