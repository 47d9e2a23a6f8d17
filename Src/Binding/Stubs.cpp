/*
 * Defines the binding-table pointers declared in Stubs.h and the per-library routines that fill
 * and clear them. All of them expand from the same .def lists, with PIVORA_ENTRY and
 * PIVORA_MYUTIL_ENTRY redefined before each group of includes. Bind routines resolve each name
 * through GetProc in .def order, and Unbind routines set each slot back to null.
 */
#include "Binding/Stubs.h"

#include <dlfcn.h>

#include <cstdio>
#include <stdexcept>

namespace ff {

// Each pointer starts null, so a call site can test a slot before its library is bound.
#define PIVORA_ENTRY(name) decltype(&::name) name = nullptr;
// The slot is named my_ plus the name but keeps the declared type of the unprefixed function.
#define PIVORA_MYUTIL_ENTRY(name) decltype(&::name) my_##name = nullptr;
#include "Binding/avcodec.def"
#include "Binding/avdevice.def"
#include "Binding/avfilter.def"
#include "Binding/avformat.def"
#include "Binding/avutil.def"
#include "Binding/swscale.def"
#include "Binding/swresample.def"
#include "Binding/myutil.def"
#include "Binding/sdl.def"
#undef PIVORA_ENTRY
#undef PIVORA_MYUTIL_ENTRY

}  // namespace ff

namespace pivora::binding {

// Example: "undefined symbol: x.\n" loses its line break and full stop; a null dlerror result
// gives "".
std::string SystemErrorText() {
  const char* e = dlerror();
  std::string text = e ? e : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '.' || text.back() == '\t'))
    text.pop_back();
  return text;
}

void* GetProc(const std::string& libraryFileName, void* handle, const char* procName,
              const char* exportedName) {
  // Clears stale text so the message read after a failed dlsym belongs to this lookup.
  dlerror();
  // When exportedName is given it is the symbol looked up, and procName only names the entry in
  // the message; a null result counts as a failure.
  void* p = dlsym(handle, exportedName ? exportedName : procName);
  if (!p) {
    std::string sys = SystemErrorText();
    char buf[1024];
    // snprintf cuts a message longer than the 1024-byte buffer short.
    std::snprintf(buf, sizeof buf, "Load function %s@%s error: %s", procName,
                  libraryFileName.c_str(), sys.c_str());
    throw std::runtime_error(buf);
  }
  return p;
}

namespace {

template <typename Fn>
void Assign(Fn& slot, void* p) {
  // The slot's own function-pointer type is deduced, so one template serves every entry.
  slot = reinterpret_cast<Fn>(p);
}

}  // namespace

#define PIVORA_ENTRY(name) Assign(ff::name, GetProc(fileName, handle, #name));
// A my_ slot is filled from the unprefixed export and reported as "my_" plus the name.
#define PIVORA_MYUTIL_ENTRY(name) Assign(ff::my_##name, GetProc(fileName, handle, "my_" #name, #name));
void BindAVCodec(const std::string& fileName, void* handle) {
#include "Binding/avcodec.def"
}
void BindAVDevice(const std::string& fileName, void* handle) {
#include "Binding/avdevice.def"
}
void BindAVFilter(const std::string& fileName, void* handle) {
#include "Binding/avfilter.def"
}
void BindAVFormat(const std::string& fileName, void* handle) {
#include "Binding/avformat.def"
}
void BindAVUtil(const std::string& fileName, void* handle) {
#include "Binding/avutil.def"
}
void BindSWScale(const std::string& fileName, void* handle) {
#include "Binding/swscale.def"
}
void BindSWResample(const std::string& fileName, void* handle) {
#include "Binding/swresample.def"
}
void BindMyUtil(const std::string& fileName, void* handle) {
#include "Binding/myutil.def"
}
void BindSDL(const std::string& fileName, void* handle) {
#include "Binding/sdl.def"
}
#undef PIVORA_ENTRY
#undef PIVORA_MYUTIL_ENTRY

// Clearing repeats the same .def lists, so every slot a Bind routine can set is reset here.
#define PIVORA_ENTRY(name) ff::name = nullptr;
#define PIVORA_MYUTIL_ENTRY(name) ff::my_##name = nullptr;
void UnbindAVCodec() {
#include "Binding/avcodec.def"
}
void UnbindAVDevice() {
#include "Binding/avdevice.def"
}
void UnbindAVFilter() {
#include "Binding/avfilter.def"
}
void UnbindAVFormat() {
#include "Binding/avformat.def"
}
void UnbindAVUtil() {
#include "Binding/avutil.def"
}
void UnbindSWScale() {
#include "Binding/swscale.def"
}
void UnbindSWResample() {
#include "Binding/swresample.def"
}
void UnbindMyUtil() {
#include "Binding/myutil.def"
}
void UnbindSDL() {
#include "Binding/sdl.def"
}
#undef PIVORA_ENTRY
#undef PIVORA_MYUTIL_ENTRY

}  // namespace pivora::binding
