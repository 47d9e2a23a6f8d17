// Process-wide table of loaded frame-hook libraries (see FrameHook.h).
#pragma once

#include <string>

namespace pivora::hooks {

// The handle for this file name, loading it on first use; nullptr (after
// logging the loader's error text) when it cannot be loaded.
void* LoadHookLibrary(const std::string& fileName);
// dlsym on a loaded handle; nullptr when absent.
void* HookSymbol(void* handle, const char* name);
int LoadedLibraryCount();

}  // namespace pivora::hooks
