// Finds, loads, binds and unloads the media libraries at run time.
//
// One process-wide state per library: a library loaded for one component is
// loaded for all. Loading and unloading run on the main thread; the status
// table is not locked. LibraryLock() is the process-wide recursive mutex that
// other components hold around library calls that must not run concurrently
// (opening codecs, reading stream information).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

namespace pivora {

// Order = load order = table order.
enum class TLibraryKind : int {
  lkAVCodec,
  lkAVDevice,
  lkAVFilter,
  lkAVFormat,
  lkAVUtil,
  lkSWScale,
  lkSWResample,
  lkMyUtil,
  lkSDL,
};
constexpr int LibraryKindCount = 9;

class TLibraryKinds {
 public:
  constexpr TLibraryKinds() = default;
  constexpr TLibraryKinds(std::initializer_list<TLibraryKind> kinds) {
    for (auto k : kinds) FBits |= Bit(k);
  }
  constexpr bool Contains(TLibraryKind k) const { return (FBits & Bit(k)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint16_t Bits() const { return FBits; }

 private:
  static constexpr uint16_t Bit(TLibraryKind k) { return uint16_t(1u << int(k)); }
  uint16_t FBits = 0;
};

inline constexpr TLibraryKinds ConverterLibraries{
    TLibraryKind::lkAVCodec, TLibraryKind::lkAVFilter,    TLibraryKind::lkAVFormat,
    TLibraryKind::lkAVUtil,  TLibraryKind::lkSWScale,     TLibraryKind::lkSWResample,
    TLibraryKind::lkMyUtil};
inline constexpr TLibraryKinds PlayerLibraries{
    TLibraryKind::lkAVCodec,    TLibraryKind::lkAVFormat, TLibraryKind::lkAVUtil,
    TLibraryKind::lkSWScale,    TLibraryKind::lkSWResample, TLibraryKind::lkMyUtil,
    TLibraryKind::lkSDL};

class TFFmpegLoader {
 public:
  void SetLibraryFolder(const std::string& folder);
  std::string LibraryFolder() const;
  // Text of the last failure; never cleared.
  std::string LastError() const;

  // The override when set, else "lib" + base name + ".so." + major version.
  std::string FileNameOf(TLibraryKind kind) const;
  // Override of a library's file name, possibly with a folder; "" = derived.
  void SetFileName(TLibraryKind kind, const std::string& fileName);

  bool Load(TLibraryKind kind);
  // All or nothing: when one member fails, every member is unloaded.
  bool LoadAll(TLibraryKinds kinds);
  bool IsLoaded(TLibraryKind kind) const;
  bool AllLoaded(TLibraryKinds kinds) const;
  void Unload(TLibraryKind kind);
  void UnloadAll(TLibraryKinds kinds);
  // Module handle of a loaded library (nullptr when not loaded).
  void* Handle(TLibraryKind kind) const;
};

// The single loader instance.
TFFmpegLoader& Loader();

// The Debian package that holds a shared library, named after its soname:
// "libavcodec.so.59" is in libavcodec59, and a name ending in a digit takes
// a "-": "libSDL2-2.0.so.0" is in libsdl2-2.0-0. "" for a name without a
// version (no package can be named for it).
std::string DebianPackageOf(const std::string& soname);

// Runs hook right after each successful bind of the library of that kind
// (the log floor routes the library's log lines from its first call this
// way). Hooks are added before any library loads, on the main thread.
void AddLibraryBoundHook(TLibraryKind kind, void (*hook)());

// Process-wide lock around library calls that must not run concurrently.
std::recursive_mutex& LibraryLock();

}  // namespace pivora
