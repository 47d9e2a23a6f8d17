// How the engine reports faults: its exceptions (the texts for the
// libraries' result codes are in Media/MediaErrors.h, shared with the probe
// and the player).
//
// The engine raises FFmpegException (message only) for invalid option
// values, EConvertError for a number that is not a number, and the
// assertion failure for a codec tag that is not four characters.
// AddInputFile and AddOutputFile report failure by result and LastError().
//
// Threads: an exception belongs to the thread that raised it.
#pragma once

#include "Media/MediaErrors.h"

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

}  // namespace pivora
