#include "Log/FFmpegLogger.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace pivora {

namespace {

constexpr size_t LogBufferSize = 2048;

std::mutex& TargetsLock() {
  static std::mutex m;
  return m;
}
std::vector<ILogTarget*>& Targets() {
  static std::vector<ILogTarget*> t;
  return t;
}

// Pending text per thread, kept until a line feed completes it.
class TLogList {
 public:
  std::string& FindOrAdd(std::thread::id tid) { return FItems[tid]; }
  void Clear() {
    std::lock_guard<std::mutex> g(FLock);
    FItems.clear();
  }
  std::mutex& Lock() { return FLock; }

 private:
  std::mutex FLock;
  std::unordered_map<std::thread::id, std::string> FItems;
};

TLogList& LogList() {
  static TLogList l;
  return l;
}

std::atomic<int> Threshold{1};

// Appends a printf-style text to buf at *len, never past LogBufferSize.
void Append(char* buf, size_t& len, const char* format, va_list args) {
  if (len + 1 >= LogBufferSize) return;
  const int n = std::vsnprintf(buf + len, LogBufferSize - len, format, args);
  if (n > 0) len = std::min(LogBufferSize - 1, len + size_t(n));
}

void AppendText(char* buf, size_t& len, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Append(buf, len, format, args);
  va_end(args);
}

const std::thread::id GMainThread = std::this_thread::get_id();

}  // namespace

std::thread::id MainThreadId() { return GMainThread; }

void RegisterLogTarget(ILogTarget* target) {
  std::lock_guard<std::mutex> g(TargetsLock());
  auto& t = Targets();
  if (std::find(t.begin(), t.end(), target) == t.end()) t.push_back(target);
}

void UnregisterLogTarget(ILogTarget* target) {
  std::lock_guard<std::mutex> g(TargetsLock());
  auto& t = Targets();
  t.erase(std::remove(t.begin(), t.end(), target), t.end());
}

void SetLibraryLogLevel(int level) {
  if (!Loader().IsLoaded(TLibraryKind::lkAVUtil) || !ff::av_log_set_level || !ff::av_log_get_level)
    return;
  ff::av_log_set_level(level);
  Threshold = ff::av_log_get_level();
}

int LibraryLogThreshold() { return Threshold; }

void InstallLogCallback() {
  if (ff::av_log_set_callback) ff::av_log_set_callback(&LibraryLogCallback);
}

// The loader installs the callback after every bind of avutil, so the
// library's lines are routed from its first call in any program that routes
// them at all (one that registers a target links this file).
[[maybe_unused]] const bool GRoutedFromTheFirstBind = (AddLibraryBoundHook(TLibraryKind::lkAVUtil, &InstallLogCallback), true);

void ClearLogLines() { LogList().Clear(); }

void LibraryLogCallback(void* context, int level, const char* format, va_list args) {
  if (level > Threshold) return;
  std::lock_guard<std::mutex> targetsGuard(TargetsLock());
  const AVClass* cls = context ? *static_cast<const AVClass* const*>(context) : nullptr;
  const std::thread::id tid = std::this_thread::get_id();

  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> listGuard(LogList().Lock());
    std::string& pending = LogList().FindOrAdd(tid);
    char buf[LogBufferSize];
    size_t len = 0;
    buf[0] = 0;
    if (cls && pending.empty()) {
      const char* name = cls->item_name ? cls->item_name(context) : "";
      AppendText(buf, len, "[%s @ %08" PRIXPTR "]", name ? name : "", uintptr_t(cls));
    }
    va_list copy;
    va_copy(copy, args);
    Append(buf, len, format ? format : "", copy);
    va_end(copy);

    // Pending text, prefix and message share one buffer. When they do not
    // fit together, the pending text goes out as a line of its own, so a
    // thread's log can never get stuck behind a full buffer.
    std::string text;
    if (pending.size() + len >= LogBufferSize) {
      lines.push_back(pending);
      text.assign(buf, len);
    } else {
      text = pending;
      text.append(buf, len);
    }
    size_t lf;
    while ((lf = text.find('\n')) != std::string::npos) {
      lines.push_back(text.substr(0, lf));
      text.erase(0, lf + 1);
    }
    if (text.size() + 1 >= LogBufferSize) {
      lines.push_back(text);
      text.clear();
    }
    pending = std::move(text);
  }
  for (const auto& line : lines)
    for (ILogTarget* t : Targets()) t->LibraryLogLine(tid, level, line);
}

}  // namespace pivora
