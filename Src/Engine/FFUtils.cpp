/*
 * Converts option text to numbers the way the runtime reads it: the plain forms throw
 * EConvertError on bad text, and the Def forms return the given default instead. Both forms share
 * ParseInteger, which takes range limits, and ParseFloat, so they accept exactly the same text.
 * The file also builds strings printf-style, trims text and lower-cases ASCII, and turns a packed
 * RGB value into Y, U and V bytes.
 */
#include "Engine/FFUtils.h"

#include "Engine/FFmpeg.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace pivora {

namespace {

// Integer text as the runtime reads it: leading blanks, an optional sign,
// then decimal digits, or "$" / "0x" followed by hexadecimal digits, and
// nothing after. False on anything else or on overflow of [lo, hi].
bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The sign comes before the base prefix, so "-$ff" gives -255 while "$-ff" is refused.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < n && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Empty text, or a sign or prefix with no digits after it (such as "-" or "0x"), is refused
  // here.
  if (i >= n) return false;
  // Accumulate as unsigned magnitude; the limit allows INT64_MIN.
  unsigned long long magnitude = 0;
  // For the int32 range, a negative number may reach 2147483648 and a positive one 2147483647.
  const unsigned long long limit =
      negative ? (unsigned long long)(-(lo + 1)) + 1 : (unsigned long long)hi;
  for (; i < n; ++i) {
    int c = (unsigned char)text[i], d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Checked before multiplying, so magnitude * base + d never exceeds the limit and the unsigned
    // value never wraps.
    if (magnitude > (limit - d) / base) return false;
    magnitude = magnitude * base + d;
  }
  // The magnitude of INT64_MIN cannot be negated as an int64_t, so it is mapped directly.
  if (negative) out = magnitude == (unsigned long long)INT64_MAX + 1 ? INT64_MIN : -(int64_t)magnitude;
  else out = (int64_t)magnitude;
  return true;
}

bool ParseFloat(const std::string& text, double& out) {
  // Unlike integers, floats accept blanks on both sides because the text is trimmed first.
  std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must be consumed; "1.5x" stops early and is refused.
  if (end == t.c_str() || *end != '\0') return false;
  // The runtime refuses hexadecimal floats, infinities and NaN.
  for (char c : t)
    if (c == 'x' || c == 'X' || c == 'n' || c == 'N' || c == 'i' || c == 'I') return false;
  out = v;
  return true;
}

}  // namespace

int32_t StrToInt(const std::string& text) {
  int64_t v;
  if (!ParseInteger(text, INT32_MIN, INT32_MAX, v))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return int32_t(v);
}

int64_t StrToInt64(const std::string& text) {
  int64_t v;
  if (!ParseInteger(text, INT64_MIN, INT64_MAX, v))
    throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

double StrToFloat(const std::string& text) {
  double v;
  if (!ParseFloat(text, v)) throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

int32_t StrToIntDef(const std::string& text, int32_t def) {
  int64_t v;
  return ParseInteger(text, INT32_MIN, INT32_MAX, v) ? int32_t(v) : def;
}

int64_t StrToInt64Def(const std::string& text, int64_t def) {
  int64_t v;
  return ParseInteger(text, INT64_MIN, INT64_MAX, v) ? v : def;
}

double StrToFloatDef(const std::string& text, double def) {
  double v;
  return ParseFloat(text, v) ? v : def;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first call only measures the length, on a copy, because a va_list may be used only once.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The string's own terminator takes the final '\0'.
    out.resize(size_t(n));
    std::vsnprintf(out.data(), size_t(n) + 1, format, args);
  }
  va_end(args);
  return out;
}

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (unsigned char)text[b] <= ' ') ++b;
  while (e > b && (unsigned char)text[e - 1] <= ' ') --e;
  return text.substr(b, e - b);
}

std::string LowerCase(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

void RgbToYuv(int rgb, int32_t& y, int32_t& u, int32_t& v) {
  // Red is the low byte. White (0xFFFFFF) gives Y 255 and U 128, V 128, and black gives 0, 128,
  // 128.
  const int r = rgb & 0xff, g = (rgb >> 8) & 0xff, b = (rgb >> 16) & 0xff;
  // Weights are c * 1024 rounded (0.299, 0.587, 0.114; -0.169, -0.331, 0.5;
  // 0.5, -0.419, -0.081). Shifts of negative sums are arithmetic.
  y = ((307 * r + 602 * g + 117 * b + 512) >> 10) & 0xff;
  u = (((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128) & 0xff;
  v = (((512 * r - 429 * g - 84 * b + 511) >> 10) + 128) & 0xff;
}

}  // namespace pivora
