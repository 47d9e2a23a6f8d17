// pivora-convert as a user runs it: output naming, exit codes, messages
// and an interrupted batch.
#include "ProgressLine.h"
#include "QuotedName.h"

#include <Fixtures.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// In a forked child: becomes the program with args.
[[noreturn]] void ExecConvert(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = PIVORA_CONVERT;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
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
    // Keep the user's saved settings out of the test, and relative names
    // inside the scratch folder.
    if (chdir(scratch.c_str()) != 0) _exit(126);
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    ExecConvert(args);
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

// Usage errors end with status 2 and a message, before any library is
// loaded; --help and --version answer on stdout.
TEST(ConvertCli, OptionTable) {
  const std::string dir = Scratch("usage");
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // expected in stderr ("" = stderr empty)
    std::string out;  // expected in stdout
  };
  const std::vector<TCase> cases = {
      {{}, 2, "pivora-convert: no input file given", ""},
      {{"--preset", "8", "x.mp4"}, 2, "unknown preset '8'", ""},
      {{"-p", "sideways", "x.mp4"}, 2, "unknown preset 'sideways'", ""},
      {{"--start", "abc", "x.mp4"}, 2, "invalid start 'abc'", ""},
      {{"-t", "-1", "x.mp4"}, 2, "invalid duration '-1'", ""},
      {{"--bogus", "x.mp4"}, 2, "unknown option --bogus", ""},
      {{"-qx", "x.mp4"}, 2, "unknown option -x", ""},
      {{"--quiet=1", "x.mp4"}, 2, "option --quiet takes no value", ""},
      {{"-o"}, 2, "option -o needs a value", ""},
      {{"x.mp4", "-qp"}, 2, "option -p needs a value", ""},  // options after files count
      {{"--output-folder"}, 2, "option --output-folder needs a value", ""},
      {{"-o", "", "x.mp4"}, 2, "empty output folder", ""},
      {{"--codec", "vp9", "x.mp4"}, 2, "unknown codec 'vp9' (mpeg4, h264, h265 or av1)", ""},
      {{"--quality", "20", "x.mp4"}, 2, "--quality does not apply to mpeg4", ""},
      {{"--quality", "52", "--codec", "h264", "x.mp4"}, 2, "quality 52 is outside h264's range 1..51", ""},
      {{"--codec=av1", "--quality=0", "x.mp4"}, 2, "quality 0 is outside av1's range 1..63", ""},
      {{"--codec", "h265", "--quality", "2x", "x.mp4"}, 2, "invalid quality '2x'", ""},
      {{"--help"}, 0, "", "h265    H.265, quality 0..51 (default 28)"},
      {{"--help"}, 0, "", "Usage: pivora-convert"},
      {{"--help"}, 0, "", "--ignore-display-rotation"},
      {{"--ignore-display-rotation=1", "x.mp4"}, 2, "option --ignore-display-rotation takes no value", ""},
      {{"--help"}, 0, "", "--lossless              turn without re-encoding"},
      {{"-qh"}, 0, "", "130 after Ctrl-C"},  // the exit statuses are documented
      {{"--version"}, 0, "", std::string("pivora-convert ") + PIVORA_VERSION + "\n"},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    const TRun r = RunConvert(c.args, dir);
    EXPECT_EQ(r.Status, c.status);
    if (c.err.empty())
      EXPECT_EQ(r.Err, "");
    else
      EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
    if (c.status == 2) EXPECT_NE(r.Err.find("Try 'pivora-convert --help'."), std::string::npos);
    if (c.out.empty())
      EXPECT_EQ(r.Out, "");
    else
      EXPECT_NE(r.Out.find(c.out), std::string::npos) << r.Out;
  }
}

// Combined short options take their value from the next word or the rest of
// the word; "--" ends the options, so a file may start with "-".
TEST(ConvertCli, CombinedShortOptionsAndDoubleDash) {
  const std::string dir = Scratch("combined");
  const std::string out = dir + "/out";
  const std::string clip = dir + "/-clip.mp4";
  fs::copy_file(Clip(), clip);
  fs::current_path(dir);
  const TRun r = RunConvert({"-qp", "3", "-o" + out, "--", "-clip.mp4"}, dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, out + "/-clip.mp4\n");
  EXPECT_EQ(r.Err, "");
  const auto info = pivora::test::Inspect(out + "/-clip.mp4");
  bool turned = false;
  for (const auto& s : info.streams)
    if (s.type == "video") turned = s.width == 120 && s.height == 160;
  EXPECT_TRUE(turned);  // preset 3 reached the job
}

// Local files convert by their own names, given relative to the working
// folder: ":" anywhere (also before a name of a listed protocol), blanks, a
// line break, a leading "-", bytes that are not UTF-8. Each output carries
// the same bytes. A name too long for the library is refused by name.
TEST(ConvertCli, EveryLocalNameConvertsUnderItsOwnBytes) {
  const std::string dir = Scratch("names");
  const std::string out = dir + "/out";
  fs::create_directories(dir + "/a:b");
  const std::vector<std::pair<std::string, std::string>> names = {
      {"tcp:clip.mp4", "tcp:clip.mp4"},
      {"http:x.avi", "http:x.mp4"},
      {"a:b/x:y.mp4", "x:y.mp4"},
      {"-lead caf\xe9\nline.mov", "-lead caf\xe9\nline.mp4"},
  };
  std::vector<std::string> args = {"-q", "-o", out, "--"};
  std::string expected;
  for (const auto& [name, output] : names) {
    fs::copy_file(Clip(0.5), dir + "/" + name);
    args.push_back(name);
    expected += pivora::cli::QuotedName(out + "/" + output) + "\n";
  }
  std::string tooLong;
  for (size_t i = 0; i < 1100; ++i) tooLong += "./";
  tooLong += "tcp:clip.mp4";
  args.push_back(tooLong);
  fs::current_path(dir);
  const TRun r = RunConvert(args, dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, expected);
  EXPECT_EQ(r.Err, tooLong + ": file name too long\n");
  for (const auto& [name, output] : names) {
    SCOPED_TRACE(output);
    const auto info = pivora::test::Inspect(out + "/" + output);
    EXPECT_EQ(info.streams.size(), 2u);
  }
}

// Names that would break the one-path-a-line output are quoted as the GNU
// core utilities quote them for a shell; --null prints every path as it is,
// ended by a NUL byte.
TEST(ConvertCli, OutputPathsStayOneALineOrEndInNul) {
  const struct {
    std::string Name, Quoted;
  } names[] = {
      {"plain name.mp4", "plain name.mp4"},
      {"caf\xc3\xa9.mp4", "caf\xc3\xa9.mp4"},
      {"a\nb.mp4", "'a'$'\\n''b.mp4'"},
      {"\tlead.mp4", "''$'\\t''lead.mp4'"},
      {"end\r", "'end'$'\\r'"},
      {"it's\x1b[31m.mp4", "'it'\\''s'$'\\033''[31m.mp4'"},
      {"caf\xe9\x7f.mp4", "'caf'$'\\351\\177''.mp4'"},
      {"\xc0\xafover.mp4", "''$'\\300\\257''over.mp4'"},  // an overlong '/'
  };
  for (const auto& n : names) EXPECT_EQ(pivora::cli::QuotedName(n.Name), n.Quoted) << n.Quoted;

  const std::string dir = Scratch("null");
  const std::string out = dir + "/out";
  fs::copy_file(Clip(0.4), dir + "/a\nb.mp4");
  fs::copy_file(Clip(0.4), dir + "/plain.mp4");
  const TRun r = RunConvert({"-q0", "-o", out, "a\nb.mp4", "plain.mp4"}, dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, out + "/a\nb.mp4" + std::string(1, '\0') + out + "/plain.mp4" + std::string(1, '\0'));
  const TRun missing = RunConvert({"-q", "-o", out, "gone\n.mp4"}, dir);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err.rfind("'gone'$'\\n''.mp4': ", 0), 0u) << missing.Err;
}

// --codec and --quality reach the encoder: the output is H.264 and the
// encoder's settings, which it writes into the stream, name the quality.
TEST(ConvertCli, CodecAndQualityReachTheOutput) {
  const std::string dir = Scratch("codec");
  const TRun r = RunConvert({"-q", "--codec", "h264", "--quality", "30", "-o", dir, Clip(0.4)}, dir);
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string output = r.Out.substr(0, r.Out.find('\n'));
  bool h264 = false;
  for (const auto& s : pivora::test::Inspect(output).streams) h264 = h264 || s.codec == "h264";
  EXPECT_TRUE(h264);
  EXPECT_NE(ReadFile(output).find("crf=30.0"), std::string::npos);
}

// A clip flagged to be shown turned a quarter clockwise comes out upright
// (portrait) by default, and as stored with --ignore-display-rotation.
TEST(ConvertCli, TheClipsRotationFlagIsFollowedUnlessIgnored) {
  const std::string dir = Scratch("flagged");
  pivora::test::FixtureSpec spec;
  spec.width = 160;
  spec.height = 120;
  spec.seconds = 0.4;
  spec.displayMatrix = pivora::test::DisplayMatrix(1, false);
  const std::string clip = pivora::test::Fixture(spec);
  struct {
    std::vector<std::string> args;
    int width, height;
  } cases[] = {
      {{"-q", "-o", dir, clip}, 120, 160},
      {{"-q", "--ignore-display-rotation", "-o", dir, clip}, 160, 120},
  };
  for (const auto& c : cases) {
    const TRun r = RunConvert(c.args, dir);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string output = r.Out.substr(0, r.Out.find('\n'));
    for (const auto& s : pivora::test::Inspect(output).streams)
      if (s.type == "video") {
        EXPECT_EQ(s.width, c.width) << c.args[1];
        EXPECT_EQ(s.height, c.height) << c.args[1];
        EXPECT_TRUE(s.displayMatrix.empty());
      }
  }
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
// to the desktop's "Pivora" folder; every missing level of either is
// created (a fresh account has no Desktop), and so is that of -o.
TEST(ConvertCli, MissingOutputFoldersAreCreatedWhole) {
  const std::string dir = Scratch("folders");
  ASSERT_FALSE(fs::exists(dir + "/Desktop"));
  const std::string clip = Clip();
  const std::string name = fs::path(clip).stem().string() + ".mp4";
  const TRun byDefault = RunConvert({"-q", clip}, dir);
  ASSERT_EQ(byDefault.Status, 0) << byDefault.Err;
  EXPECT_EQ(byDefault.Out, dir + "/Desktop/Pivora/" + name + "\n");
  EXPECT_TRUE(fs::exists(dir + "/Desktop/Pivora/" + name));

  fs::create_directories(dir + "/config/Corvane");
  std::ofstream(dir + "/config/Corvane/Pivora.conf") << "[Configuration]\nOutPath=" << dir << "/gone/saved/\n";
  const TRun bySetting = RunConvert({"-q", clip}, dir);
  ASSERT_EQ(bySetting.Status, 0) << bySetting.Err;
  EXPECT_EQ(bySetting.Out, dir + "/gone/saved/" + name + "\n");
  EXPECT_TRUE(fs::exists(dir + "/gone/saved/" + name));

  const TRun deep = RunConvert({"-q", "-o", dir + "/out/a/b", clip}, dir);
  ASSERT_EQ(deep.Status, 0) << deep.Err;
  EXPECT_TRUE(fs::exists(dir + "/out/a/b/" + name));
}

// Common mistakes are named in plain words and nothing is written.
TEST(ConvertCli, MistakesAreNamedPlainly) {
  const std::string dir = Scratch("mistakes");
  const std::string clip = Clip();
  const std::string notes = dir + "/notes.txt";
  std::ofstream(notes) << "not a folder";
  struct TCase {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<TCase> cases = {
      {{"-q", "-o", dir + "/out", dir}, dir + ": a folder, not a video file.\n"},
      {{"-q", "-o", notes, clip}, clip + ": The output folder " + notes + " is a file, not a folder.\n"},
      {{"-q", "-o", notes + "/sub", clip},
       clip + ": Cannot create the output folder " + notes + "/sub: " + notes + " is a file, not a folder.\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    const TRun r = RunConvert(c.args, dir);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, c.err);
    EXPECT_EQ(r.Out, "");
  }
  EXPECT_FALSE(fs::exists(dir + "/out"));
  EXPECT_EQ(ReadFile(notes), "not a folder");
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

// Sends signal to pid as soon as path exists (the first output's name is
// reserved), or after a minute.
void SignalOnceCreated(pid_t pid, const std::string& path, int signal) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, signal);
}

// A signal stops the running conversion, deletes its partial output and
// converts nothing further; finished outputs stay. Ctrl-C gives 130, the
// others 128 + their number.
TEST(ConvertCli, SignalsStopAndRemoveThePartialOutput) {
  const std::string clip = Clip(10.0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string dir = Scratch("signal" + std::to_string(signal));
    const std::string out = dir + "/out";
    std::vector<std::string> args = {"-q", "-o", out};
    for (int i = 0; i < 10; ++i) args.push_back(clip);
    const TRun r = RunConvert(args, dir, [&](pid_t pid) {
      SignalOnceCreated(pid, out + "/" + fs::path(clip).stem().string() + ".mp4", signal);
    });
    EXPECT_EQ(r.Status, 128 + signal) << r.Err;
    if (signal == SIGINT) EXPECT_EQ(r.Status, 130);
    size_t listed = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_NE(r.Out.find(entry.path().string() + "\n"), std::string::npos)
          << entry.path() << " is left over";
      ++listed;
    }
    EXPECT_LT(listed, 10u);
    EXPECT_NE(r.Err.find("Conversion stopped"), std::string::npos) << r.Err;
  }
}

// --lossless: a mirror style is refused without an output; a clip whose
// video an MP4 cannot hold is re-encoded with a one-line notice; a clip
// that allows it converts without a word on stderr.
TEST(ConvertCli, LosslessRefusesMirrorsAndSaysWhenItReEncodes) {
  const std::string dir = Scratch("lossless");
  const std::string out = dir + "/out";
  const std::string clip = Clip();
  const std::string stem = fs::path(clip).stem().string();
  pivora::test::FixtureSpec odd;
  odd.kind = "avi-msmpeg4";
  odd.width = 160;
  odd.height = 120;
  const std::string msmpeg4 = pivora::test::Fixture(odd);

  TRun r = RunConvert({"-q", "--lossless", "-p", "flip-h", "-o", out, clip}, dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find(clip + ": \"Flip Horizontal\" would leave this clip mirrored"), std::string::npos) << r.Err;
  EXPECT_TRUE(r.Out.empty());
  EXPECT_FALSE(fs::exists(out + "/" + stem + ".mp4"));

  r = RunConvert({"-q", "--lossless", "-p", "rotate-cw", "-o", out, msmpeg4}, dir);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, msmpeg4 + ": Its video (msmpeg4v3) cannot go into an MP4 unchanged; H.264, H.265, "
                             "MPEG-4 Part 2 and AV1 can. It is re-encoded instead.\n");
  EXPECT_EQ(r.Out, out + "/" + fs::path(msmpeg4).stem().string() + ".mp4\n");

  r = RunConvert({"-q", "--lossless", "-p", "rotate-cw", "-o", out, clip}, dir);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, out + "/" + stem + ".mp4\n");
}

// Ctrl-C during a batch of lossless turns leaves only finished outputs.
TEST(ConvertCli, CtrlCDuringLosslessTurnsLeavesOnlyFinishedOutputs) {
  const std::string clip = Clip(10.0);
  const std::string dir = Scratch("lossless-signal");
  const std::string out = dir + "/out";
  std::vector<std::string> args = {"-q", "--lossless", "-o", out};
  for (int i = 0; i < 30; ++i) args.push_back(clip);
  const TRun r = RunConvert(args, dir, [&](pid_t pid) {
    SignalOnceCreated(pid, out + "/" + fs::path(clip).stem().string() + ".mp4", SIGINT);
  });
  EXPECT_EQ(r.Status, 130) << r.Err;
  size_t listed = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_NE(r.Out.find(entry.path().string() + "\n"), std::string::npos) << entry.path() << " is left over";
    ++listed;
  }
  EXPECT_LT(listed, 30u);
}

// What a terminal of the given width shows: the program runs on a
// pseudo-terminal and every redrawn line is taken apart.
std::vector<std::string> ProgressLinesAt(int columns, const std::vector<std::string>& args) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 24;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);  // the output paths; the progress line stays on the terminal
    setenv("HOME", "/nonexistent", 1);
    ExecConvert(args);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    screen.append(buf, size_t(n));
  }
  waitpid(pid, nullptr, 0);
  close(master);
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < screen.size()) {
    size_t to = screen.find_first_of("\r\n", from);
    if (to == std::string::npos) to = screen.size();
    std::string line = screen.substr(from, to - from);
    const size_t erase = line.find("\033[K");
    if (erase != std::string::npos) line.erase(erase);
    if (!line.empty()) lines.push_back(line);
    from = to + 1;
  }
  return lines;
}

// Characters on screen of a UTF-8 line.
size_t ScreenWidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ConvertCli, ProgressLineFitsTheTerminal) {
  const std::string dir = Scratch("progress");
  const std::string clip = dir + "/a-rather-long-name-for-a-holiday-clip.mp4";
  // Slow enough to convert, even on a fast idle machine, for the converter
  // to report several times (every half second), so that the speed is
  // measured: a picture of some size through the slower H.264 encoder.
  pivora::test::FixtureSpec spec;
  spec.width = 426;
  spec.height = 240;
  spec.seconds = 20.0;
  fs::copy_file(pivora::test::Fixture(spec), clip);
  for (const int columns : {40, 200}) {
    SCOPED_TRACE(columns);
    const std::vector<std::string> lines =
        ProgressLinesAt(columns, {"--codec", "h264", "-o", dir + "/out", clip, clip});
    ASSERT_FALSE(lines.empty());
    bool first = false, second = false, counts = false, fullName = false;
    for (const std::string& line : lines) {
      EXPECT_LT(ScreenWidth(line), size_t(columns)) << line;
      first |= line.rfind("[1/2] ", 0) == 0;
      second |= line.rfind("[2/2] ", 0) == 0;
      // Percent, speed and time left, once the speed is known.
      counts |= line.find("%") != std::string::npos && line.find("x  ") != std::string::npos &&
                line.find(" left") != std::string::npos && line.find("--x") == std::string::npos;
      fullName |= line.find(fs::path(clip).filename().string() + " [") != std::string::npos;
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(counts);
    EXPECT_EQ(fullName, columns == 200);  // the name gives way in a narrow terminal
  }
}

TEST(ProgressLine, LayoutTable) {
  using pivora::cli::FormatProgressLine;
  pivora::cli::TProgressView v;
  v.FileNumber = 3;
  v.FileCount = 12;
  v.Name = "holiday-2024-the-long-one.mkv";
  v.CurrentMs = 30'000;
  v.TotalMs = 120'000;
  v.Speed = 3.0;  // 30 s left
  // 79 characters: the bar takes what the name and the counts leave.
  EXPECT_EQ(FormatProgressLine(v, 80),
            "[3/12] holiday-2024-the-long-one.mkv [####............]  25.0%  3.0x  0:30 left");
  // No room for a bar: the name gives way in its middle.
  EXPECT_EQ(FormatProgressLine(v, 40), "[3/12] hol...kv  25.0%  3.0x  0:30 left");
  // Too narrow for everything: cut at the edge rather than wrapped.
  EXPECT_EQ(FormatProgressLine(v, 20), "[3/12]   25.0%  3.0");
  const std::string wide = FormatProgressLine(v, 200);
  EXPECT_NE(wide.find("[" + std::string(10, '#') + std::string(30, '.') + "]"), std::string::npos) << wide;

  v.Speed = 0;  // nothing measured yet
  EXPECT_EQ(FormatProgressLine(v, 50), "[3/12] holiday-...-one.mkv  25.0%  --x  -:-- left");
  v.TotalMs = -1;  // length unknown: the time written so far
  v.Speed = 3.0;
  EXPECT_EQ(FormatProgressLine(v, 80), "[3/12] holiday-2024-the-long-one.mkv 0:30  3.0x");
  v.TotalMs = 7'200'000;
  v.Name = "Überraschung.avi";  // counted in characters, not bytes
  EXPECT_EQ(FormatProgressLine(v, 45), "[3/12] Überr....avi   0.4%  3.0x  39:50 left");
  EXPECT_EQ(pivora::cli::ClockText(3725), "1:02:05");
}

// An even clip converted at 16x, its reports arriving as the engine sends
// them (regularly, in bursts, or rarely) and read by a loop polling every
// 20 ms: speed and time left settle on the true figures and never jump
// between two readings the way a count since the start does between reports.
TEST(ProgressLine, SpeedAndTimeLeftStaySteady) {
  struct TPattern {
    const char* Name;
    std::vector<double> Gaps;  // seconds between reports, repeated
  };
  const TPattern patterns[] = {
      {"regular", {0.25}},
      {"bursts", {0.02, 0.02, 0.96}},
      {"rare", {1.0}},
      {"uneven", {0.1, 0.6, 0.3, 0.9}},
  };
  constexpr double Pace = 16.0, Opening = 0.4, TotalSeconds = 600.0;
  for (const TPattern& p : patterns) {
    SCOPED_TRACE(p.Name);
    pivora::cli::TSpeedMeter meter;
    meter.Start();
    double nextReport = Opening, reported = 0, lastSpeed = 0, lastLeft = 0;
    bool haveReport = false;
    size_t gap = 0;
    for (double now = 0; now < 30.0; now += 0.02) {
      while (nextReport <= now) {
        // What has been written by the time of the report.
        reported = (nextReport - Opening) * Pace;
        nextReport += p.Gaps[gap++ % p.Gaps.size()];
        haveReport = true;
      }
      if (!haveReport) continue;  // the line is drawn from the first report on
      meter.Add(now, int(reported * 1000));
      const double speed = meter.Speed();
      if (speed <= 0) continue;
      const double left = (TotalSeconds - reported) / speed;
      if (lastSpeed > 0) {
        EXPECT_LT(std::max(speed / lastSpeed, lastSpeed / speed), 1.5) << "at " << now;
        EXPECT_LT(left, lastLeft * 1.25) << "at " << now;
      }
      lastSpeed = speed;
      lastLeft = left;
    }
    EXPECT_NEAR(lastSpeed, Pace, Pace * 0.05);
  }
}

}  // namespace

// Four converters started together on one file into one folder: each
// reserves its own name, so none overwrites another and every reported
// file is a whole conversion.
TEST(ConvertCli, ParallelRunsNeverShareAnOutput) {
  const std::string dir = Scratch("parallel");
  const std::string out = dir + "/out";
  fs::create_directories(out);
  const std::string clip = Clip(2.0);
  std::vector<TRun> runs(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string own = dir + "/run" + std::to_string(i);
    fs::create_directories(own);
    threads.emplace_back([&, i, own] { runs[i] = RunConvert({"-q", "-o", out, clip}, own); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (const TRun& r : runs) {
    ASSERT_EQ(r.Status, 0) << r.Err;
    paths.insert(r.Out);
  }
  EXPECT_EQ(paths.size(), runs.size());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    ++files;
    EXPECT_NEAR(pivora::test::Inspect(entry.path().string()).duration, 2.0, 0.15) << entry.path();
  }
  EXPECT_EQ(files, runs.size());
}

// Hostile surroundings: a named pipe as input is refused at once; a
// planted link and a leftover temporary file in the output folder are
// passed over; an output folder that reads like an address is a local
// folder, and nothing is sent anywhere.
TEST(ConvertCli, HostileInputsAndFoldersAreHandledSafely) {
  const std::string dir = Scratch("hostile");
  const std::string out = dir + "/out";
  fs::create_directories(out);
  ASSERT_EQ(mkfifo((dir + "/pipe.avi").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const TRun pipe = RunConvert({"-q", "-o", out, dir + "/pipe.avi"}, dir, [](pid_t pid) {
    // A program that blocks on the pipe would hang the suite: it is ended
    // after a minute. WNOWAIT leaves the child to be collected by the run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < limit) {
      info.si_pid = 0;
      if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(pipe.Status, 1);
  EXPECT_EQ(pipe.Err, dir + "/pipe.avi: a named pipe is not a regular file\n");

  const std::string clip = dir + "/clip.mp4";
  fs::copy_file(Clip(), clip);
  fs::create_symlink("../victim.mp4", out + "/clip.mp4");
  std::ofstream(dir + "/kept.txt") << "not ours";
  fs::create_symlink("../kept.txt", out + "/.clip_1.mp4.part");
  const TRun safe = RunConvert({"-q", "-o", out, clip}, dir);
  ASSERT_EQ(safe.Status, 0) << safe.Err;
  EXPECT_EQ(safe.Out, out + "/clip_2.mp4\n");
  EXPECT_FALSE(fs::exists(dir + "/victim.mp4"));
  EXPECT_TRUE(fs::is_symlink(out + "/.clip_1.mp4.part"));
  EXPECT_EQ(ReadFile(dir + "/kept.txt"), "not ours");

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/up";
  const TRun web = RunConvert({"-q", "-o", address, clip}, dir);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the output went to the network";
  close(listener);
  if (web.Status == 0) EXPECT_TRUE(fs::exists(dir + "/" + web.Out.substr(0, web.Out.size() - 1)));
}

// Waits (a minute at most) until path exists.
bool WaitForFile(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return fs::exists(path);
}

// Waits (a minute at most) until path holds some bytes.
bool WaitForWrittenFile(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code error;
  while (!(fs::file_size(path, error) > 0 && !error) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return fs::file_size(path, error) > 0 && !error;
}

// A run killed outright (or cut off by a power failure) leaves its empty
// reservation and its temporary file; the next run in that folder finds
// the temporary file's lock free, clears both away and takes the name.
TEST(ConvertCli, LeftoversOfAKilledRunAreCleared) {
  const std::string dir = Scratch("killed");
  const std::string out = dir + "/out";
  const std::string clip = Clip(10.0);
  const std::string final = out + "/" + fs::path(clip).stem().string() + ".mp4";
  const std::string part = out + "/." + fs::path(final).filename().string() + ".part";
  const TRun killed = RunConvert({"-q", "-o", out, clip}, dir, [&](pid_t pid) {
    EXPECT_TRUE(WaitForFile(part));
    kill(pid, SIGSTOP);  // so that it cannot finish before the kill
    kill(pid, SIGKILL);
  });
  EXPECT_EQ(killed.Status, -1);
  ASSERT_TRUE(fs::exists(part));
  ASSERT_EQ(fs::file_size(final), 0u);

  const TRun next = RunConvert({"-q", "-o", out, clip}, dir);
  ASSERT_EQ(next.Status, 0) << next.Err;
  EXPECT_EQ(next.Out, final + "\n");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_NEAR(pivora::test::Inspect(final).duration, 10.0, 0.2);
}

// A run that still writes keeps its files: a second run of the same clip
// into the same folder, started while the first is held still, passes its
// name over; the first then finishes under its own name.
TEST(ConvertCli, ARunningWriterIsNeverTouched) {
  const std::string dir = Scratch("writer");
  const std::string out = dir + "/out";
  const std::string clip = Clip(10.0);
  const std::string stem = out + "/" + fs::path(clip).stem().string();
  const std::string part = out + "/." + fs::path(clip).stem().string() + ".mp4.part";
  TRun second;
  const TRun first = RunConvert({"-q", "-o", out, clip}, dir, [&](pid_t pid) {
    // Held still once it has written: a writer caught between creating its
    // temporary file and locking it does not yet own the name.
    EXPECT_TRUE(WaitForWrittenFile(part));
    kill(pid, SIGSTOP);
    const auto written = fs::file_size(part);
    fs::create_directories(dir + "/second");
    second = RunConvert({"-q", "-o", out, clip}, dir + "/second");
    EXPECT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), written);
    kill(pid, SIGCONT);
  });
  ASSERT_EQ(second.Status, 0) << second.Err;
  EXPECT_EQ(second.Out, stem + "_1.mp4\n");
  ASSERT_EQ(first.Status, 0) << first.Err;
  EXPECT_EQ(first.Out, stem + ".mp4\n");
  EXPECT_FALSE(fs::exists(part));
  for (const char* name : {".mp4", "_1.mp4"})
    EXPECT_NEAR(pivora::test::Inspect(stem + name).duration, 10.0, 0.2) << name;
}

// A source name at the file system's limit converts; the output name is
// shortened so that it fits with its suffix.
TEST(ConvertCli, LongSourceNamesConvert) {
  const std::string dir = Scratch("long");
  const std::string clip = dir + "/" + std::string(251, 'x') + ".mp4";
  fs::copy_file(Clip(), clip);
  const TRun first = RunConvert({"-q", "-o", dir + "/out", clip}, dir);
  ASSERT_EQ(first.Status, 0) << first.Err;
  const TRun second = RunConvert({"-q", "-o", dir + "/out", clip}, dir);
  ASSERT_EQ(second.Status, 0) << second.Err;
  const std::string name = fs::path(first.Out.substr(0, first.Out.size() - 1)).filename().string();
  EXPECT_EQ(name.find_first_not_of('x'), name.size() - 4);
  EXPECT_EQ(second.Out, dir + "/out/" + name.substr(0, name.size() - 4) + "_1.mp4\n");
}
