// Command-line parsing of pivora-convert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pivora::cli {

struct TConvertArgs {
  int Preset = 0;
  std::string OutputFolder;  // empty: the saved setting, else the default folder
  int64_t StartMs = 0;
  int DurationMs = 0;
  bool Quiet = false;
  bool Verbose = false;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Files;
};

// False with a message in error for a usage error.
bool ParseConvertArgs(int argc, char** argv, TConvertArgs& args, std::string& error);

const char* ConvertUsage();

}  // namespace pivora::cli
