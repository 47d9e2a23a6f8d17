#include "Log/SoundLibraryLog.h"

#include "Binding/MediaHeaders.h"
#include "Log/FFmpegLogger.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace pivora {

namespace {

using TErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* format, ...);
using TSetErrorHandler = int (*)(TErrorHandler handler);

void Forward(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LibraryLogCallback(nullptr, level, format, args);
  va_end(args);
}

void SoundLibraryError(const char* file, int line, const char* function, int, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  Forward(AV_LOG_DEBUG, "sound library %s:%d (%s): %s\n", file ? file : "", line, function ? function : "", text);
}

}  // namespace

void RouteSoundLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Loaded here so that the handler is in place before SDL opens the same
    // library; it stays loaded for the process, as SDL keeps it too.
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;  // no such library: nothing to quiet
    if (auto set = reinterpret_cast<TSetErrorHandler>(dlsym(library, "snd_lib_error_set_handler")))
      set(SoundLibraryError);
  });
}

}  // namespace pivora
