// Routes the media libraries' log messages to the registered targets as
// whole lines, attributed to the thread that produced them.
//
// Threads: the library calls the callback on any thread (codec threads
// included). The whole callback runs under the target-list lock, so targets
// receive LibraryLogLine on the logging thread, one call at a time; a target
// must copy what it needs and return. Lock order: target list, then the
// pending-text list, then whatever a target takes inside LibraryLogLine.
#pragma once

#include <cstdarg>
#include <string>
#include <thread>

namespace pivora {

enum class TLogLevel { llQuiet, llError, llInfo, llDebug, llAll };

class ILogTarget {
 public:
  virtual ~ILogTarget() = default;
  // One complete line (without its line feed) from thread tid.
  virtual void LibraryLogLine(std::thread::id tid, int level, const std::string& line) = 0;
};

// Targets receive lines in registration order. Unregistering waits until no
// callback is delivering, so a target may be destroyed right afterwards.
void RegisterLogTarget(ILogTarget* target);
void UnregisterLogTarget(ILogTarget* target);

// av_log_set_level(level) when avutil is loaded; the threshold becomes what
// the library reports back. Callers pass ord(TLogLevel) - 1.
void SetLibraryLogLevel(int level);
// Messages above this level are dropped before any locking (1 at start).
int LibraryLogThreshold();

// Installs the callback below with av_log_set_callback (the loader calls it
// after every successful bind of avutil).
void InstallLogCallback();
// The callback itself, exposed for tests.
void LibraryLogCallback(void* context, int level, const char* format, va_list args);

// Forgets every thread's pending fragment.
void ClearLogLines();

// The thread that delivers with AIndex -1 when it belongs to no task.
std::thread::id MainThreadId();

}  // namespace pivora
