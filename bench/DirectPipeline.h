// The reference conversion that the component is measured against: the
// fewest library calls that do the same job (turn the picture clockwise,
// encode with the program's output settings into MP4), single-threaded
// throughout.
#pragma once

#include <string>

namespace pivora::bench {

// Converts `input` into the MP4 file `output`. Throws std::runtime_error.
void ConvertDirect(const std::string& input, const std::string& output);

}  // namespace pivora::bench
