// Container side of the probe: opening, counts, information, seeking and the
// read-only attached mode.
#include "ProbeTestSupport.h"

#include "Binding/LibPtr.h"
#include "Binding/Stubs.h"
#include "Binding/UnicodeProtocol.h"

#include <unistd.h>

#include <filesystem>

#include <stdexcept>

namespace pivora::test {
namespace {

// Whenever the probe holds no input, every count and first-index query answers -1 and the context
// is null. That covers a probe never opened, one after Close, one after a failed Open and one
// after attaching null.
void ExpectClosedCounts(const TAVProbe& p) {
  EXPECT_EQ(p.StreamCount(), -1);
  EXPECT_EQ(p.ProgramCount(), -1);
  EXPECT_EQ(p.VideoStreamCount(), -1);
  EXPECT_EQ(p.AudioStreamCount(), -1);
  EXPECT_EQ(p.SubtitleStreamCount(), -1);
  EXPECT_EQ(p.FirstVideoStream(), -1);
  EXPECT_EQ(p.FirstAudioStream(), -1);
  EXPECT_EQ(p.FirstSubtitleStream(), -1);
  EXPECT_EQ(p.FormatContext(), nullptr);
}

using ProbeOpen = ProbeTest;

// One probe serves every case. The expected reason is the path followed by the library's message,
// or the forced format's name when that format is unknown.
TEST_F(ProbeOpen, FailuresKeepTheProbeClosedWithTheReason) {
  const std::string text = Fixture(Clip("text", 1));
  const std::string missing = FixtureDir() + "/no such clip.mp4";
  const std::string wav = Fixture(Clip("wav", 1));
  struct Case {
    std::string file, format, error;
  } cases[] = {
      {text, "", text + ": Unknown format"},
      {missing, "", missing + ": no such file or directory"},
      {wav, "nosuchformat", "Unknown input format: nosuchformat"},
  };
  TAVProbe probe;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(probe.Open(wav));  // a failure must also close what was open
    EXPECT_FALSE(probe.Open(c.file, c.format));
    EXPECT_EQ(probe.LastError(), c.error);
    ExpectClosedCounts(probe);
  }
}

TEST_F(ProbeOpen, CountsStreamsByKind) {
  struct Case {
    FixtureSpec spec;
    // The first-stream columns are stream indexes, with -1 for none. In the datastream clip, audio
    // is at index 0, the subtitle at 1 and video at 2, so the first video stream is not at the
    // lowest index.
    int streams, video, audio, subtitle, firstVideo, firstAudio, firstSubtitle;
  } cases[] = {
      {Clip("wav", 1), 1, 0, 1, 0, -1, 0, -1},
      {Clip("mp4", 1), 2, 1, 1, 0, 0, 1, -1},
      {Clip("datastream", 1), 3, 1, 1, 1, 2, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.kind);
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(Fixture(c.spec))) << probe.LastError();
    EXPECT_EQ(probe.StreamCount(), c.streams);
    EXPECT_EQ(probe.ProgramCount(), 0);
    EXPECT_EQ(probe.VideoStreamCount(), c.video);
    EXPECT_EQ(probe.AudioStreamCount(), c.audio);
    EXPECT_EQ(probe.SubtitleStreamCount(), c.subtitle);
    EXPECT_EQ(probe.FirstVideoStream(), c.firstVideo);
    EXPECT_EQ(probe.FirstAudioStream(), c.firstAudio);
    EXPECT_EQ(probe.FirstSubtitleStream(), c.firstSubtitle);
    // A probe that opened the file itself owns its context, unlike one given a context through
    // AttachContext.
    EXPECT_TRUE(probe.OwnsContext());
    probe.Close();
    ExpectClosedCounts(probe);
  }
}

// FormatName reports the format forced at Open, and reopening without one resets it.
TEST_F(ProbeOpen, ForcedFormatNameIsKept) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("wav", 1)), "wav"));
  EXPECT_EQ(probe.FormatName(), "wav");
  ASSERT_TRUE(probe.Open(Fixture(Clip("wav", 1))));
  EXPECT_EQ(probe.FormatName(), "");
}

TEST_F(ProbeOpen, AudioOnlyFileHasNoFrameToGrab) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("wav", 1))));
  EXPECT_EQ(probe.VideoStreamCount(), 0);
  struct Case {
    int stream;
    std::string error;
  } cases[] = {
      {-1, "no video stream."},
      {0, "stream #0 is not video stream."},
      {5, "stream index #5 is invalid."},
  };
  // Each rejected index leaves the same traces: the reason in LastError, a level 0 log line with
  // that text (the recorder writes level, colon, text), FrameReady false and an image in the
  // bitmap's format.
  for (const auto& c : cases) {
    LogRecorder log;
    const QImage image = probe.GetFrame(c.stream);
    EXPECT_EQ(probe.LastError(), c.error);
    EXPECT_FALSE(probe.FrameReady());
    EXPECT_TRUE(log.Has("0:" + c.error)) << c.error;
    EXPECT_EQ(image.format(), probe.FrameBitmap().format());
  }
  // Without a video stream a seek goes by the audio stream.
  EXPECT_TRUE(probe.Seek(-1, 500000)) << probe.LastError();
}

// Each entry point of a closed probe answers "file not loaded.". GetFileStreamInfo also resets the
// fields it fills, so the stale title is gone, and it logs at level 1. The level 0 line appears
// once Seek and GetFrame have run.
TEST_F(ProbeOpen, ClosedProbeAnswersFileNotLoaded) {
  TAVProbe probe;
  LogRecorder log;
  TFileStreamInfo info;
  info.Title = "stale";
  probe.GetFileStreamInfo(info);
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.StartTime, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_EQ(info.Title, "");
  EXPECT_EQ(probe.LastError(), "file not loaded.");
  EXPECT_TRUE(log.Has("1:file not loaded."));

  EXPECT_FALSE(probe.Seek(-1, 0));
  EXPECT_EQ(probe.LastError(), "file not loaded.");
  probe.GetFrame(-1);
  EXPECT_EQ(probe.LastError(), "file not loaded.");
  EXPECT_TRUE(log.Has("0:file not loaded."));
  ExpectClosedCounts(probe);
}

TEST_F(ProbeOpen, FileStreamInfoOfAClip) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 2))));
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  // The 2 s clip's duration is accepted within 0.15 s.
  EXPECT_NEAR(double(info.Duration), 2e6, 0.15e6);
  EXPECT_GE(info.StartTime, 0);
  EXPECT_GT(info.BitRate, 0);
  EXPECT_EQ(info.Year, 0);
  EXPECT_EQ(info.Track, 0);
}

// Every local name opens as that file: ":" anywhere, a name that reads
// like an address, blanks, a line break, a leading "-", bytes that are not
// UTF-8. A clip grown sparsely past 4 GiB still opens, and the size query
// through the protocol answers the whole size.
TEST_F(ProbeOpen, OddNamesAndLargeFilesOpenThroughTheProtocol) {
  // The process id keeps parallel runs apart. The directory is removed first because copy_file
  // fails on an existing target.
  const std::string dir = FixtureDir() + "/odd names " + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/a:b");
  const std::string source = Fixture(Clip("avi", 1));
  // The third name needs the "a:b" directory made above. The byte "\xe9" on its own is not valid
  // UTF-8.
  const std::string names[] = {"x:clip.avi", "tcp:clip.avi", "a:b/-lead \n caf\xe9.avi", "http:x.avi"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir + "/" + name;
    std::filesystem::copy_file(source, path);
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(path)) << probe.LastError();
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    // Each of these names must be opened through the I/O that IsUnicodeIO recognises, not through
    // the library's own handling of prefixes such as "tcp:" or "http:".
    EXPECT_TRUE(IsUnicodeIO(probe.FormatContext()->pb));
  }

  const std::string large = dir + "/a:b/large \xff.avi";
  std::filesystem::copy_file(source, large);
  // (4 << 30) + 4096 = 4294971392 bytes, just past what 32 bits can count, so avio_size must carry
  // the full 64-bit size.
  const int64_t size = (int64_t(4) << 30) + 4096;
  std::filesystem::resize_file(large, uintmax_t(size));  // sparse: no space is used
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(large)) << probe.LastError();
  EXPECT_EQ(probe.VideoStreamCount(), 1);
  EXPECT_EQ(ff::avio_size(probe.FormatContext()->pb), size);
  probe.Close();
  std::filesystem::remove_all(dir);
}

// Each video stream's display turn, as the clip's matrix says; other
// streams, clips without a matrix and indexes out of range have none.
TEST_F(ProbeOpen, ReportsEachVideoStreamsDisplayTurn) {
  TAVProbe probe;
  // Eight fixtures in all: four quarter turns, each with and without a mirror. The same probe is
  // reopened each time, so Open must replace the previous file.
  for (bool mirror : {false, true})
    for (int turns = 0; turns < 4; ++turns) {
      FixtureSpec spec = Clip("mp4", 0.2);
      spec.displayMatrix = DisplayMatrix(turns, mirror);
      ASSERT_TRUE(probe.Open(Fixture(spec))) << probe.LastError();
      const TDisplayMatrixReading r = probe.DisplayTransform(probe.FirstVideoStream());
      EXPECT_TRUE(r.Valid) << turns << mirror;
      EXPECT_EQ(r.Transform, TPictureTransform::Make(turns, mirror)) << turns << mirror;
      // Only the audio stream's transform is checked here, not its Valid flag.
      EXPECT_TRUE(probe.DisplayTransform(probe.FirstAudioStream()).Transform.IsIdentity());
    }
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 0.2))));
  // A video stream without a matrix is still Valid with the identity transform. An index out of
  // range, or any index on a closed probe, gives Valid false.
  EXPECT_TRUE(probe.DisplayTransform(0).Valid);
  EXPECT_TRUE(probe.DisplayTransform(0).Transform.IsIdentity());
  EXPECT_FALSE(probe.DisplayTransform(7).Valid);
  probe.Close();
  EXPECT_FALSE(probe.DisplayTransform(0).Valid);
}

TEST_F(ProbeOpen, SeekRejectsAnInvalidStream) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 1))));
  EXPECT_FALSE(probe.Seek(7, 0));
  EXPECT_EQ(probe.LastError(), "stream index #7 is invalid.");
  EXPECT_TRUE(probe.Seek(probe.FirstVideoStream(), 0)) << probe.LastError();
}

// A task's probe looks at the engine's opened input: it reports, but never
// seeks, reads or closes it.
TEST_F(ProbeOpen, AttachedProbeIsReadOnly) {
  const std::string file = Fixture(Clip("mp4", 1));
  AVFormatContext* raw = nullptr;
  // The test opens and probes the input with the library directly and owns it through
  // AVInputContextPtr, as the engine would.
  ASSERT_EQ(ff::avformat_open_input(&raw, file.c_str(), nullptr, nullptr), 0);
  AVInputContextPtr input(raw);
  ASSERT_GE(ff::avformat_find_stream_info(raw, nullptr), 0);

  TAVProbe probe;
  probe.AttachContext(raw);
  EXPECT_FALSE(probe.OwnsContext());
  EXPECT_EQ(probe.StreamCount(), 2);
  EXPECT_EQ(probe.FirstVideoStream(), 0);
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  EXPECT_GT(info.Duration, 0);

  // On an attached probe, Seek and GetFrame throw std::runtime_error instead of returning false,
  // and Seek also leaves its message in LastError.
  try {
    probe.Seek(0, 0);
    FAIL() << "Seek on an attached probe must raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "file cannot be seeked, handle is readonly.");
  }
  EXPECT_EQ(probe.LastError(), "file cannot be seeked, handle is readonly.");
  try {
    probe.GetFrame(-1);
    FAIL() << "GetFrame on an attached probe must raise";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "frame cannot be read, handle is readonly.");
  }

  // Attaching null leaves the probe closed. Close after reattaching must drop only the probe's
  // view, so av_read_frame on the raw context still reads a packet afterwards.
  probe.AttachContext(nullptr);
  ExpectClosedCounts(probe);
  probe.AttachContext(raw);
  probe.Close();
  // The input is still the engine's and still usable.
  AVPacketPtr packet(ff::av_packet_alloc());
  EXPECT_GE(ff::av_read_frame(raw, packet.get()), 0);
}

}  // namespace
}  // namespace pivora::test
