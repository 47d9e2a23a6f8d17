// Building tasks: AddInput / AddOutput with their records, failures and the
// component's properties.
#include "ConverterTestSupport.h"

#include "Converter/MainJob.h"
#include "Log/FFmpegLogger.h"
#include "Probe/AVProbe.h"

#include <algorithm>
#include <stdexcept>

namespace pivora {
namespace {

using test::ScratchFolder;
using test::SmallClip;

// Checks the defaults of a new component, then the setters. The progress interval has a floor of
// 100, so a request of 50 reads back as 100 while 101 is kept. The log level also sets the
// library's threshold, which is the inverse of the mapping checked in the last test.
TEST(ConverterComponent, PropertiesAndVersion) {
  TZEraziVIV c;
  EXPECT_EQ(c.Version(), "2.4");
  EXPECT_EQ(c.LogLevel(), TLogLevel::llInfo);
  EXPECT_EQ(c.ProgressInterval(), 500);
  EXPECT_EQ(c.ThreadPriority(), TConvertPriority::tpNormal);
  EXPECT_FALSE(c.Preview() || c.PreviewBitmap());
  c.SetProgressInterval(50);
  EXPECT_EQ(c.ProgressInterval(), 100);
  c.SetProgressInterval(101);
  EXPECT_EQ(c.ProgressInterval(), 101);
  c.SetLogLevel(TLogLevel::llQuiet);
  EXPECT_EQ(LibraryLogThreshold(), -1);
  c.SetLogLevel(TLogLevel::llInfo);
  EXPECT_EQ(LibraryLogThreshold(), 1);
}

// A failed AddInput returns -1 instead of an index and adds no task. The reason goes to LastError,
// and for a missing file the message contains the full path.
TEST(ConverterComponent, AddInputFailureKeepsTheListAndTellsWhy) {
  TZEraziVIV c;
  const std::string missing = ScratchFolder("missing") + "no such clip.avi";
  TInputOptions in;
  EXPECT_EQ(c.AddInput(missing, &in), -1);
  EXPECT_NE(c.LastError.find(missing), std::string::npos) << c.LastError;
  EXPECT_EQ(c.TaskCount(), 0);

  // A bad input option is caught the same way.
  in.FileFormat = "no-such-demuxer";
  EXPECT_EQ(c.AddInput(SmallClip(), &in), -1);
  EXPECT_EQ(c.LastError, "Unknown input format: no-such-demuxer");
  EXPECT_EQ(c.TaskCount(), 0);
}

// A successful AddInput returns the new task's index and writes the file name back into the
// caller's record. The record's fields are copied into the task.
TEST(ConverterComponent, AddInputFillsTheRecordAndAppliesIt) {
  TZEraziVIV c;
  const std::string clip = SmallClip();
  TInputOptions in;
  in.StartTime = 300;
  EXPECT_EQ(c.AddInput(clip, &in), 0);
  EXPECT_EQ(in.FileName, clip);  // the caller's record is filled in
  EXPECT_EQ(c.TaskCount(), 1);
  TFFmpeg& t = c.Task(0);
  EXPECT_EQ(t.TaskIndex(), 0);
  EXPECT_EQ(t.InputOptions().FileName, clip);
  EXPECT_EQ(t.InputOptions().StartTime, 300);
  EXPECT_EQ(t.InputFileCount(), 1);
  // A default thread id means the task has not run on any thread yet.
  EXPECT_EQ(t.ThreadID(), std::thread::id());
  EXPECT_GT(t.Probe().StreamCount(), 0);  // the probe sees the task's input
  // A null record still adds a task, at the next index (1), and that task gets the default
  // options, such as StartTime -1.
  EXPECT_EQ(c.AddInput(clip, nullptr), 1);
  EXPECT_EQ(c.Task(1).InputOptions().StartTime, -1);
}

// A bad task index is thrown as std::out_of_range rather than reported through LastError. This
// happens with no tasks at all, past the last task, and even with a null record.
TEST(ConverterComponent, AddOutputWithABadIndexRaises) {
  TZEraziVIV c;
  TOutputOptions out;
  const std::string folder = ScratchFolder("badindex");
  EXPECT_THROW(c.AddOutput(-1, folder + "a.mp4", &out), std::out_of_range);
  ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
  EXPECT_THROW(c.AddOutput(1, folder + "a.mp4", &out), std::out_of_range);
  EXPECT_THROW(c.AddOutput(-1, folder + "a.mp4", nullptr), std::out_of_range);
}

// Each case sets one bad field in an otherwise default record and names a fragment its error
// message must contain.
TEST(ConverterComponent, AddOutputFailuresGoToLastError) {
  struct Case {
    const char* name;
    std::function<void(TOutputOptions&)> set;
    const char* text;
  };
  const Case cases[] = {
      {"audio tag", [](TOutputOptions& o) { o.AudioTag = "mp4"; }, "audio tag parameter must be 4 chars"},
      {"video tag", [](TOutputOptions& o) { o.VideoTag = "XVIDX"; }, "video tag parameter must be 4 chars"},
      {"format", [](TOutputOptions& o) { o.FileFormat = "nope"; }, "Unknown output format: nope"},
      {"odd crop", [](TOutputOptions& o) { o.CropTop = 3; }, "Top crop size must be a multiple of 2"},
      {"extra", [](TOutputOptions& o) { o.ExtraOptions = "threads=2"; }, "TODO: option - threads"},
      {"encoder", [](TOutputOptions& o) { o.VideoCodec = "no-such-encoder"; }, "no-such-encoder"},
  };
  const std::string folder = ScratchFolder("outfail");
  for (const Case& c : cases) {
    // Each case uses a fresh component, so no LastError or output from an earlier case can satisfy
    // a later check.
    TZEraziVIV conv;
    ASSERT_EQ(conv.AddInput(SmallClip(), nullptr), 0);
    TOutputOptions out;
    c.set(out);
    EXPECT_FALSE(conv.AddOutput(0, folder + "x.mp4", &out)) << c.name;
    EXPECT_NE(conv.LastError.find(c.text), std::string::npos) << c.name << ": " << conv.LastError;
    // A failed AddOutput returns false but keeps the task and its input. It is not rolled back.
    EXPECT_EQ(conv.TaskCount(), 1) << c.name;  // the task stays with its input
  }
}

TEST(ConverterComponent, RecordFieldsReachTheEngine) {
  TZEraziVIV c;
  const std::string folder = ScratchFolder("fields");
  ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
  // The program's output settings (mpeg4 video), then this test's fields.
  TOutputOptions out;
  FillMainOutputOptions(TMainJob{}, out);
  // The name is cleared so that the check after AddOutput can only pass if AddOutput wrote the
  // path it was given back into the record.
  out.FileName.clear();
  out.RecordingTime = 5000;
  out.HookTimeRanges = "5000-6000, 1000-2000";
  // A field wins over the same option among the extra options.
  out.ExtraOptions = "vcodec=mpeg2video\nnewaudio";
  ASSERT_TRUE(c.AddOutput(0, folder + "fields.mp4", &out)) << c.LastError;
  EXPECT_EQ(out.FileName, folder + "fields.mp4");
  TFFmpeg& t = c.Task(0);
  EXPECT_EQ(t.OptionValues().FTotalDurationMs, 5000);
  // Milliseconds become microseconds: 5000 ms times 1000 gives 5000000, while FTotalDurationMs
  // keeps 5000.
  EXPECT_EQ(t.OptionValues().FRecordingTime, 5000000);
  ASSERT_EQ(t.OptionValues().FHookRanges.size(), 2u);
  // The ranges come out sorted by start. The second text range 1000-2000 becomes entry 0 (1000000
  // to 2000000), and 5000-6000 becomes entry 1.
  EXPECT_EQ(t.OptionValues().FHookRanges[0].Start, 1000000);
  EXPECT_EQ(t.OptionValues().FHookRanges[0].End, 2000000);
  EXPECT_EQ(t.OptionValues().FHookRanges[1].Start, 5000000);
  ASSERT_EQ(t.OutputFileCount(), 1);
  const TOutputFile& f = t.OutputFile(0);
  int video = 0, audio = 0;
  for (const TOutputStream& s : f.Streams) {
    if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++video;
      ASSERT_NE(s.Encoder, nullptr);
      EXPECT_STREQ(s.Encoder->name, "mpeg4");
    }
    if (s.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++audio;
  }
  EXPECT_EQ(video, 1);
  EXPECT_EQ(audio, 2);  // "newaudio" added a stream to the file just created
}

// TargetType 3 with TVNorm 1 picks the muxer named dvd. In the second block an explicit FileFormat
// wins over that preset.
TEST(ConverterComponent, TargetPresetThenRecordFieldsOverride) {
  const std::string folder = ScratchFolder("target");
  {
    TZEraziVIV c;
    ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
    TOutputOptions out;
    out.TargetType = 3;
    out.TVNorm = 1;
    ASSERT_TRUE(c.AddOutput(0, folder + "dvd.mpg", &out)) << c.LastError;
    EXPECT_STREQ(c.Task(0).OutputFile(0).Context->oformat->name, "dvd");
  }
  {
    TZEraziVIV c;
    ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
    TOutputOptions out;
    out.TargetType = 3;
    out.TVNorm = 1;
    out.FileFormat = "mp4";
    ASSERT_TRUE(c.AddOutput(0, folder + "dvd.mp4", &out)) << c.LastError;
    EXPECT_STREQ(c.Task(0).OutputFile(0).Context->oformat->name, "mp4");
  }
}

// A null output record gives default settings, for example VideoSyncMode -1. ClearTasks then
// empties the list without setting LastError.
TEST(ConverterComponent, NilOutputRecordUsesDefaults) {
  TZEraziVIV c;
  const std::string folder = ScratchFolder("nilout");
  ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
  ASSERT_TRUE(c.AddOutput(0, folder + "plain.mp4", nullptr)) << c.LastError;
  EXPECT_EQ(c.Task(0).OutputOptions().VideoSyncMode, -1);
  EXPECT_EQ(c.Task(0).OutputFileCount(), 1);
  c.ClearTasks();
  EXPECT_EQ(c.TaskCount(), 0);
  EXPECT_TRUE(c.LastError.empty());
}

// Library lines go to the task whose thread wrote them; main-thread lines
// of no task go out with -1, lines of unknown threads not at all.
TEST(ConverterComponent, LibraryLinesAreRoutedByThread) {
  TZEraziVIV c;
  std::vector<std::pair<int, std::string>> got;
  c.OnLog = [&](int index, TLogLevel, const std::string& msg) { got.emplace_back(index, msg); };
  ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 0);
  ASSERT_EQ(c.AddInput(SmallClip(), nullptr), 1);
  got.clear();

  // Once the thread is joined, its id belongs to no task, which makes it stand for an unknown
  // thread.
  std::thread other([] {});
  const std::thread::id otherId = other.get_id();
  other.join();
  // The main thread owns no task at this point, so the line is delivered with index -1. The line
  // from the unknown thread is dropped.
  c.LibraryLogLine(MainThreadId(), 0, "main");
  c.LibraryLogLine(otherId, 0, "stray");
  c.Task(1).SetThreadID(otherId);
  c.LibraryLogLine(otherId, 0, "worker");
  // With both tasks set to the main thread, the line goes to task 0 only, the first match in the
  // list.
  c.Task(0).SetThreadID(MainThreadId());
  c.Task(1).SetThreadID(MainThreadId());
  c.LibraryLogLine(MainThreadId(), 0, "first");
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{-1, "main"}, {1, "worker"}, {0, "first"}}));
}

// Engine levels map as -1 to quiet, 0 to error, 1 to info and 2 to debug. Every level of 3 or
// more, such as 48, maps to llAll.
TEST(ConverterComponent, EngineLevelsMapToLogLevels) {
  EXPECT_EQ(EngineLevelToLogLevel(-1), TLogLevel::llQuiet);
  EXPECT_EQ(EngineLevelToLogLevel(0), TLogLevel::llError);
  EXPECT_EQ(EngineLevelToLogLevel(1), TLogLevel::llInfo);
  EXPECT_EQ(EngineLevelToLogLevel(2), TLogLevel::llDebug);
  EXPECT_EQ(EngineLevelToLogLevel(3), TLogLevel::llAll);
  EXPECT_EQ(EngineLevelToLogLevel(48), TLogLevel::llAll);
}

}  // namespace
}  // namespace pivora
