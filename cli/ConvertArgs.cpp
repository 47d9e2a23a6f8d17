#include "ConvertArgs.h"

#include "Binding/UnicodeProtocol.h"
#include "Converter/MainJob.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pivora::cli {

const char* ConvertUsage() {
  return "Usage: pivora-convert [options] [--] FILE...\n"
         "Turns each video FILE into an MP4 file that is flipped or rotated.\n"
         "\n"
         "  -p, --preset N|NAME         0..7, the caption (\"Rotate 90°CW\") or a short name:\n"
         "                              normal, rotate-ccw, rotate-180, rotate-cw, flip-h,\n"
         "                              flip-v, rotate-cw-flip-v, rotate-ccw-flip-v (default 0)\n"
         "  -o, --output-folder DIR     where the MP4 files go (created when missing);\n"
         "                              default: the window's saved folder, else Desktop/Pivora\n"
         "  -s, --start SECONDS         start the output at this time in the source\n"
         "  -t, --duration SECONDS      length of the output\n"
         "  -q, --quiet                 no progress line\n"
         "  -v, --verbose               log lines on stderr\n"
         "  -h, --help                  this text\n"
         "      --version               the program's version\n"
         "  --                          ends the options: what follows are files\n"
         "\n"
         "Short options combine (-qp 3). Each finished output's path is printed on\n"
         "stdout; on a terminal a progress line on stderr shows the file's number,\n"
         "percent, speed and time left.\n"
         "\n"
         "Exit status: 0 when every file converted, 1 when any failed, 2 for a usage\n"
         "error, 130 after Ctrl-C (128 + the signal's number after SIGTERM or SIGHUP).\n"
         "An interrupted conversion leaves no partial file.\n";
}

namespace {

// Non-negative decimal seconds to milliseconds.
bool ParseSeconds(const std::string& text, int64_t limitMs, int64_t& ms) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || !end || *end != 0 || !std::isfinite(v) || v < 0) return false;
  const double rounded = std::nearbyint(v * 1000.0);
  if (rounded > double(limitMs)) return false;
  ms = int64_t(rounded);
  return true;
}

constexpr int VersionOption = 1000;

const option LongOptions[] = {
    {"preset", required_argument, nullptr, 'p'},
    {"output-folder", required_argument, nullptr, 'o'},
    {"start", required_argument, nullptr, 's'},
    {"duration", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};
// Leading ':' reports a missing value as ':' instead of '?'.
constexpr const char* ShortOptions = ":p:o:s:t:qvh";

// The option getopt_long just refused, as the user wrote it. A long option
// always moves optind past its word; a short one inside a cluster ("-qx")
// may not, so the word before optind names it only when it is that option.
std::string RefusedOption(char** argv) {
  const std::string word = optind > 0 ? argv[optind - 1] : "";
  if (word.rfind("--", 0) == 0) {
    const std::string name = word.substr(0, word.find('='));
    if (optopt == 0) return name;
    for (const option* o = LongOptions; o->name; ++o)
      if (o->val == optopt && name == std::string("--") + o->name) return name;
  }
  return std::string("-") + char(optopt);
}

bool ApplyOption(int c, const std::string& value, TConvertArgs& args, std::string& error) {
  switch (c) {
    case 'p':
      args.Preset = FindPreset(value);
      if (args.Preset < 0) error = "unknown preset '" + value + "'";
      break;
    case 'o':
      if (value.empty()) error = "empty output folder";
      args.OutputFolder = value;
      break;
    case 's':
      if (!ParseSeconds(value, INT32_MAX, args.StartMs))
        error = "invalid start '" + value + "' (seconds expected)";
      break;
    case 't': {
      int64_t ms = 0;
      if (!ParseSeconds(value, INT32_MAX, ms))
        error = "invalid duration '" + value + "' (seconds expected)";
      args.DurationMs = int(ms);
      break;
    }
    case 'q': args.Quiet = true; break;
    case 'v': args.Verbose = true; break;
    case 'h': args.Help = true; break;
    case VersionOption: args.Version = true; break;
    default: error = "unknown option"; break;
  }
  return error.empty();
}

}  // namespace

bool ParseConvertArgs(int argc, char** argv, TConvertArgs& args, std::string& error) {
  opterr = 0;  // our own messages
  optind = 0;  // start afresh (GNU), also when called more than once
  for (;;) {
    const int c = getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
    if (c == -1) break;
    if (c == '?') {
      const std::string name = RefusedOption(argv);
      const bool gaveValue = name.rfind("--", 0) == 0 && optopt != 0;  // "--quiet=1"
      error = gaveValue ? "option " + name + " takes no value" : "unknown option " + name;
      return false;
    }
    if (c == ':') {
      error = "option " + RefusedOption(argv) + " needs a value";
      return false;
    }
    if (!ApplyOption(c, optarg ? optarg : "", args, error)) return false;
  }
  // A file that exists is that file, even when its name reads like an
  // address ("tcp:clip.mp4"); only names of no local file stay addresses.
  for (int i = optind; i < argc; ++i) args.Files.push_back(LocalFileFirst(argv[i]));
  if (!args.Help && !args.Version && args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  return true;
}

}  // namespace pivora::cli
