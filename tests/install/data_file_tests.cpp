// Where the programs look for their data files: the build tree's Data/, an
// installed prefix's share/pivora/, then the XDG data directories.
#include "Common/Support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace pivora;

namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for one test.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const std::optional<std::string>& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~TScopedEnv() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// share/pivora/ beside the folder that holds the program's folder.
std::string PrefixShare() {
  std::string app = AppFolder();
  app.pop_back();
  return ExtractFilePath(app) + "share/pivora/";
}

class TempTree {
 public:
  TempTree() : FRoot(fs::temp_directory_path() / ("pivora-data-" + std::to_string(::getpid()))) {
    fs::create_directories(FRoot);
  }
  ~TempTree() { fs::remove_all(FRoot); }
  std::string Dir(const std::string& sub) const { return (FRoot / sub).string(); }
  // Writes `name` into sub/pivora/ and returns its full name.
  std::string Put(const std::string& sub, const std::string& name) const {
    fs::create_directories(FRoot / sub / "pivora");
    const auto file = FRoot / sub / "pivora" / name;
    std::ofstream(file) << "data";
    return file.string();
  }

 private:
  fs::path FRoot;
};

}  // namespace

TEST(DataFoldersTest, ProgramFoldersFirstThenXdgDataDirectoriesInOrder) {
  struct Case {
    const char* what;
    std::optional<std::string> home, dataHome, dataDirs;
    std::vector<std::string> xdg;  // expected after the two program folders
  };
  const Case cases[] = {
      {"explicit home and dirs; relative and empty entries are ignored", "/home/u", "/h",
       "/a:relative::/b/", {"/h/pivora/", "/a/pivora/", "/b/pivora/"}},
      {"XDG defaults", "/home/u", std::nullopt, std::nullopt,
       {"/home/u/.local/share/pivora/", "/usr/local/share/pivora/", "/usr/share/pivora/"}},
      {"empty variables count as unset", "/home/u", "", "",
       {"/home/u/.local/share/pivora/", "/usr/local/share/pivora/", "/usr/share/pivora/"}},
      {"a relative data home counts as unset", "/home/u", "rel", "/a",
       {"/home/u/.local/share/pivora/", "/a/pivora/"}},
      {"no home", std::nullopt, std::nullopt, "/a", {"/a/pivora/"}},
  };
  for (const auto& c : cases) {
    TScopedEnv home("HOME", c.home), dataHome("XDG_DATA_HOME", c.dataHome),
        dataDirs("XDG_DATA_DIRS", c.dataDirs);
    std::vector<std::string> expected{AppFolder() + "Data/", PrefixShare()};
    expected.insert(expected.end(), c.xdg.begin(), c.xdg.end());
    EXPECT_EQ(DataFolders(), expected) << c.what;
  }
}

TEST(DataFileTest, TakesTheFirstFolderHoldingTheFile) {
  TempTree tree;
  TScopedEnv dataHome("XDG_DATA_HOME", tree.Dir("home"));
  TScopedEnv dataDirs("XDG_DATA_DIRS", tree.Dir("first") + ":" + tree.Dir("second"));

  // The build tree's Data/ wins over every XDG directory.
  tree.Put("home", "click_22.wav");
  EXPECT_EQ(DataFile("click_22.wav"), AppFolder() + "Data/click_22.wav");

  // Only in the second system directory: found there.
  const std::string second = tree.Put("second", "extra.bmp");
  EXPECT_EQ(DataFile("extra.bmp"), second);
  // The data home comes before the system directories.
  const std::string home = tree.Put("home", "extra.bmp");
  EXPECT_EQ(DataFile("extra.bmp"), home);

  // A directory of that name is not a data file.
  fs::create_directories(tree.Dir("first") + "/pivora/folder.bmp");
  EXPECT_EQ(DataFile("folder.bmp"), "");
  EXPECT_EQ(DataFile("no-such-file.wav"), "");
}
