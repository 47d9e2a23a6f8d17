/*
 * Keeps one process-wide record per library kind, indexed by the enum value, and takes each kind
 * through a fixed path. FileNameOf gives the override or a derived name. Load opens the module,
 * fills its binding table with the kind's Bind routine, then runs the hooks registered for that
 * kind. Unload clears the table and drops the handle. LoadAll, AllLoaded and UnloadAll repeat the
 * single-kind calls over a set in table order, and GLastError keeps the text of the latest failure
 * from opening or binding.
 */
#include "Binding/FFmpegLoader.h"

#include "Binding/Stubs.h"
#include "Binding/UnicodeProtocol.h"
#include "Common/Assert.h"
#include "Common/Support.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <vector>
#include <stdexcept>

namespace pivora {

namespace {

// One row per kind; LibraryItems is indexed by int(kind), so its rows must stay in enum order.
struct TLibraryItem {
  TLibraryKind Kind;
  const char* BaseName;
  int Version;  // -1: no version suffix
  binding::BindProc Bind;
  binding::UnbindProc Unbind;
};

// The C runtime's routines stand in for the "my_" support library.
const TLibraryItem LibraryItems[LibraryKindCount] = {
    {TLibraryKind::lkAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, binding::BindAVCodec,
     binding::UnbindAVCodec},
    {TLibraryKind::lkAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, binding::BindAVDevice,
     binding::UnbindAVDevice},
    {TLibraryKind::lkAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, binding::BindAVFilter,
     binding::UnbindAVFilter},
    {TLibraryKind::lkAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, binding::BindAVFormat,
     binding::UnbindAVFormat},
    {TLibraryKind::lkAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, binding::BindAVUtil,
     binding::UnbindAVUtil},
    {TLibraryKind::lkSWScale, "swscale", LIBSWSCALE_VERSION_MAJOR, binding::BindSWScale,
     binding::UnbindSWScale},
    {TLibraryKind::lkSWResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR,
     binding::BindSWResample, binding::UnbindSWResample},
    {TLibraryKind::lkMyUtil, "c", 6, binding::BindMyUtil, binding::UnbindMyUtil},
    {TLibraryKind::lkSDL, "SDL2-2.0", 0, binding::BindSDL, binding::UnbindSDL},
};

// Per-kind state: a library counts as loaded only when it has both a handle and a finished bind.
// FileName is the override from SetFileName, empty when the name is derived.
struct TLibraryStatus {
  std::string FileName;
  void* Handle = nullptr;
  bool Bound = false;
};

TLibraryStatus Status[LibraryKindCount];
std::string GLibraryFolder;
std::string GLastError;

const char* const LoaderUnit = "Src/FFmpegLoader";

// A library once loaded stays mapped (RTLD_NODELETE): the media libraries
// and the libraries they pull in keep process-wide state that their
// constructors allocate and that nothing frees, so unmapping them would
// strand it (and loading them again would not give it back). Unload
// unbinds the entry points and drops the handle; a later Load binds the
// same mapping again.
constexpr int OpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;

// Uses the file in the folder only when it exists there; otherwise dlopen gets the bare name and
// the dynamic linker's own search decides.
void* LoadLibraryFromFolder(const std::string& folder, const std::string& file) {
  if (!folder.empty() && FileExists(folder + file)) return dlopen((folder + file).c_str(), OpenFlags);
  return dlopen(file.c_str(), OpenFlags);
}

// Built on first use, so hooks can be added whatever the order of static initialization.
std::vector<std::pair<TLibraryKind, void (*)()>>& BoundHooks() {
  static std::vector<std::pair<TLibraryKind, void (*)()>> hooks;
  return hooks;
}

}  // namespace

void AddLibraryBoundHook(TLibraryKind kind, void (*hook)()) { BoundHooks().emplace_back(kind, hook); }

std::string DebianPackageOf(const std::string& soname) {
  const size_t so = soname.find(".so.");
  // A name without ".so.", or one starting with it such as ".so.1", has no package name and gives
  // "".
  if (so == std::string::npos || so == 0) return "";
  std::string name = soname.substr(0, so);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (std::isdigit(static_cast<unsigned char>(name.back()))) name += "-";
  return name + soname.substr(so + 4);
}

void TFFmpegLoader::SetLibraryFolder(const std::string& folder) { GLibraryFolder = folder; }
std::string TFFmpegLoader::LibraryFolder() const { return GLibraryFolder; }
std::string TFFmpegLoader::LastError() const { return GLastError; }

std::string TFFmpegLoader::FileNameOf(TLibraryKind kind) const {
  const auto& st = Status[int(kind)];
  if (!st.FileName.empty()) return st.FileName;
  const auto& item = LibraryItems[int(kind)];
  // Example: the SDL row gives "lib" + "SDL2-2.0" + ".so" + ".0" = "libSDL2-2.0.so.0"; a row with
  // Version -1 stops at ".so".
  std::string name = std::string("lib") + item.BaseName + ".so";
  if (item.Version >= 0) name += "." + std::to_string(item.Version);
  return name;
}

void TFFmpegLoader::SetFileName(TLibraryKind kind, const std::string& fileName) {
  Status[int(kind)].FileName = fileName;
}

bool TFFmpegLoader::Load(TLibraryKind kind) {
  auto& st = Status[int(kind)];
  const auto& item = LibraryItems[int(kind)];
  if (!st.Handle) {
    const std::string name = FileNameOf(kind);
    // A folder inside the override wins; only a bare name takes the library folder, with a
    // delimiter appended so the two can be joined.
    std::string folder = ExtractFilePath(name);
    if (folder.empty() && !GLibraryFolder.empty())
      folder = IncludeTrailingPathDelimiter(GLibraryFolder);
    const std::string file = ExtractFileName(name);
    // Clears any earlier dlerror text so SystemErrorText reports this dlopen's failure.
    dlerror();
    st.Handle = LoadLibraryFromFolder(folder, file);
    if (!st.Handle) {
      // The text quotes folder plus file even when the fallback to the bare name was the one
      // tried.
      GLastError = "Load library " + folder + file + " error: " + binding::SystemErrorText();
      return false;
    }
  }
  if (!st.Bound) {
    try {
      // Bind throws std::runtime_error at the first missing name and leaves the earlier slots set;
      // only that exception type is caught here.
      item.Bind(FileNameOf(kind), st.Handle);
      st.Bound = true;
    } catch (const std::runtime_error& e) {
      GLastError = e.what();
    }
  }
  if (!st.Bound) {
    // Entries bound before the failure must not be used: the library counts
    // as not loaded.
    Unload(kind);
    return false;
  }
  // Hooks and the protocol registration run on every successful call, also one for a library that
  // was already loaded.
  for (const auto& [boundKind, hook] : BoundHooks())
    if (boundKind == kind) hook();
  if (kind == TLibraryKind::lkAVFormat) RegisterUnicodeProtocol();
  return true;
}

bool TFFmpegLoader::LoadAll(TLibraryKinds kinds) {
  PIVORA_ASSERT(!kinds.Empty(), "Assertion failed: empty library set", LoaderUnit);
  for (int k = 0; k < LibraryKindCount; ++k) {
    if (!kinds.Contains(TLibraryKind(k))) continue;
    // Stops at the first failure; UnloadAll then unloads every member of the set, including those
    // loaded before this call.
    if (!Load(TLibraryKind(k))) {
      UnloadAll(kinds);
      return false;
    }
  }
  return true;
}

bool TFFmpegLoader::IsLoaded(TLibraryKind kind) const {
  const auto& st = Status[int(kind)];
  return st.Handle && st.Bound;
}

bool TFFmpegLoader::AllLoaded(TLibraryKinds kinds) const {
  PIVORA_ASSERT(!kinds.Empty(), "Assertion failed: empty library set", LoaderUnit);
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(TLibraryKind(k)) && !IsLoaded(TLibraryKind(k))) return false;
  return true;
}

void TFFmpegLoader::Unload(TLibraryKind kind) {
  auto& st = Status[int(kind)];
  // Unbind also runs for a handle without a finished bind, clearing the slots a failed Bind left
  // set.
  if (st.Bound || st.Handle) LibraryItems[int(kind)].Unbind();
  st.Bound = false;
  if (st.Handle) {
    dlclose(st.Handle);
    st.Handle = nullptr;
  }
}

void TFFmpegLoader::UnloadAll(TLibraryKinds kinds) {
  PIVORA_ASSERT(!kinds.Empty(), "Assertion failed: empty library set", LoaderUnit);
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(TLibraryKind(k))) Unload(TLibraryKind(k));
}

void* TFFmpegLoader::Handle(TLibraryKind kind) const { return Status[int(kind)].Handle; }

TFFmpegLoader& Loader() {
  static TFFmpegLoader loader;
  return loader;
}

std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace pivora
