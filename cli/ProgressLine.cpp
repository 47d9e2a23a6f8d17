#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pivora::cli {

namespace {

// Characters on screen of a UTF-8 text (one per code point).
int Width(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `count` code points of s.
std::string Head(const std::string& s, int count) {
  size_t i = 0;
  for (int n = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return s.substr(0, i);
}

// The last `count` code points of s.
std::string Tail(const std::string& s, int count) {
  const int skip = std::max(0, Width(s) - count);
  const std::string head = Head(s, skip);
  return s.substr(head.size());
}

// s in at most width characters, the middle replaced by "...".
std::string Elide(const std::string& s, int width) {
  if (Width(s) <= width) return s;
  if (width <= 3) return Head(s, std::max(0, width));
  const int keep = width - 3;
  return Head(s, keep - keep / 2) + "..." + Tail(s, keep / 2);
}

std::string Printf(const char* format, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

// " 45.2%  2.3x  0:12 left", or the time written so far when the total is
// not known. Speed and time left appear once something was written.
std::string Counts(const TProgressView& v) {
  const bool known = v.TotalMs > 0;
  const double done = std::max(0, v.CurrentMs) / 1000.0;
  const double speed = v.Speed;
  std::string text;
  if (known)
    text = Printf(" %5.1f%%", std::clamp(v.CurrentMs * 100.0 / v.TotalMs, 0.0, 100.0));
  else
    text = " " + ClockText(done);
  text += speed > 0 ? Printf("  %.1fx", speed) : "  --x";
  if (known)
    text += "  " + (speed > 0 ? ClockText(std::max(0.0, v.TotalMs / 1000.0 - done) / speed)
                              : std::string("-:--")) +
            " left";
  return text;
}

}  // namespace

std::string ClockText(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string FormatProgressLine(const TProgressView& v, int columns) {
  constexpr int MinBar = 10, MaxBar = 40, MinName = 8;
  const int room = std::max(1, columns - 1);
  const std::string number = "[" + std::to_string(v.FileNumber) + "/" + std::to_string(v.FileCount) + "] ";
  const std::string counts = Counts(v);
  const int free = room - Width(number) - Width(counts);
  const int name = Width(v.Name);
  std::string line;
  if (v.TotalMs > 0 && free >= std::min(name, MinName) + 3 + MinBar) {
    // Name (shortened only as far as needed for the smallest bar), then the bar.
    const std::string shown = Elide(v.Name, std::max(free - 3 - MinBar, MinName));
    const int bar = std::min(MaxBar, free - Width(shown) - 3);
    const int filled = int(std::clamp(v.CurrentMs * double(bar) / v.TotalMs, 0.0, double(bar)));
    line = number + shown + " [" + std::string(size_t(filled), '#') + std::string(size_t(bar - filled), '.') +
           "]" + counts;
  } else {
    line = number + Elide(v.Name, std::max(free, 0)) + counts;  // counts start with a blank
  }
  return Head(line, room);
}

void TSpeedMeter::Add(double now, int doneMs) {
  const double done = std::max(0, doneMs) / 1000.0;
  if (!FSamples.empty() && done == FSamples.back().Done) return;
  FSamples.push_back({now, done});
  // Keep one sample at least a window before the newest, so that the span
  // measured over is never shorter than the window once the run is older.
  while (FSamples.size() > 2 && FSamples[1].At <= now - FWindow) FSamples.pop_front();
}

double TSpeedMeter::Speed() const {
  if (FSamples.size() < 2) return 0;
  const TSample& first = FSamples.front();
  const TSample& last = FSamples.back();
  const double span = last.At - first.At;
  return span >= MinSpanSeconds && last.Done > first.Done ? (last.Done - first.Done) / span : 0;
}

TProgressLine::TProgressLine(bool enabled, int fd) : FEnabled(enabled), FFd(fd) {}

void TProgressLine::StartFile(int number, int count, const std::string& name) {
  FView = TProgressView{};
  FView.FileNumber = number;
  FView.FileCount = count;
  FView.Name = name;
  FStart = std::chrono::steady_clock::now();
  FSpeed.Start();
}

void TProgressLine::Update(int currentMs, int totalMs) {
  if (!FEnabled) return;
  FView.CurrentMs = currentMs;
  FView.TotalMs = totalMs;
  FSpeed.Add(std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(), currentMs);
  FView.Speed = FSpeed.Speed();
  const std::string line = FormatProgressLine(FView, Columns());
  // Redrawn only when the text changed: the main loop polls far more often
  // than reports arrive.
  if (FDrawn && line == FLast) return;
  FLast = line;
  Write("\r" + line + "\033[K");
  FDrawn = true;
}

void TProgressLine::Clear() {
  if (FDrawn) Write("\r\033[K");
  FDrawn = false;
  FLast.clear();
}

int TProgressLine::Columns() const {
  winsize ws{};
  if (ioctl(FFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* c = std::getenv("COLUMNS")) {
    const int n = std::atoi(c);
    if (n > 0) return n;
  }
  return 80;
}

void TProgressLine::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(FFd, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a terminal that went away: nothing to show
    done += size_t(n);
  }
}

}  // namespace pivora::cli
