// Reports whether the converter and player library sets load.
#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"

#include <cstdio>

using namespace pivora;

namespace {

bool Check(const char* title, TLibraryKinds kinds) {
  auto& loader = Loader();
  // The folder is set before each load, so both calls look in the Dll folder under the program's
  // own folder.
  loader.SetLibraryFolder(AppFolder() + "Dll");
  if (!loader.LoadAll(kinds)) {
    std::printf("%s: %s\n", title, loader.LastError().c_str());
    return false;
  }
  std::printf("%s: loaded\n", title);
  for (int k = 0; k < LibraryKindCount; ++k)
    if (kinds.Contains(TLibraryKind(k)))
      std::printf("  %s\n", loader.FileNameOf(TLibraryKind(k)).c_str());
  return true;
}

}  // namespace

int main() {
  // Both sets are checked and reported even when the first fails; the exit status is 0 only if
  // both loaded.
  const bool converter = Check("Converter libraries", ConverterLibraries);
  const bool player = Check("Player libraries", PlayerLibraries);
  return converter && player ? 0 : 1;
}
