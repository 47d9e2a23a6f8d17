// Signals to the window while it converts: the conversion stops as with
// Stop, nothing is left in the output folder, and the program quits with
// 128 + the signal's number.
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace pivora::test {
namespace {

namespace fs = std::filesystem;

// True once the folder holds a temporary output file (a conversion writes).
bool Writing(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().ends_with(".part")) return true;
  return false;
}

TEST(WindowSignals, AConversionStopsWithoutLeftoversAndTheWindowQuits) {
  FixtureSpec spec;
  spec.width = 160;
  spec.height = 120;
  spec.seconds = 20.0;
  const std::string clip = Fixture(spec);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string dir = FixtureDir() + "/window-signal-" + std::to_string(signal) + "-" +
                            std::to_string(getpid());
    const std::string out = dir + "/out";
    fs::remove_all(dir);
    fs::create_directories(out);
    const pid_t pid = fork();
    if (pid == 0) {
      // Settings of its own, so that the child's are thrown away with it.
      setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
      execl(PIVORA_SIGNAL_CHILD, PIVORA_SIGNAL_CHILD, clip.c_str(), out.c_str(), nullptr);
      _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Writing(out) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(Writing(out)) << "the conversion never started";
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    for (const auto& entry : fs::directory_iterator(out)) ADD_FAILURE() << entry.path() << " is left over";
  }
}

}  // namespace
}  // namespace pivora::test
