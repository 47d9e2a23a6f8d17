// Texts for the media libraries' result codes and stream kinds, shared by
// the engine, the probe and the player so that one fault reads the same
// wherever it shows.
//
// Threads: the functions keep no state and may be called on any thread.
#pragma once

#include <string>

namespace pivora {

// "Video", "Audio", "Data", "Subtitle", "Attachment" for media types 0..4,
// otherwise "Unknown".
std::string MediaTypeName(int codecType);

// Text for a negative result of the library's open calls, with the file
// name in it (unknown format, image name syntax, header, memory, I/O, no
// such file; anything else is "Error while opening file").
std::string OpenErrorText(const std::string& fileName, int code);
// The library's own text for an error code ("No space left on device").
std::string LibraryErrorText(int code);

}  // namespace pivora
