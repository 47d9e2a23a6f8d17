// The converter's progress line on a terminal: which file of how many, its
// name, a bar, percent, speed and time left, fitted to the terminal's width
// and redrawn in place.
//
// Threads: used by the main thread only; the converter's worker threads
// hand their reports over through atomics that the main loop reads.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace pivora::cli {

// What one drawing of the line shows. Durations in milliseconds; totalMs
// 0 or less when the length of the output is not known.
struct TProgressView {
  int FileNumber = 1;
  int FileCount = 1;
  std::string Name;  // UTF-8
  int CurrentMs = 0;
  int TotalMs = -1;
  double Speed = 0;  // seconds written per second; 0 while not yet measured
};

// The speed of a run over its last few seconds of reports: it follows a
// change of pace without jumping with each report, and it is measured at
// the moments reports arrive, so that the wait between two reports never
// reads as a slowdown. It counts from the first report, so that the time
// taken to open the file does not read as a slow start, and says nothing
// until a second report has come (the converter reports every half
// second). Times in seconds on any steady clock.
class TSpeedMeter {
 public:
  static constexpr double DefaultWindowSeconds = 5.0;
  static constexpr double MinSpanSeconds = 0.4;
  explicit TSpeedMeter(double windowSeconds = DefaultWindowSeconds) : FWindow(windowSeconds) {}

  // A new run: nothing measured.
  void Start() { FSamples.clear(); }
  // The output time written so far (milliseconds) as seen at time now; a
  // repeat of the last value is no report.
  void Add(double now, int doneMs);
  // Seconds written per second over the window; 0 while not measured.
  double Speed() const;

 private:
  struct TSample {
    double At;
    double Done;
  };
  double FWindow;
  std::deque<TSample> FSamples;
};

// The line for a terminal of the given width, at most columns - 1 characters
// wide (a line that fills the last column makes some terminals wrap). The
// name gives way first ("...") and then the bar; the counts stay.
std::string FormatProgressLine(const TProgressView& view, int columns);

// "m:ss", or "h:mm:ss" from an hour up.
std::string ClockText(double seconds);

class TProgressLine {
 public:
  // Draws on fd when enabled (normally: stderr is a terminal, not --quiet).
  TProgressLine(bool enabled, int fd);
  // A new file: its number (from 1), the batch size and its name.
  void StartFile(int number, int count, const std::string& name);
  // Redraws when the text changed.
  void Update(int currentMs, int totalMs);
  // Removes the line.
  void Clear();

 private:
  int Columns() const;
  void Write(const std::string& text);

  bool FEnabled;
  int FFd;
  bool FDrawn = false;
  std::string FLast;
  TProgressView FView;
  TSpeedMeter FSpeed;
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace pivora::cli
