// The process-wide table of loaded plug-in libraries. A library is opened
// once per file name (compared character for character) and never closed:
// hook contexts and code of every engine may still refer to it.
#include "Hooks/HookLibraries.h"

#include "Binding/Stubs.h"
#include "Common/Support.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace pivora::hooks {

namespace {

struct TLibraryTable {
  std::mutex Lock;
  std::map<std::string, void*> Handles;
};

TLibraryTable& Table() {
  static TLibraryTable table;
  return table;
}

void LogError(const std::string& text) {
  if (ff::av_log) ff::av_log(nullptr, 0, "%s\n", text.c_str());
}

}  // namespace

void* LoadHookLibrary(const std::string& fileName) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  auto it = table.Handles.find(fileName);
  if (it != table.Handles.end()) return it->second;

  // A bare name would otherwise be searched along the system's library path;
  // the user means the file in the current directory when there is one.
  std::string path = fileName;
  if (path.find('/') == std::string::npos && FileExists(path)) path = "./" + path;
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = dlerror();
    LogError(err ? err : ("cannot load " + fileName));
    return nullptr;
  }
  table.Handles.emplace(fileName, handle);
  return handle;
}

void* HookSymbol(void* handle, const char* name) {
  return handle ? dlsym(handle, name) : nullptr;
}

int LoadedLibraryCount() {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.Lock);
  return int(table.Handles.size());
}

}  // namespace pivora::hooks
