// The lossless turn: the pictures copied byte for byte under a display
// matrix that composes the clip's own turn with the style, sound copied or
// encoded, mirror styles refused, clips an MP4 cannot hold re-encoded with
// a notice, and a trim that starts at the key frame before its start.
#include "ConverterTestSupport.h"

#include "Binding/FFmpegLoader.h"
#include "Converter/LosslessJob.h"
#include "Converter/MainJob.h"
#include "Probe/AVProbe.h"
#include "Probe/LosslessCheck.h"

#include <cmath>
#include <filesystem>
#include <optional>

namespace pivora::test {
namespace {

namespace fs = std::filesystem;

struct TJobRun {
  TMainJobResult Result = TMainJobResult::mjInputFailed;
  std::string OutPath, Notice, Error;
  bool Finished = false;
  int LastProgressMs = -1, TotalMs = -1;  // the last progress report
};

// Configures the job as the window does and runs it to its end.
TJobRun RunJob(const TMainJob& job, const std::string& folder) {
  TZEraziVIV converter;
  TJobRun run;
  converter.OnTerminate = [&run](int index, bool finished, bool exception, const std::string& msg) {
    if (index < 0) return;
    run.Finished = finished && !exception;
    if (exception) run.Error = msg;
  };
  converter.OnProgress = [&run](int, int, int, int current, float, float, int64_t, int total) {
    run.LastProgressMs = current;
    run.TotalMs = total;
  };
  run.Result = ConfigureMainJob(converter, job, folder, run.OutPath, &run.Notice);
  if (run.Result != TMainJobResult::mjReady) {
    run.Error = converter.LastError;
    return run;
  }
  converter.Start(0);
  converter.ClearTasks();
  return run;
}

TMainJob LosslessJob(const std::string& file, int preset) {
  TMainJob job;
  job.FileName = file;
  job.PresetIndex = preset;
  job.Lossless = true;
  return job;
}

int StreamIndexOf(const std::string& path, const std::string& type) {
  const MediaInfo info = Inspect(path);
  for (size_t i = 0; i < info.streams.size(); ++i)
    if (info.streams[i].type == type) return int(i);
  return -1;
}

MediaInfo::Stream StreamOfType(const std::string& path, const std::string& type) {
  for (const MediaInfo::Stream& s : Inspect(path).streams)
    if (s.type == type) return s;
  return {};
}

std::vector<std::string> PacketData(const std::string& path, const std::string& type) {
  std::vector<std::string> data;
  for (const StoredPacket& p : StreamPackets(path, StreamIndexOf(path, type))) data.push_back(p.data);
  return data;
}

// The turn a player gives the file's video, in degrees counter-clockwise
// (-90 is a quarter turn clockwise); 0 without a matrix, NaN when it mirrors.
double ShownTurn(const std::string& path) {
  TAVProbe probe;
  if (!probe.Open(path) || probe.FirstVideoStream() < 0) {
    ADD_FAILURE() << path << ": " << probe.LastError();
    return NAN;
  }
  const AVStream* st = probe.FormatContext()->streams[probe.FirstVideoStream()];
  size_t size = 0;
  const uint8_t* data = ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data) return 0;
  EXPECT_EQ(size, 9 * sizeof(int32_t));
  const auto* m = reinterpret_cast<const int32_t*>(data);
  const double det = double(m[0]) * m[4] - double(m[1]) * m[3];
  if (det < 0) return NAN;
  const double angle = ff::av_display_rotation_get(m);
  return angle == -180 ? 180 : angle;
}

FixtureSpec Clip(const std::string& kind, double seconds = 1.0) {
  FixtureSpec spec;
  spec.kind = kind;
  spec.width = 160;
  spec.height = 120;
  spec.seconds = seconds;
  return spec;
}

// The probe's answer per kind of clip: which video an MP4 takes unchanged,
// and whether the sound is copied.
TEST(LosslessTurn, TheProbeTellsWhichClipsAllowIt) {
  struct TCase {
    const char* Kind;
    bool Possible, CopyAudio;
    const char* ReasonHas;
  } const cases[] = {
      {"mp4", true, true, ""},  // H.264 + AAC
      {"avi", true, true, ""},  // MPEG-4 Part 2 + MP3
      {"avi-pcm", true, false, ""},
      {"avi-msmpeg4", false, false, "msmpeg4"},
      {"wav", false, false, "no video"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(Fixture(Clip(c.Kind))));
    const TLosslessCheck check = CheckLosslessTurn(probe);
    EXPECT_EQ(check.Possible, c.Possible);
    EXPECT_EQ(check.CopyAudio, c.CopyAudio);
    EXPECT_NE(check.Reason.find(c.ReasonHas), std::string::npos) << check.Reason;
    EXPECT_EQ(check.Reason.empty(), c.Possible);
  }
}

// Every style on an upright clip, on one already shown turned clockwise
// (the lossless output of "Rotate 90°CW") and on one shown mirrored: the
// turns compose; a result that mirrors is refused and writes nothing.
TEST(LosslessTurn, EachStyleComposesWithTheClipsOwnTurn) {
  const std::string folder = ScratchFolder("lossless-styles");
  const std::string upright = Fixture(Clip("mp4"));
  const TJobRun first = RunJob(LosslessJob(upright, 3), folder);
  ASSERT_TRUE(first.Finished) << first.Error;
  const std::string turned = folder + "turned.mp4";
  fs::rename(first.OutPath, turned);
  ASSERT_EQ(ShownTurn(turned), -90);
  FixtureSpec mirroredSpec = Clip("mp4");
  mirroredSpec.displayMatrix = DisplayMatrix(0, true);
  const std::string mirrored = Fixture(mirroredSpec);
  ASSERT_TRUE(std::isnan(ShownTurn(mirrored)));

  // The turn shown, counter-clockwise degrees; NaN: refused.
  struct TCase {
    int Preset;
    double Upright, Turned, Mirrored;
  } const cases[] = {
      {0, 0, -90, NAN},      {1, 90, 0, NAN},       {2, 180, 90, NAN},  {3, -90, 180, NAN},
      {4, NAN, NAN, 0},      {5, NAN, NAN, 180},    {6, NAN, NAN, -90}, {7, NAN, NAN, 90},
  };
  for (const TCase& c : cases) {
    const std::pair<std::string, double> sources[] = {
        {upright, c.Upright}, {turned, c.Turned}, {mirrored, c.Mirrored}};
    for (const auto& [source, expected] : sources) {
      SCOPED_TRACE(std::string(PresetCaptions[c.Preset]) + " on " + source);
      const std::string out = folder + "out/";
      fs::remove_all(out);
      const TJobRun run = RunJob(LosslessJob(source, c.Preset), out);
      if (std::isnan(expected)) {
        EXPECT_EQ(run.Result, TMainJobResult::mjLosslessRefused);
        EXPECT_NE(run.Error.find("mirrored"), std::string::npos) << run.Error;
        EXPECT_NE(run.Error.find("without the lossless turn"), std::string::npos) << run.Error;
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
        continue;
      }
      ASSERT_TRUE(run.Finished) << run.Error;
      EXPECT_EQ(ShownTurn(run.OutPath), expected);
      EXPECT_EQ(PacketData(run.OutPath, "video"), PacketData(source, "video"));
      EXPECT_EQ(run.Notice, "");
    }
  }

  // With the clip's flag ignored, the stored pictures are what is turned.
  TMainJob ignoring = LosslessJob(mirrored, 1);
  ignoring.IgnoreDisplayRotation = true;
  fs::remove_all(folder + "out/");
  const TJobRun run = RunJob(ignoring, folder + "out/");
  ASSERT_TRUE(run.Finished) << run.Error;
  EXPECT_EQ(ShownTurn(run.OutPath), 90);
}

// The pictures are the input's byte for byte in H.264 and in MPEG-4 Part 2;
// sound an MP4 holds is copied too, other sound is encoded as AAC with a
// notice that says so.
TEST(LosslessTurn, PicturesAreCopiedAndSoundCopiedOrEncoded) {
  struct TCase {
    const char* Kind;
    const char* VideoCodec;
    const char* AudioCodec;
    bool AudioCopied;
  } const cases[] = {
      {"mp4", "h264", "aac", true},
      {"avi", "mpeg4", "mp3", true},
      {"avi-pcm", "mpeg4", "aac", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    const std::string source = Fixture(Clip(c.Kind, 2.0));
    const TJobRun run = RunJob(LosslessJob(source, 1), ScratchFolder(std::string("lossless-") + c.Kind));
    ASSERT_TRUE(run.Finished) << run.Error;
    EXPECT_EQ(StreamOfType(run.OutPath, "video").codec, c.VideoCodec);
    EXPECT_EQ(StreamOfType(run.OutPath, "audio").codec, c.AudioCodec);
    EXPECT_EQ(PacketData(run.OutPath, "video"), PacketData(source, "video"));
    if (c.AudioCopied) {
      EXPECT_EQ(PacketData(run.OutPath, "audio"), PacketData(source, "audio"));
      EXPECT_EQ(run.Notice, "");
    } else {
      EXPECT_NE(run.Notice.find("sound (pcm_s16le)"), std::string::npos) << run.Notice;
      EXPECT_NEAR(StreamOfType(run.OutPath, "audio").duration, 2.0, 0.1);
    }
    EXPECT_EQ(ShownTurn(run.OutPath), 90);
    EXPECT_NEAR(run.LastProgressMs, 2000, 100);  // progress reached the end
    EXPECT_NEAR(run.TotalMs, 2000, 100);
  }
}

// A clip whose video an MP4 cannot hold is re-encoded and turned in its
// pictures, with a notice naming the reason.
TEST(LosslessTurn, AVideoAnMp4CannotHoldIsReEncodedWithANotice) {
  const TJobRun run = RunJob(LosslessJob(Fixture(Clip("avi-msmpeg4")), 3), ScratchFolder("lossless-fallback"));
  ASSERT_TRUE(run.Finished) << run.Error;
  EXPECT_NE(run.Notice.find("msmpeg4"), std::string::npos) << run.Notice;
  EXPECT_NE(run.Notice.find("re-encoded instead"), std::string::npos) << run.Notice;
  const MediaInfo::Stream video = StreamOfType(run.OutPath, "video");
  EXPECT_EQ(video.codec, "mpeg4");
  EXPECT_EQ(video.width, 120);
  EXPECT_EQ(video.height, 160);
  EXPECT_EQ(ShownTurn(run.OutPath), 0);
}

// A trim from 1.5 s for 1 s on a clip with a key frame each second: the
// copy starts at the key frame at 1 s (the notice says so) and ends at
// 2.5 s of the clip, pictures and sound from zero.
TEST(LosslessTurn, ATrimStartsAtTheKeyFrameBeforeItsStart) {
  const std::string source = Fixture(Clip("mp4", 4.0));
  TMainJob job = LosslessJob(source, 3);
  job.TrimStart = 1500;
  job.TrimDuration = 1000;
  const TJobRun run = RunJob(job, ScratchFolder("lossless-trim"));
  ASSERT_TRUE(run.Finished) << run.Error;
  EXPECT_NE(run.Notice.find("starts at the key frame at 1.000 s, before the chosen start at 1.500 s"),
            std::string::npos)
      << run.Notice;

  const std::vector<StoredPacket> in = StreamPackets(source, StreamIndexOf(source, "video"));
  const std::vector<std::string> out = PacketData(run.OutPath, "video");
  // 25 pictures a second: the key frame at 1 s is the 26th picture.
  size_t key = 0;
  while (key < in.size() && !(in[key].flags & AV_PKT_FLAG_KEY && in[key].pts > in[0].pts)) ++key;
  ASSERT_LT(key, in.size());
  ASSERT_GE(out.size(), 38u);  // every picture shown before 2.5 s
  EXPECT_LE(out.size(), 40u);  // and no more than the ones decoded before it
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[key + i].data) << "picture " << i;

  const MediaInfo::Stream video = StreamOfType(run.OutPath, "video");
  const MediaInfo::Stream audio = StreamOfType(run.OutPath, "audio");
  EXPECT_NEAR(video.startTime, 0.0, 0.001);
  EXPECT_NEAR(audio.startTime, 0.0, 0.03);
  EXPECT_NEAR(audio.duration, 1.5, 0.06);
  // The pictures that those shown before the end refer to come along:
  // with B-pictures, up to two of them past the last one due (shown until
  // 2.52 s), 40 ms each.
  EXPECT_GE(Inspect(run.OutPath).duration, 1.46);
  EXPECT_LE(Inspect(run.OutPath).duration, 1.52 + 2 * 0.04 + 0.001);
}

}  // namespace
}  // namespace pivora::test
