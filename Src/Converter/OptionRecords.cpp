/*
 * Resets the option records and provides the text helpers used to build a task's options. A reset
 * assigns a fresh record. The helpers split extra-options text into name/value lines, parse hook
 * time ranges, convert between the 1899-based date-time value and Unix seconds, and map preset
 * numbers to names. No state of their own is kept, but the time-zone bias reads the C library's
 * global timezone after tzset.
 */
#include "Converter/OptionRecords.h"

#include "Common/Support.h"
#include "Engine/FFUtils.h"

#include <cmath>
#include <ctime>

namespace pivora {

// Assigning a default-constructed record puts every field back to its in-class initialiser, so a
// field added to a struct needs no change here.
void InitStreamInfo(TStreamInfo& info) { info = TStreamInfo{}; }
void InitInputOptions(TInputOptions& options) { options = TInputOptions{}; }
void InitOutputOptions(TOutputOptions& options) { options = TOutputOptions{}; }

std::vector<std::pair<std::string, std::string>> SplitExtraOptions(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> result;
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return result;
  // Starts with one empty line, so text without a line break still yields one pair. Each CR, LF or
  // CR LF opens the next line: "a=1\r\nb" gives the lines "a=1" and "b".
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  for (std::string& line : lines) {
    std::string name;
    CutHead(line, "=", true, name);
    result.emplace_back(std::move(name), std::move(line));
  }
  return result;
}

bool IsStreamOption(const std::string& name) {
  return name == "newvideo" || name == "newaudio" || name == "newsubtitle";
}

std::vector<std::pair<int64_t, int64_t>> ParseHookTimeRanges(const std::string& text) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  std::string rest = Trim(text);
  size_t commas = 0;
  for (char c : rest) commas += c == ',';
  // Reserves one slot per item, since n commas separate at most n+1 items.
  ranges.reserve(commas + 1);
  while (!rest.empty()) {
    std::string item;
    CutHead(rest, ",", true, item);
    item = Trim(item);
    std::string startText;
    CutHead(item, "-", true, startText);
    // Milliseconds become microseconds, and a missing or non-numeric part becomes -1000. For
    // example, "1500-3000" gives (1500000, 3000000), "-3000" gives (-1000, 3000000) and is kept,
    // and "3000-1000" is dropped.
    const int64_t start = StrToInt64Def(startText, -1) * 1000;
    const int64_t end = StrToInt64Def(item, -1) * 1000;
    if (end >= start && end >= 0) ranges.emplace_back(start, end);
  }
  return ranges;
}

namespace {
constexpr double UnixEpochDays = 25569.0;  // 1970-01-01 as days since 1899-12-30

// Minutes to add to local standard time to get UTC.
double StandardBiasMinutes() {
  tzset();
  // After tzset, timezone holds the standard-time offset in seconds west of UTC; dividing by 60
  // gives minutes, positive west of Greenwich.
  return double(timezone) / 60.0;
}
}  // namespace

int64_t DateTimeToUnixSeconds(double dateTime) {
  // Offset is the standard UTC offset in days; subtracting it turns local time into UTC. For
  // example, in UTC+1 timezone is -3600 and the offset is 1/24 day, so 25569.5 (local noon) gives
  // 39600 seconds (11:00 UTC).
  const double offset = -StandardBiasMinutes() / 1440.0;
  return int64_t(std::nearbyint((dateTime - UnixEpochDays - offset) * 86400.0));
}

double NowAsDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  const time_t now = ts.tv_sec;
  localtime_r(&now, &local);
  // tm_gmtoff is the local offset from UTC at this moment, daylight saving included; the
  // nanoseconds add the fraction of a second.
  const double seconds = double(now) + double(local.tm_gmtoff) + double(ts.tv_nsec) / 1e9;
  return UnixEpochDays + seconds / 86400.0;
}

// Numbers outside 1 to 3 yield nullptr, which stands for no target preset.
const char* TargetTypeName(int targetType) {
  switch (targetType) {
    case 1: return "vcd";
    case 2: return "svcd";
    case 3: return "dvd";
    default: return nullptr;
  }
}

const char* TVNormName(int tvNorm) {
  switch (tvNorm) {
    case 1: return "pal";
    case 2: return "ntsc";
    default: return "auto";
  }
}

const char* FallbackNormName(int fallbackNorm) { return fallbackNorm == 1 ? "pal" : "ntsc"; }

}  // namespace pivora
