#include "QuotedName.h"

#include <cstdio>

namespace pivora::cli {

namespace {

// Length of the valid UTF-8 sequence at name[i] that is not a control
// character, 0 when the byte there must be escaped.
size_t PlainLength(const std::string& name, size_t i) {
  const auto byte = [&](size_t k) { return k < name.size() ? static_cast<unsigned char>(name[k]) : 0u; };
  const unsigned c = byte(i);
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned min = 0, code = 0;
  if ((c & 0xE0) == 0xC0) length = 2, min = 0x80, code = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) length = 3, min = 0x800, code = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) length = 4, min = 0x10000, code = c & 0x07;
  else return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

std::string Escaped(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", unsigned(c));
      return octal;
    }
  }
}

bool NeedsQuoting(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    const size_t n = PlainLength(name, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

}  // namespace

std::string QuotedName(const std::string& name) {
  if (!NeedsQuoting(name)) return name;
  // Plain stretches go inside '...', a quote inside them as '\'', and each
  // stretch of bytes to escape as $'...' between them.
  std::string out = "'";
  for (size_t i = 0; i < name.size();) {
    size_t n = PlainLength(name, i);
    if (n > 0) {
      for (size_t k = 0; k < n; ++k) out += name[i + k] == '\'' ? std::string("'\\''") : std::string(1, name[i + k]);
      i += n;
      continue;
    }
    out += "'$'";
    for (; i < name.size() && PlainLength(name, i) == 0; ++i) out += Escaped(static_cast<unsigned char>(name[i]));
    out += "''";
  }
  out += "'";
  // An empty quote at the end says nothing.
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "''") == 0) out.resize(out.size() - 2);
  return out;
}

}  // namespace pivora::cli
