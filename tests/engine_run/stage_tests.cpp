// Runs split into a decode stage and an output stage: the same packets as
// the single-stage run, and the same end for failures (pausing and stopping
// a split run: run_control_tests.cpp).
#include "EngineJob.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace pivora;
using namespace pivora::test;

namespace {

class SplitRun : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

FixtureSpec Clip(const char* kind, double seconds, int width = 160, int height = 120) {
  FixtureSpec s;
  s.kind = kind;
  s.width = width;
  s.height = height;
  s.seconds = seconds;
  if (s.kind == "mkv") {
    s.sampleRate = 48000;
    s.channels = 6;
  }
  return s;
}

// The clip flagged to be shown turned a quarter clockwise.
FixtureSpec Flagged(FixtureSpec s) {
  s.displayMatrix = DisplayMatrix(1, false);
  return s;
}

// A copy of the clip with bits flipped at the given offsets (offset, mask),
// as the fuzzing script damages its inputs.
std::string Damaged(const FixtureSpec& clip, const std::string& name,
                    const std::vector<std::pair<size_t, uint8_t>>& flips) {
  std::ifstream in(Fixture(clip), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  for (const auto& [offset, mask] : flips) {
    EXPECT_LT(offset, data.size());
    if (offset < data.size()) data[offset] = char(data[offset] ^ mask);
  }
  const std::string path = OutputPath(name + "_input.mkv");
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

struct TStagedRun {
  bool Finished = false, Failed = false, Staged = false;
  std::string Error;
  int Terminations = 0;
  std::vector<std::string> Log;
  std::vector<std::vector<StoredPacket>> Streams;  // per output stream
};

TStagedRun Convert(const std::string& input, const std::string& name, const TJobSettings& s, bool split) {
  const std::string out = OutputPath(name + (split ? "_split.mp4" : "_single.mp4"));
  TJobEvents ev;
  auto e = ConfigureJob(input, out, s, ev);
  e->SetPipelined(split);
  // Whether a decode stage was running beside the reports.
  bool staged = false;
  auto report = e->OnProgress();
  e->SetProgressInterval(0);
  e->SetOnProgress(
      [&](TCustomFFmpeg* sender, int frame, int fps, int ms, float q, float rate, int64_t size, int total) {
        staged = staged || TEngineAccess::Control(*sender).StageThread.load() != std::thread::id();
        report(sender, frame, fps, ms, q, rate, size, total);
      });
  e->StartConversion(false);
  TStagedRun r;
  r.Staged = staged;
  r.Finished = e->RunResult().Finished;
  r.Failed = e->RunResult().HasError;
  r.Error = e->RunResult().ErrorMessage;
  r.Terminations = ev.Terminations;
  r.Log = ev.Log;
  if (FileExists(out))
    for (size_t i = 0; i < Inspect(out).streams.size(); ++i) r.Streams.push_back(StreamPackets(out, int(i)));
  return r;
}

}  // namespace

// The packets of every stream are byte for byte those of the single-stage
// run: the output stage encodes the same frames in the same order with the
// input times the decode stage had at each of them.
TEST_F(SplitRun, WritesTheSamePacketsAsTheSingleStageRun) {
  struct Case {
    const char* name;
    FixtureSpec clip;
    TJobSettings settings;
    std::vector<std::pair<size_t, uint8_t>> flips;  // damage to the clip
  } cases[] = {
      {"quarter_turn", Clip("mp4", 2.0), {"rotate=90"}},
      {"no_chain", Clip("mp4", 2.0, 320, 240), {}},
      {"avi_mp3_flip", Clip("avi", 2.0), {"hflip"}},
      {"six_channels_48k", Clip("mkv", 2.0), {"rotate=270"}},
      {"trim_inside", Clip("mp4", 6.0), {"rotate=90", 1500, 2000}},
      {"trim_to_the_end", Clip("mp4", 6.0), {"vflip", 4000, 5000}},
      {"frame_rate_control", Clip("mp4", 2.0), {"", 0, 0, {{"r", "30"}, {"vsync", "1"}}}},
      {"audio_sync", Clip("mkv", 2.0), {"", 0, 0, {{"async", "100"}}}},
      {"late_start", Clip("latestart", 3.0), {"rotate=180"}},
      {"decode_errors", Clip("corrupt", 6.0), {"hflip"}},
      {"display_turn_trimmed", Flagged(Clip("mp4", 3.0)), {"", 800, 1200}},
      // Ended by what was written: the output stage judges the limits at
      // the same packets as the single-stage read loop, and the sound stays
      // on the output stage.
      {"picture_limit", Clip("mp4", 3.0), {"rotate=90", 0, 0, {{"vframes", "20"}}}},
      {"sound_packet_limit", Clip("mkv", 3.0), {"hflip", 0, 0, {{"aframes", "40"}}}},
      {"size_limit", Clip("mp4", 6.0, 320, 240), {"rotate=270", 0, 0, {{"fs", "60000"}}}},
      // The sound copied: its packets are handed over as read.
      {"sound_copied", Clip("mp4", 3.0), {"rotate=90", 0, 0, {{"acodec", "copy"}}}},
      {"sound_copied_trimmed", Clip("mp4", 6.0), {"vflip", 1500, 2000, {{"acodec", "copy"}}}},
      // The other picture codecs, with their encoders' own threads.
      {"h264", Clip("mp4", 2.0), {"rotate=90", 0, 0, {}, 0, TVideoCodec::vcH264}},
      {"h265", Clip("mp4", 2.0), {"rotate=90", 0, 0, {}, 0, TVideoCodec::vcH265}},
      {"av1", Clip("mp4", 2.0), {"rotate=90", 0, 0, {}, 0, TVideoCodec::vcAV1}},
      // Sound packets damaged so that the audio decoder, while failing on
      // one, writes into the samples it returned before.
      {"damaged_sound", Clip("mkv", 1.0, 64, 48), {},
       {{4004, 64}, {24122, 4}, {26441, 8}, {30075, 128}, {33299, 16}, {34312, 16}, {42057, 16}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = c.flips.empty() ? Fixture(c.clip) : Damaged(c.clip, c.name, c.flips);
    const TStagedRun single = Convert(input, c.name, c.settings, false);
    const TStagedRun split = Convert(input, c.name, c.settings, true);
    ASSERT_FALSE(single.Failed) << single.Error;
    ASSERT_FALSE(split.Failed) << split.Error;
    EXPECT_TRUE(split.Finished);
    EXPECT_TRUE(split.Staged);
    EXPECT_FALSE(single.Staged);
    EXPECT_EQ(split.Terminations, 1);
    ASSERT_EQ(split.Streams.size(), 2u);
    ASSERT_EQ(single.Streams.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_FALSE(single.Streams[i].empty()) << "stream " << i;
      EXPECT_EQ(split.Streams[i].size(), single.Streams[i].size()) << "stream " << i;
      EXPECT_TRUE(split.Streams[i] == single.Streams[i]) << "stream " << i;
    }
    // Decode errors are still reported, in the same words and order.
    EXPECT_EQ(split.Log, single.Log);
  }
}

// Both passes of a two-pass encode: the first writes the same statistics
// log, the second the same packets from it.
TEST_F(SplitRun, TwoPassRunsWriteTheSameLogAndPackets) {
  const std::string input = Fixture(Clip("mp4", 3.0, 320, 240));
  auto passOne = [&](bool split) {
    const std::string base = OutputPath(split ? "split_pass" : "single_pass");
    const TStagedRun r = Convert(input, "pass1", {"rotate=90", 0, 0, {{"pass", "1"}, {"passlogfile", base}}}, split);
    EXPECT_FALSE(r.Failed) << r.Error;
    EXPECT_EQ(r.Staged, split);
    std::ifstream in(base + "-0.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string singleLog = passOne(false);
  ASSERT_FALSE(singleLog.empty());
  EXPECT_EQ(passOne(true), singleLog);

  const TJobSettings two{"rotate=90", 0, 0, {{"pass", "2"}, {"passlogfile", OutputPath("single_pass")}}};
  const TStagedRun single = Convert(input, "pass2", two, false);
  const TStagedRun split = Convert(input, "pass2", two, true);
  ASSERT_FALSE(single.Failed) << single.Error;
  ASSERT_FALSE(split.Failed) << split.Error;
  EXPECT_TRUE(split.Staged);
  ASSERT_EQ(split.Streams.size(), 2u);
  EXPECT_TRUE(split.Streams == single.Streams);
}

// A failure in either stage ends the run with the single-stage run's
// message, once, and leaves no file: a decode error with "xerror" in the
// decode stage, a statistics file that cannot be made at the first encoded
// picture in the output stage (the decode stage is then reading ahead).
TEST_F(SplitRun, AFailingStageEndsTheRunLikeTheSingleStageRun) {
  TJobSettings xerror{"rotate=90", 0, 0, {{"xerror", "1"}}};
  TJobSettings stats{"rotate=90", 0, 0, {{"vstats_file", "/nonexistent-folder/stats.log"}}};
  const std::string corrupt = Fixture(Clip("corrupt", 6.0));
  const std::string plain = Fixture(Clip("mp4", 6.0, 320, 240));
  for (const bool outputFails : {false, true}) {
    SCOPED_TRACE(outputFails ? "output stage" : "decode stage");
    const std::string& input = outputFails ? plain : corrupt;
    const TJobSettings& s = outputFails ? stats : xerror;
    const TStagedRun single = Convert(input, "failing", s, false);
    const TStagedRun split = Convert(input, "failing", s, true);
    EXPECT_TRUE(single.Failed);
    EXPECT_TRUE(split.Failed);
    EXPECT_EQ(split.Error.rfind(outputFails ? "fopen fail: " : "Error while decoding stream #0.", 0), 0u)
        << split.Error;
    EXPECT_EQ(split.Error, single.Error);
    EXPECT_EQ(split.Terminations, 1);
    EXPECT_FALSE(split.Finished);
    EXPECT_TRUE(split.Streams.empty()) << "a failed run leaves no file";
  }
}
