// Command-line parsing of pivora-convert.
#pragma once

#include "Converter/VideoCodecs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pivora::cli {

// Exit statuses, as documented in the usage text.
constexpr int ExitConverted = 0;  // every file converted
constexpr int ExitFailed = 1;     // at least one file failed (or the libraries are missing)
constexpr int ExitUsage = 2;      // the command line is wrong
// After a signal: 128 + its number (130 after Ctrl-C).
constexpr int ExitSignalBase = 128;

struct TConvertArgs {
  int Preset = 0;
  std::string OutputFolder;  // empty: the saved setting, else the default folder
  int64_t StartMs = 0;
  int DurationMs = 0;
  TVideoCodec Codec = TVideoCodec::vcMpeg4;
  int Quality = -1;  // -1: the codec's default
  bool IgnoreDisplayRotation = false;  // pictures as stored, rotation flag unread
  bool Lossless = false;  // copy the pictures and turn them by the display matrix where the clip allows it
  bool Quiet = false;
  bool NullTerminated = false;  // each output path ends in a NUL byte, unquoted
  bool Verbose = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Files;
};

// Parses the options the usual way (getopt_long): combined short options
// ("-qp 3"), "--name=value" and "--name value", options after file names,
// and "--" ending the options. False with a message in error for a usage
// error (a --quality outside the codec's range, or for a codec without one,
// is one).
bool ParseConvertArgs(int argc, char** argv, TConvertArgs& args, std::string& error);

// The --help text, with the codecs and their quality ranges.
const char* ConvertUsage();

}  // namespace pivora::cli
