// Programming errors (an empty library set, a codec tag that is not four
// characters, ...) raise EAssertionFailed naming the source unit and line.
#pragma once

#include <stdexcept>
#include <string>

namespace pivora {

class EAssertionFailed : public std::logic_error {
 public:
  EAssertionFailed(const std::string& text, const std::string& unit, int line)
      : std::logic_error(text + " (" + unit + ", line " + std::to_string(line) + ")"),
        Unit(unit), Line(line) {}
  std::string Unit;
  int Line;
};

}  // namespace pivora

// PIVORA_ASSERT(cond, "text", "Src/FFmpeg") throws when cond is false.
#define PIVORA_ASSERT(cond, text, unit)                                  \
  do {                                                                   \
    if (!(cond)) throw ::pivora::EAssertionFailed((text), (unit), __LINE__); \
  } while (0)
