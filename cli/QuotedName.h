// File names as pivora-convert prints them: a name with a control character
// (a line break would split it over two lines) or a byte that is not UTF-8
// is quoted the way the GNU core utilities quote names for a shell, so that
// one line is one name and pasting it back gives the same bytes:
//   a<LF>b.mp4  ->  'a'$'\n''b.mp4'
// Other names are printed as they are.
//
// Threads: a pure function; any thread.
#pragma once

#include <string>

namespace pivora::cli {

std::string QuotedName(const std::string& name);

}  // namespace pivora::cli
