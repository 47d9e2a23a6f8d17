// Small routines shared by the engine's files: number conversion with the
// runtime's rules, printf-style formatting into std::string, trimming, and
// the fixed-point colour conversion.
#pragma once

#include <cstdint>
#include <string>

namespace pivora {

// Decimal integer text (blanks around it allowed, a leading "$" means
// hexadecimal). Throws EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
// Floating-point text. Throws EConvertError
// "'%s' is not a valid floating point value".
double StrToFloat(const std::string& text);
// As above, but def when the text is not a number.
int32_t StrToIntDef(const std::string& text, int32_t def);
int64_t StrToInt64Def(const std::string& text, int64_t def);
double StrToFloatDef(const std::string& text, double def);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Without leading and trailing characters <= ' '.
std::string Trim(const std::string& text);
std::string LowerCase(const std::string& text);

// True for every option value except "0".
inline bool FlagValue(const std::string& value) { return value != "0"; }

// Y, U, V of an RGB colour (low byte red) with 10-bit fixed-point weights.
void RgbToYuv(int rgb, int32_t& y, int32_t& u, int32_t& v);

}  // namespace pivora
