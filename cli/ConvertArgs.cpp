/*
 * Turns pivora-convert's command line into a TConvertArgs and builds its help text.
 * ParseConvertArgs drives getopt_long over ShortOptions and LongOptions and hands each recognised
 * option to ApplyOption. It turns getopt's '?' and ':' returns into messages that name the option
 * as typed, through RefusedOption. The first error stops parsing and is left in error. The quality
 * is checked against the codec only after every option is read, and the words left after the
 * options become the input files.
 */
#include "ConvertArgs.h"

#include "Binding/UnicodeProtocol.h"
#include "Converter/MainJob.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace pivora::cli {

namespace {

// "  mpeg4  MPEG-4 Part 2 at 1.3 Mbit/s (default)" and "  h264  H.264,
// quality 0..51 (default 23)" lines from the codec table.
std::string CodecLines() {
  std::string lines;
  for (int i = 0; i < VideoCodecCount; ++i) {
    const TVideoCodecInfo& c = VideoCodecInfo(TVideoCodec(i));
    // The name starts after 32 blanks, and resize pads the line to 40 characters, so each caption
    // starts in the same column.
    std::string line = "                                " + std::string(c.CliName);
    line.resize(40, ' ');
    line += c.Caption;
    // Bitrate / 100000 gives tenths of a Mbit/s, which are split into the whole part and one
    // decimal. For example 1300000 gives 13, so "1.3"; further digits are dropped, not rounded.
    if (HasQuality(c.Codec))
      line += ", quality " + std::to_string(c.MinQuality) + ".." + std::to_string(c.MaxQuality) +
              " (default " + std::to_string(c.DefaultQuality) + ")";
    else
      line += " at " + std::to_string(c.Bitrate / 100000 / 10) + "." + std::to_string(c.Bitrate / 100000 % 10) +
              " Mbit/s";
    // The first entry of the codec table is the one labelled as the default.
    if (i == 0) line += " (default)";
    lines += line + "\n";
  }
  return lines;
}

}  // namespace

const char* ConvertUsage() {
  // Built once on the first call; because the string is static, the returned pointer stays valid
  // for the rest of the program.
  static const std::string text = std::string("Usage: pivora-convert [options] [--] FILE...\n"
         "Turns each video FILE into an MP4 file that is flipped or rotated.\n"
         "\n"
         "  -p, --preset N|NAME         0..7, the caption (\"Rotate 90°CW\") or a short name:\n"
         "                              normal, rotate-ccw, rotate-180, rotate-cw, flip-h,\n"
         "                              flip-v, rotate-cw-flip-v, rotate-ccw-flip-v (default 0)\n"
         "  -o, --output-folder DIR     where the MP4 files go (created when missing);\n"
         "                              default: the window's saved folder, else Desktop/Pivora\n"
         "  -s, --start SECONDS         start the output at this time in the source\n"
         "  -t, --duration SECONDS      length of the output\n"
         "      --codec NAME            the output's video codec:\n") +
         CodecLines() +
         "      --quality N             the codec's constant quality (CRF): lower is\n"
         "                              better and bigger\n"
         "      --ignore-display-rotation\n"
         "                              use the pictures as the file stores them, for\n"
         "                              clips whose rotation flag is wrong (by default\n"
         "                              a clip is turned as players show it first)\n"
         "      --lossless              turn without re-encoding where the clip allows it\n"
         "                              (H.264, H.265, MPEG-4 Part 2 or AV1 video): the\n"
         "                              pictures are copied and the turn is written as a\n"
         "                              display matrix; mirror styles are refused, other\n"
         "                              clips are re-encoded with a notice; a trim starts\n"
         "                              at the key frame at or before --start\n"
         "  -q, --quiet                 no progress line\n"
         "  -0, --null                  end each output path with a NUL byte instead of\n"
         "                              a line break, and print it unquoted\n"
         "  -v, --verbose               log lines on stderr\n"
         "  -h, --help                  this text\n"
         "      --version               the program's version\n"
         "  --                          ends the options: what follows are files\n"
         "\n"
         "Short options combine (-qp 3). Each finished output's path is printed on\n"
         "stdout, one a line; a name with a control character is quoted for the\n"
         "shell ('a'$'\\n''b.mp4'). On a terminal a progress line on stderr shows\n"
         "the file's number, percent, speed and time left.\n"
         "\n"
         "Exit status: 0 when every file converted, 1 when any failed, 2 for a usage\n"
         "error, 130 after Ctrl-C (128 + the signal's number after SIGTERM or SIGHUP).\n"
         "An interrupted conversion leaves no partial file.\n";
  return text.c_str();
}

namespace {

// Non-negative decimal seconds to milliseconds.
bool ParseSeconds(const std::string& text, int64_t limitMs, int64_t& ms) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod must consume the whole text, so "5s" fails. errno catches an out-of-range value,
  // isfinite rejects "inf" and "nan", and negative times are refused.
  if (errno != 0 || !end || *end != 0 || !std::isfinite(v) || v < 0) return false;
  // Rounded to the nearest millisecond: "1.0006" gives 1000.6, which becomes 1001.
  const double rounded = std::nearbyint(v * 1000.0);
  // The limit is checked on the double before the conversion, so a value too large for the result
  // never reaches int64_t.
  if (rounded > double(limitMs)) return false;
  ms = int64_t(rounded);
  return true;
}

// Codes above any char value, so getopt_long's return for these long-only options cannot be
// mistaken for a short option letter.
constexpr int VersionOption = 1000;
constexpr int CodecOption = 1001;
constexpr int QualityOption = 1002;
constexpr int IgnoreRotationOption = 1003;
constexpr int LosslessOption = 1004;

const option LongOptions[] = {
    {"preset", required_argument, nullptr, 'p'},
    {"output-folder", required_argument, nullptr, 'o'},
    {"start", required_argument, nullptr, 's'},
    {"duration", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"null", no_argument, nullptr, '0'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VersionOption},
    {"codec", required_argument, nullptr, CodecOption},
    {"quality", required_argument, nullptr, QualityOption},
    {"ignore-display-rotation", no_argument, nullptr, IgnoreRotationOption},
    {"lossless", no_argument, nullptr, LosslessOption},
    {nullptr, 0, nullptr, 0},
};
// Leading ':' reports a missing value as ':' instead of '?'.
constexpr const char* ShortOptions = ":p:o:s:t:q0vh";

// The option getopt_long just refused, as the user wrote it. A long option
// always moves optind past its word; a short one inside a cluster ("-qx")
// may not, so the word before optind names it only when it is that option.
std::string RefusedOption(char** argv) {
  const std::string word = optind > 0 ? argv[optind - 1] : "";
  if (word.rfind("--", 0) == 0) {
    const std::string name = word.substr(0, word.find('='));
    // getopt_long leaves optopt at 0 for a long name it does not know, so the word as written is
    // the name to report.
    if (optopt == 0) return name;
    // Otherwise optopt is the code of a known option that refused a value; the word names it only
    // if it spells that option.
    for (const option* o = LongOptions; o->name; ++o)
      if (o->val == optopt && name == std::string("--") + o->name) return name;
  }
  // Otherwise the refused option was a short letter, possibly inside a cluster.
  return std::string("-") + char(optopt);
}

bool ApplyOption(int c, const std::string& value, TConvertArgs& args, std::string& error) {
  switch (c) {
    case 'p':
      // FindPreset returns a negative index for a name or number it does not know.
      args.Preset = FindPreset(value);
      if (args.Preset < 0) error = "unknown preset '" + value + "'";
      break;
    case 'o':
      if (value.empty()) error = "empty output folder";
      args.OutputFolder = value;
      break;
    case 's':
      // INT32_MAX milliseconds, about 24.8 days, is the largest start accepted.
      if (!ParseSeconds(value, INT32_MAX, args.StartMs))
        error = "invalid start '" + value + "' (seconds expected)";
      break;
    case 't': {
      int64_t ms = 0;
      if (!ParseSeconds(value, INT32_MAX, ms))
        error = "invalid duration '" + value + "' (seconds expected)";
      // ParseSeconds caps ms at INT32_MAX, so the narrowing to int cannot overflow.
      args.DurationMs = int(ms);
      break;
    }
    case 'q': args.Quiet = true; break;
    case '0': args.NullTerminated = true; break;
    case 'v': args.Verbose = true; break;
    case 'h': args.Help = true; break;
    case VersionOption: args.Version = true; break;
    case IgnoreRotationOption: args.IgnoreDisplayRotation = true; break;
    case LosslessOption: args.Lossless = true; break;
    case CodecOption:
      if (!FindVideoCodec(value, args.Codec)) error = "unknown codec '" + value + "' (mpeg4, h264, h265 or av1)";
      break;
    case QualityOption: {
      char* end = nullptr;
      errno = 0;
      const long q = std::strtol(value.c_str(), &end, 10);
      // Negative values are refused, which keeps -1 free to mean "the codec's default". The cap of
      // 1000 keeps the long within int; the codec's own range is checked later by CheckQuality.
      if (value.empty() || errno != 0 || *end != 0 || q < 0 || q > 1000)
        error = "invalid quality '" + value + "' (a whole number expected)";
      args.Quality = int(q);
      break;
    }
    default: error = "unknown option"; break;
  }
  // Success means no case set a message, so error must be empty on entry.
  return error.empty();
}

// The quality against the codec, which may come after it on the line.
bool CheckQuality(const TConvertArgs& args, std::string& error) {
  // Quality is -1 unless --quality was given.
  if (args.Quality < 0) return true;
  const TVideoCodecInfo& c = VideoCodecInfo(args.Codec);
  if (!HasQuality(args.Codec))
    error = std::string("--quality does not apply to ") + c.CliName + ", which is encoded at a fixed bit rate";
  else if (args.Quality < c.MinQuality || args.Quality > c.MaxQuality)
    error = "quality " + std::to_string(args.Quality) + " is outside " + c.CliName + "'s range " +
            std::to_string(c.MinQuality) + ".." + std::to_string(c.MaxQuality);
  return error.empty();
}

}  // namespace

bool ParseConvertArgs(int argc, char** argv, TConvertArgs& args, std::string& error) {
  // With opterr at 0, getopt_long prints nothing itself; every problem comes back as '?' or ':'
  // for the messages below.
  opterr = 0;  // our own messages
  optind = 0;  // start afresh (GNU), also when called more than once
  for (;;) {
    // GNU getopt_long moves non-option words to the end of argv, so files given among the options
    // are still collected from optind on.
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
    // optarg is null for options without a value; those cases ignore value.
    if (!ApplyOption(c, optarg ? optarg : "", args, error)) return false;
  }
  // Checked only after the loop because --codec may come after --quality.
  if (!CheckQuality(args, error)) return false;
  // A file that exists is that file, even when its name reads like an
  // address ("tcp:clip.mp4"); only names of no local file stay addresses.
  for (int i = optind; i < argc; ++i) args.Files.push_back(LocalFileFirst(argv[i]));
  // --help and --version are allowed without any file.
  if (!args.Help && !args.Version && args.Files.empty()) {
    error = "no input file given";
    return false;
  }
  return true;
}

}  // namespace pivora::cli
