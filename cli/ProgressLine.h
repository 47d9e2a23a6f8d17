// The converter's progress line on a terminal: which file of how many, its
// name, a bar, percent, speed and time left, fitted to the terminal's width
// and redrawn in place.
//
// Threads: used by the main thread only; the converter's worker threads
// hand their reports over through atomics that the main loop reads.
#pragma once

#include <chrono>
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
  double ElapsedSeconds = 0;  // wall-clock time since the file started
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
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace pivora::cli
