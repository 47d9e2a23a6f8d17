// pivora-convert as a user runs it: output naming, exit codes, messages
// and an interrupted batch.
#include <Fixtures.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TRun {
  int Status = -1;      // exit status, or -1 when killed by a signal
  std::string Out, Err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Scratch(const std::string& name) {
  const std::string dir = pivora::test::FixtureDir() + "/cli-" + name + "-" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the program with args; onStarted (if any) is called with the child's
// pid while it runs.
TRun RunConvert(const std::vector<std::string>& args, const std::string& scratch,
                const std::function<void(pid_t)>& onStarted = nullptr) {
  const std::string outFile = scratch + "/stdout.txt", errFile = scratch + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // Keep the user's saved settings out of the test.
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    std::vector<char*> argv;
    std::string program = PIVORA_CONVERT;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (onStarted) onStarted(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  TRun r;
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadFile(outFile);
  r.Err = ReadFile(errFile);
  return r;
}

std::string Clip(double seconds = 1.0) {
  pivora::test::FixtureSpec spec;
  spec.width = 160;
  spec.height = 120;
  spec.seconds = seconds;
  return pivora::test::Fixture(spec);
}

TEST(ConvertCli, UsageErrorsExitWithTwo) {
  const std::string dir = Scratch("usage");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--preset", "8", "x.mp4"},
      {"-p", "sideways", "x.mp4"},
      {"--start", "abc", "x.mp4"},
      {"-t", "-1", "x.mp4"},
      {"--bogus", "x.mp4"},
      {"-o"},
  };
  for (const auto& args : cases) {
    const TRun r = RunConvert(args, dir);
    EXPECT_EQ(r.Status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.Err.find("pivora-convert: "), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Out.empty());
  }
  const TRun help = RunConvert({"--help"}, dir);
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Usage: pivora-convert"), std::string::npos);
  const TRun version = RunConvert({"--version"}, dir);
  EXPECT_EQ(version.Status, 0);
  EXPECT_NE(version.Out.find("2.4"), std::string::npos);
}

TEST(ConvertCli, ConvertsAndNamesWithoutOverwriting) {
  const std::string dir = Scratch("naming");
  const std::string out = dir + "/out";  // created by the program
  const std::string clip = dir + "/clip.mp4";
  fs::copy_file(Clip(), clip);
  const TRun first = RunConvert({"-q", "-p", "rotate-cw", "-o", out, clip, clip}, dir);
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_EQ(first.Out, out + "/clip.mp4\n" + out + "/clip_1.mp4\n");
  const TRun second = RunConvert({"--preset=Rotate 90°CW", "--output-folder=" + out, clip}, dir);
  ASSERT_EQ(second.Status, 0) << second.Err;
  EXPECT_EQ(second.Out, out + "/clip_2.mp4\n");
  const auto info = pivora::test::Inspect(out + "/clip_2.mp4");
  bool turned = false;
  for (const auto& s : info.streams)
    if (s.type == "video") turned = s.width == 120 && s.height == 160 && s.codec == "mpeg4";
  EXPECT_TRUE(turned);
}

// Without -o the output goes to the window's saved folder, and without one
// to the desktop's "Pivora" folder; either is created when missing.
TEST(ConvertCli, OutputFolderFallsBackToTheSavedThenTheDefaultFolder) {
  const std::string dir = Scratch("folders");
  const std::string clip = Clip();
  const std::string name = fs::path(clip).stem().string() + ".mp4";
  const TRun byDefault = RunConvert({"-q", clip}, dir);
  ASSERT_EQ(byDefault.Status, 0) << byDefault.Err;
  EXPECT_EQ(byDefault.Out, dir + "/Desktop/Pivora/" + name + "\n");
  EXPECT_TRUE(fs::exists(dir + "/Desktop/Pivora/" + name));

  fs::create_directories(dir + "/config/Corvane");
  std::ofstream(dir + "/config/Corvane/Pivora.conf") << "[Configuration]\nOutPath=" << dir << "/saved/\n";
  const TRun bySetting = RunConvert({"-q", clip}, dir);
  ASSERT_EQ(bySetting.Status, 0) << bySetting.Err;
  EXPECT_EQ(bySetting.Out, dir + "/saved/" + name + "\n");
  EXPECT_TRUE(fs::exists(dir + "/saved/" + name));
}

TEST(ConvertCli, AFailedFileIsReportedAndTheNextGoesOn) {
  const std::string dir = Scratch("missing");
  const std::string missing = dir + "/gone.avi";
  const TRun r = RunConvert({"-q", "-o", dir + "/out", missing, Clip()}, dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err.rfind(missing + ": ", 0), 0u) << r.Err;
  EXPECT_EQ(r.Out.find(missing), std::string::npos);
  EXPECT_NE(r.Out.find(".mp4\n"), std::string::npos) << r.Out;  // the second file converted
}

TEST(ConvertCli, TrimSetsTheOutputSpan) {
  const std::string dir = Scratch("trim");
  const TRun r = RunConvert({"-q", "-s", "0.5", "-t", "1.0", "-o", dir, Clip(3.0)}, dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string path = r.Out.substr(0, r.Out.find('\n'));
  const auto info = pivora::test::Inspect(path);
  EXPECT_NEAR(info.duration, 1.0, 0.2);
}

TEST(ConvertCli, AStartPastTheEndIsRefusedWithoutAnOutput) {
  const std::string dir = Scratch("late-start");
  const std::string clip = Clip(1.0);
  const TRun r = RunConvert({"-q", "-s", "5", "-o", dir, clip}, dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, clip + ": Start time is beyond the end of the file\n");
  EXPECT_TRUE(r.Out.empty());
  EXPECT_FALSE(fs::exists(dir + "/" + fs::path(clip).stem().string() + ".mp4"));
}

// An interrupted batch stops the running conversion, deletes its partial
// output and converts nothing further; finished outputs stay.
TEST(ConvertCli, InterruptStopsAndRemovesThePartialOutput) {
  const std::string dir = Scratch("sigint");
  const std::string out = dir + "/out";
  const std::string clip = Clip(10.0);
  std::vector<std::string> args = {"-q", "-o", out};
  for (int i = 0; i < 10; ++i) args.push_back(clip);
  const TRun r = RunConvert(args, dir, [&](pid_t pid) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(out + "/" + fs::path(clip).stem().string() + ".mp4") &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
  });
  EXPECT_EQ(r.Status, 1) << r.Err;
  size_t listed = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_NE(r.Out.find(entry.path().string() + "\n"), std::string::npos)
        << entry.path() << " is left over";
    ++listed;
  }
  EXPECT_LT(listed, 10u);
  EXPECT_NE(r.Err.find("Conversion stopped"), std::string::npos) << r.Err;
}

}  // namespace
