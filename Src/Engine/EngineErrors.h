// How the engine reports faults: its exceptions, and the texts it builds
// for messages from the libraries' result codes.
//
// The engine raises FFmpegException (message only) for invalid option
// values, EConvertError for a number that is not a number, and the
// assertion failure for a codec tag that is not four characters.
// AddInputFile and AddOutputFile report failure by result and FLastError.
//
// Threads: the text functions keep no state and may be called on any
// thread; an exception belongs to the thread that raised it.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace pivora {

// The engine's own exception: message only.
class FFmpegException : public std::exception {
 public:
  explicit FFmpegException(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
};

// A numeric option value that is not a number, e.g.
// "'abc' is not a valid integer value".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
