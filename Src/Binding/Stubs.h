// Binding tables: one function pointer per library entry point the program
// calls, under the library's own name, in namespace ff. Call sites read like
// plain library calls: ff::av_frame_alloc(). Every pointer is null until its
// library is bound by the loader (FFmpegLoader.h) and null again after unload.
//
// To bind a further name, add one PIVORA_ENTRY(name) line to the library's
// .def file in this folder; the declaration, the binding and the unbinding
// all follow from that line.
#pragma once

#include "Binding/MediaHeaders.h"

#include <string>

namespace ff {

#define PIVORA_ENTRY(name) extern decltype(&::name) name;
#define PIVORA_MYUTIL_ENTRY(name) extern decltype(&::name) my_##name;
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

// Fills one library's table from a loaded module. Throws std::runtime_error
// with "Load function %s@%s error: %s" for the first name the module lacks;
// the names before it stay set until the matching Unbind call.
using BindProc = void (*)(const std::string& libraryFileName, void* handle);
using UnbindProc = void (*)();

void BindAVCodec(const std::string& fileName, void* handle);
void BindAVDevice(const std::string& fileName, void* handle);
void BindAVFilter(const std::string& fileName, void* handle);
void BindAVFormat(const std::string& fileName, void* handle);
void BindAVUtil(const std::string& fileName, void* handle);
void BindSWScale(const std::string& fileName, void* handle);
void BindSWResample(const std::string& fileName, void* handle);
void BindMyUtil(const std::string& fileName, void* handle);
void BindSDL(const std::string& fileName, void* handle);

void UnbindAVCodec();
void UnbindAVDevice();
void UnbindAVFilter();
void UnbindAVFormat();
void UnbindAVUtil();
void UnbindSWScale();
void UnbindSWResample();
void UnbindMyUtil();
void UnbindSDL();

// Resolves one name in a module; throws as described for BindProc.
void* GetProc(const std::string& libraryFileName, void* handle, const char* procName,
              const char* exportedName = nullptr);

// dlerror()'s text without trailing blanks, line breaks and full stops.
std::string SystemErrorText();

}  // namespace pivora::binding
