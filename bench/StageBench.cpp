// pivora-stage-bench: the converter component with its runs split into a
// decode and an output stage, against the bare single-threaded pipeline
// (DirectPipeline) and against the component with the split switched off
// (PIVORA_PIPELINE=0), on generated 60 s 30 fps clips with stereo sound
// turned by "Rotate 90°CW".
//
// Every conversion runs in a child process of its own, so that its peak
// resident memory and processor time are its own; the three ways take
// turns (interleaved) and the medians are printed with the machine's load.
//
// Per size it prints the speed of the bare pipeline over the split run
// (goal >= 1.8) and of the single run over the bare one (goal <= 1.05),
// the split run's peak memory over the bare one's, each the largest of the
// reps (goal <= 1.3), and whether the split and single outputs of every
// rep are the same bytes (they must be: the split only moves work between
// threads). Each way and size writes into a folder of its own under
// stage-bench-out/, which keeps the last output of each. The exit status is
// non-zero when any pair of outputs differed.
//
// Usage: pivora-stage-bench [--reps N] [--sizes 1280x720,1920x1080,720x576]
//                           [--seconds S] [--long]
//   --long also converts a 15 s and a 240 s 1280x720 clip once each with
//   the split run and compares their peak memory (goal: flat, within +10 %).
#include "ComponentPipeline.h"
#include "DirectPipeline.h"
#include "Fixtures.h"

#include <QCoreApplication>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using pivora::test::FixtureSpec;

constexpr int kRotateClockwise = 3;  // the window's preset "Rotate 90°CW"
// Single last in every rep: the split and single outputs are compared after it.
constexpr const char* kWays[] = {"direct", "split", "single"};

struct TSize {
  int Width, Height;
  std::string Name() const { return std::to_string(Width) + "x" + std::to_string(Height); }
};

std::string Clip(const TSize& size, double seconds) {
  FixtureSpec spec;
  spec.kind = "mp4";
  spec.width = size.Width;
  spec.height = size.Height;
  spec.fpsNum = 30;
  spec.seconds = seconds;
  spec.sampleRate = 48000;
  spec.channels = 2;
  return pivora::test::Fixture(spec);
}

// The component names its output after the input and moves on to "_1" when
// the name is taken, so every way and clip gets a folder of its own; the last
// output of each stays there for the parent to compare and for a person to
// look at.
std::string OutputFolder(const std::string& way, const TSize& size, double seconds) {
  char clip[64];
  std::snprintf(clip, sizeof clip, "%s-%gs", size.Name().c_str(), seconds);
  return (fs::path(pivora::test::FixtureDir()).parent_path() / "stage-bench-out" / way / clip).string() + "/";
}

// Emptied before each conversion, so that it holds that conversion's output
// only and the reserved name is the same every rep.
void EmptyFolder(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// The one MP4 a child left in its folder.
std::string OutputIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".mp4") found.push_back(entry.path().string());
  if (found.size() != 1) throw std::runtime_error("expected one output in " + folder);
  return found.front();
}

// The offset of the first byte at which the two files differ (the shorter
// one's length when it is the start of the other), or -1 when they are equal.
// Read in blocks, as the outputs of long clips are large.
long long FirstDifference(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) throw std::runtime_error("cannot read " + (fa ? b : a));
  std::vector<char> ba(1 << 16), bb(1 << 16);
  long long offset = 0;
  for (;;) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    const std::streamsize na = fa.gcount(), nb = fb.gcount(), n = std::min(na, nb);
    const auto end = ba.begin() + n;
    const auto at = std::mismatch(ba.begin(), end, bb.begin()).first;
    if (at != end) return offset + (at - ba.begin());
    if (na != nb) return offset + n;
    if (n == 0) return -1;
    offset += n;
  }
}

// The output must be the job's result: the picture turned, mpeg4 and AAC.
std::string CheckOutput(const std::string& path, const std::string& input) {
  const auto in = pivora::test::Inspect(input);
  const auto out = pivora::test::Inspect(path);
  int w = 0, h = 0;
  for (const auto& s : in.streams)
    if (s.type == "video") w = s.width, h = s.height;
  bool video = false, audio = false;
  for (const auto& s : out.streams) {
    if (s.type == "video") video = s.codec == "mpeg4" && s.width == h && s.height == w;
    if (s.type == "audio") audio = s.codec == "aac" && s.channels == 2;
  }
  if (!video) return "output video is not the turned mpeg4 picture";
  if (!audio) return "output audio is not AAC stereo";
  if (out.duration < in.duration - 0.5) return "output is shorter than the source";
  return {};
}

// Child: one conversion, one way, into folder. Exit status 0 when the output
// is right.
int RunChild(const std::string& way, const std::string& input, const std::string& folder) {
  try {
    EmptyFolder(folder);
    std::string out;
    if (way == "direct") {
      out = folder + "direct.mp4";
      pivora::bench::ConvertDirect(input, out);
    } else {
      out = pivora::bench::ConvertWithComponent(input, folder, kRotateClockwise);
    }
    if (const std::string fault = CheckOutput(out, input); !fault.empty()) {
      std::fprintf(stderr, "%s: %s\n", way.c_str(), fault.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", way.c_str(), e.what());
    return 1;
  }
}

struct TSample {
  double WallMs = 0, CpuMs = 0, PeakMb = 0;
};

// A child's peak memory starts from what its parent held when it started
// it: the clips are generated by children too, so that the parent stays small.
std::string GeneratedClip(const char* self, const TSize& size, double seconds) {
  std::string w = std::to_string(size.Width), h = std::to_string(size.Height), s = std::to_string(seconds);
  std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("--generate"), w.data(), h.data(),
                             s.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cannot generate the " + size.Name() + " clip");
  return Clip(size, seconds);  // now only looked up
}

TSample Spawn(const char* self, const std::string& way, const std::string& input, const std::string& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PIVORA_PIPELINE=", 16) != 0) env.emplace_back(*e);
  if (way == "single") env.emplace_back("PIVORA_PIPELINE=0");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {self, "--child", way, input, folder};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start a child");
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("cannot wait for a child");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(way + " conversion failed");
  TSample s;
  s.WallMs = std::chrono::duration<double, std::milli>(end - start).count();
  s.CpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  s.PeakMb = double(usage.ru_maxrss) / 1024.0;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::vector<TSize> ParseSizes(const std::string& text) {
  std::vector<TSize> sizes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    TSize s{};
    if (std::sscanf(item.c_str(), "%dx%d", &s.Width, &s.Height) == 2) sizes.push_back(s);
  }
  return sizes;
}

// Whether the split and single outputs of one size were the same bytes,
// rep by rep.
struct TComparison {
  int Reps = 0;
  std::vector<std::string> Differences;  // one line per rep that differed
};

// Right after a rep's single run both folders hold that rep's outputs.
void CompareOutputs(int rep, const std::string& splitFolder, const std::string& singleFolder, TComparison& result) {
  ++result.Reps;
  const long long at = FirstDifference(OutputIn(splitFolder), OutputIn(singleFolder));
  if (at >= 0) result.Differences.push_back("rep " + std::to_string(rep) + " differs at byte " + std::to_string(at));
}

using TWaySamples = std::map<std::string, std::vector<TSample>>;  // by way

double MedianOf(const std::vector<TSample>& samples, double TSample::*field) {
  std::vector<double> v;
  for (const TSample& t : samples) v.push_back(t.*field);
  return Median(v);
}

// The largest of the reps: memory that one run in several needs is still needed.
double MaxPeak(const std::vector<TSample>& samples) {
  double peak = 0;
  for (const TSample& t : samples) peak = std::max(peak, t.PeakMb);
  return peak;
}

void PrintTable(const std::vector<TSize>& sizes, std::map<std::string, TWaySamples>& samples) {
  std::printf("%-10s %-7s %10s %10s %8s %9s\n", "size", "way", "wall ms", "cpu ms", "cpu/wall", "peak MB");
  for (const TSize& s : sizes)
    for (const char* way : kWays) {
      const std::vector<TSample>& t = samples[s.Name()][way];
      const double wall = MedianOf(t, &TSample::WallMs), cpu = MedianOf(t, &TSample::CpuMs);
      std::printf("%-10s %-7s %10.0f %10.0f %8.2f %9.1f\n", s.Name().c_str(), way, wall, cpu, cpu / wall,
                  MaxPeak(t));
    }
  std::printf("(wall and cpu: medians over the reps; peak: the largest of the reps)\n");
}

// Returns false when any rep's outputs differed.
bool PrintGoals(const TSize& size, TWaySamples& samples, const TComparison& comparison) {
  const std::string name = size.Name();
  const double direct = MedianOf(samples["direct"], &TSample::WallMs);
  std::printf("%-10s bare/component (split) = %.2f (goal >= 1.8); component without split / bare = %.3f "
              "(goal <= 1.05)\n",
              name.c_str(), direct / MedianOf(samples["split"], &TSample::WallMs),
              MedianOf(samples["single"], &TSample::WallMs) / direct);
  std::printf("%-10s peak memory split/bare = %.2f (largest of the reps each; goal <= 1.3)\n", name.c_str(),
              MaxPeak(samples["split"]) / MaxPeak(samples["direct"]));
  const int same = comparison.Reps - int(comparison.Differences.size());
  std::printf("%-10s split and single outputs: identical in %d of %d reps\n", name.c_str(), same, comparison.Reps);
  for (const std::string& d : comparison.Differences) std::printf("%-10s   %s\n", name.c_str(), d.c_str());
  return comparison.Differences.empty();
}

// A run that held more of the clip as it goes would need more memory for a
// longer one: 16 times the length must not show in the peak.
void CompareLengths(const char* self, double seconds, std::map<std::string, std::string>& clips) {
  const TSize hd{1280, 720};
  const double shortSeconds = 15, longSeconds = 240;
  std::fprintf(stderr, "generating 1280x720, 15 s and 240 s...\n");
  const std::string shortClip = seconds == shortSeconds && clips.count(hd.Name())
                                    ? clips[hd.Name()]
                                    : GeneratedClip(self, hd, shortSeconds);
  const std::string longClip = GeneratedClip(self, hd, longSeconds);
  const TSample a = Spawn(self, "split", shortClip, OutputFolder("split", hd, shortSeconds));
  const TSample b = Spawn(self, "split", longClip, OutputFolder("split", hd, longSeconds));
  std::printf("peak memory of the split run, 1280x720: 15 s %.1f MB, 240 s %.1f MB (%+.1f %%; goal flat, "
              "within +10 %%)\n",
              a.PeakMb, b.PeakMb, 100.0 * (b.PeakMb - a.PeakMb) / a.PeakMb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--generate") == 0) {
    try {
      Clip(TSize{std::atoi(argv[2]), std::atoi(argv[3])}, std::atof(argv[4]));
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    // The component hands work to the Qt main thread, as in the programs.
    QCoreApplication app(argc, argv);
    return RunChild(argv[2], argv[3], argv[4]);
  }
  int reps = 3;
  double seconds = 60;
  bool longClip = false;
  std::vector<TSize> sizes = {{1280, 720}, {1920, 1080}, {720, 576}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--sizes" && i + 1 < argc) sizes = ParseSizes(argv[++i]);
    else if (a == "--long") longClip = true;
    else {
      std::fprintf(stderr, "usage: %s [--reps N] [--sizes WxH,...] [--seconds S] [--long]\n", argv[0]);
      return 2;
    }
  }
  const char* self = "/proc/self/exe";
  char path[4096] = {};
  const ssize_t n = readlink(self, path, sizeof path - 1);
  if (n <= 0) return 1;

  bool identical = true;
  try {
    std::map<std::string, std::string> clips;
    for (const TSize& s : sizes) {
      std::fprintf(stderr, "generating %s, %.0f s...\n", s.Name().c_str(), seconds);
      clips[s.Name()] = GeneratedClip(path, s, seconds);
    }
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("cores: %ld, load average at start: %s\n", cores, LoadAverage().c_str());
    std::map<std::string, TWaySamples> samples;      // by size
    std::map<std::string, TComparison> comparisons;  // by size
    for (int r = 0; r < reps; ++r)
      for (const TSize& s : sizes) {
        for (const char* way : kWays) {
          const TSample t = Spawn(path, way, clips[s.Name()], OutputFolder(way, s, seconds));
          samples[s.Name()][way].push_back(t);
          std::fprintf(stderr, "rep %d %-9s %-6s %8.0f ms wall, %8.0f ms cpu, %6.1f MB peak (load %s)\n", r + 1,
                       s.Name().c_str(), way, t.WallMs, t.CpuMs, t.PeakMb, LoadAverage().c_str());
        }
        CompareOutputs(r + 1, OutputFolder("split", s, seconds), OutputFolder("single", s, seconds),
                       comparisons[s.Name()]);
      }
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    PrintTable(sizes, samples);
    for (const TSize& s : sizes)
      identical = PrintGoals(s, samples[s.Name()], comparisons[s.Name()]) && identical;
    if (longClip) CompareLengths(path, seconds, clips);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (!identical) std::fprintf(stderr, "the split and single outputs differed\n");
  return identical ? 0 : 1;
}
