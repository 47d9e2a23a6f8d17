#include "ConvertArgs.h"

#include "Converter/MainJob.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pivora::cli {

const char* ConvertUsage() {
  return "Usage: pivora-convert [options] FILE...\n"
         "Turns each video FILE into an MP4 file that is flipped or rotated.\n"
         "\n"
         "  -p, --preset N|NAME         0..7, the caption (\"Rotate 90°CW\") or a short name:\n"
         "                              normal, rotate-ccw, rotate-180, rotate-cw, flip-h,\n"
         "                              flip-v, rotate-cw-flip-v, rotate-ccw-flip-v (default 0)\n"
         "  -o, --output-folder DIR     where the MP4 files go (created when missing);\n"
         "                              default: the window's saved folder, else Desktop/Pivora\n"
         "  -s, --start SECONDS         start the output at this time in the source\n"
         "  -t, --duration SECONDS      length of the output\n"
         "  -q, --quiet                 no progress display\n"
         "  -v, --verbose               log lines on stderr\n"
         "  -h, --help                  this text\n"
         "      --version               program and converter version\n"
         "\n"
         "Each finished output's path is printed on stdout. Exit status: 0 when every\n"
         "file converted, 1 when any failed or the run was interrupted, 2 for a usage error.\n";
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

}  // namespace

bool ParseConvertArgs(int argc, char** argv, TConvertArgs& args, std::string& error) {
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsDone || a.empty() || a[0] != '-' || a == "-") {
      args.Files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    std::string value;
    bool hasValue = false;
    if (a.rfind("--", 0) == 0) {
      const auto eq = a.find('=');
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        hasValue = true;
        a.erase(eq);
      }
    } else if (a.size() > 2) {  // "-p3"
      value = a.substr(2);
      hasValue = true;
      a.erase(2);
    }
    auto needValue = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= argc) {
        error = "option " + a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    auto noValue = [&] {
      if (!hasValue) return true;
      error = "option " + a + " takes no value";
      return false;
    };
    std::string v;
    if (a == "-p" || a == "--preset") {
      if (!needValue(v)) return false;
      args.Preset = FindPreset(v);
      if (args.Preset < 0) {
        error = "unknown preset '" + v + "'";
        return false;
      }
    } else if (a == "-o" || a == "--output-folder") {
      if (!needValue(v)) return false;
      if (v.empty()) {
        error = "empty output folder";
        return false;
      }
      args.OutputFolder = v;
    } else if (a == "-s" || a == "--start") {
      if (!needValue(v)) return false;
      if (!ParseSeconds(v, INT32_MAX, args.StartMs)) {
        error = "invalid start '" + v + "' (seconds expected)";
        return false;
      }
    } else if (a == "-t" || a == "--duration") {
      if (!needValue(v)) return false;
      int64_t ms = 0;
      if (!ParseSeconds(v, INT32_MAX, ms)) {
        error = "invalid duration '" + v + "' (seconds expected)";
        return false;
      }
      args.DurationMs = int(ms);
    } else if (a == "-q" || a == "--quiet") {
      if (!noValue()) return false;
      args.Quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      if (!noValue()) return false;
      args.Verbose = true;
    } else if (a == "-h" || a == "--help") {
      if (!noValue()) return false;
      args.Help = true;
    } else if (a == "--version") {
      if (!noValue()) return false;
      args.Version = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (!args.Help && !args.Version && args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  return true;
}

}  // namespace pivora::cli
