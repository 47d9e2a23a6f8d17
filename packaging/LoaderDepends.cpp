// Prints what the loader opens at run time, for packaging:
//   pivora-loader-depends            one library file name a line
//   pivora-loader-depends --debian   the Debian packages holding them,
//                                    ", " separated (a Depends value),
//                                    less those of libraries every program
//                                    links anyway
// The media libraries are never linked, so no packaging tool can see them;
// this reads the names from the loader's own table.
#include "Binding/FFmpegLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace pivora;

int main(int argc, char** argv) {
  const bool debian = argc > 1 && std::strcmp(argv[1], "--debian") == 0;
  std::string depends;
  for (int k = 0; k < LibraryKindCount; ++k) {
    const std::string file = Loader().FileNameOf(TLibraryKind(k));
    if (!debian) {
      std::printf("%s\n", file.c_str());
      continue;
    }
    // A library every program links already (the C library) comes with its
    // version from the linked libraries' list: naming it twice would only
    // repeat it in Depends.
    if (void* linked = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      dlclose(linked);
      continue;
    }
    const std::string package = DebianPackageOf(file);
    if (package.empty()) {
      std::fprintf(stderr, "%s has no versioned soname, so no package name\n", file.c_str());
      return 1;
    }
    depends += (depends.empty() ? "" : ", ") + package;
  }
  if (debian) std::printf("%s\n", depends.c_str());
  return 0;
}
