// The option records: defaults, the text routines and the order in which a
// record becomes engine calls (checked against a recording stand-in).
#include "Converter/ConverterOptions.h"
#include "Converter/OptionRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace pivora {
namespace {

// Records every engine call the translation makes, as "Name(args)".
struct TRecordingEngine {
  // Each entry is one engine call written as its name and arguments; the tests compare whole
  // sequences, so the order of entries is what is being checked.
  std::vector<std::string> Calls;
  void Add(const std::string& s) { Calls.push_back(s); }
  // Booleans are recorded as "1" or "0", which is why expected strings read like "an(0)" or
  // "copyts(1)".
  static std::string B(bool v) { return v ? "1" : "0"; }

  void SetOption(const std::string& n, const std::string& v) { Add("SetOption(" + n + "," + v + ")"); }
  void SetInputFormat(const std::string& v) { Add("SetInputFormat(" + v + ")"); }
  void SetOutputFormat(const std::string& v) { Add("SetOutputFormat(" + v + ")"); }
  void SetStartTime(int64_t v) { Add("SetStartTime(" + std::to_string(v) + ")"); }
  void SetProgramId(int v) { Add("SetProgramId(" + std::to_string(v) + ")"); }
  void SetIgnoreDisplayRotation(bool v) { Add("SetIgnoreDisplayRotation(" + B(v) + ")"); }
  void ApplyTargetPreset(const std::string& t, const std::string& n, const std::string& d) {
    Add("ApplyTargetPreset(" + t + "," + n + "," + d + ")");
  }
  // Always reports success, so the translation under test never meets a refused default option.
  bool SetDefaultOptionInt(const std::string& n, int v) {
    Add("SetDefaultOptionInt(" + n + "," + std::to_string(v) + ")");
    return true;
  }
  // std::to_string prints a float with six decimals, so 0.5f is recorded as "0.500000".
  void SetMuxMaxDelay(float v) { Add("SetMuxMaxDelay(" + std::to_string(v) + ")"); }
  void SetMuxPreload(float v) { Add("SetMuxPreload(" + std::to_string(v) + ")"); }
  // From here on the setters record under short option-style names ("acodec", "an", "vol" and so
  // on), and the expected lists use those names rather than the method names.
  void SetAudioCodec(const std::string& v) { Add("acodec(" + v + ")"); }
  void SetAudioDisable(bool v) { Add("an(" + B(v) + ")"); }
  void SetAudioVolume(int v) { Add("vol(" + std::to_string(v) + ")"); }
  void SetAudioChannels(int v) { Add("ac(" + std::to_string(v) + ")"); }
  void SetAudioSampleRate(int v) { Add("ar(" + std::to_string(v) + ")"); }
  void SetAudioLanguage(const std::string& v) { Add("alang(" + v + ")"); }
  void SetAudioSyncMode(int v) { Add("async(" + std::to_string(v) + ")"); }
  void SetAudioTag(const std::string& v) { Add("atag(" + v + ")"); }
  void SetVideoCodec(const std::string& v) { Add("vcodec(" + v + ")"); }
  void SetVideoDisable(bool v) { Add("vn(" + B(v) + ")"); }
  void SetFrameRate(const std::string& v) { Add("r(" + v + ")"); }
  void SetFrameSize(const std::string& v) { Add("s(" + v + ")"); }
  void SetAspect(const std::string& v) { Add("aspect(" + v + ")"); }
  void SetCropTop(int v) { Add("croptop(" + std::to_string(v) + ")"); }
  void SetCropBottom(int v) { Add("cropbottom(" + std::to_string(v) + ")"); }
  void SetCropLeft(int v) { Add("cropleft(" + std::to_string(v) + ")"); }
  void SetCropRight(int v) { Add("cropright(" + std::to_string(v) + ")"); }
  void SetPadTop(int v) { Add("padtop(" + std::to_string(v) + ")"); }
  void SetPadBottom(int v) { Add("padbottom(" + std::to_string(v) + ")"); }
  void SetPadLeft(int v) { Add("padleft(" + std::to_string(v) + ")"); }
  void SetPadRight(int v) { Add("padright(" + std::to_string(v) + ")"); }
  void SetPadColor(int v) { Add("padcolor(" + std::to_string(v) + ")"); }
  void SetVideoSyncMode(int v) { Add("vsync(" + std::to_string(v) + ")"); }
  void SetVideoTag(const std::string& v) { Add("vtag(" + v + ")"); }
  void SetVideoFilters(const std::string& v) { Add("vfilters(" + v + ")"); }
  void SetPixelFormat(const std::string& v) { Add("pix_fmt(" + v + ")"); }
  // Only the second coefficient of the matrix is recorded, which is enough to tell calls apart.
  void SetVideoDisplayMatrix(const std::array<int32_t, 9>& m) { Add("displaymatrix(" + std::to_string(m[1]) + ")"); }
  void SetVideoEncoderOption(const std::string& n, const std::string& v) { Add("encoder(" + n + "=" + v + ")"); }
  void SetMuxerOption(const std::string& n, const std::string& v) { Add("muxer(" + n + "=" + v + ")"); }
  void SetSubtitleDisable(bool v) { Add("sn(" + B(v) + ")"); }
  void SetSubtitleLanguage(const std::string& v) { Add("slang(" + v + ")"); }
  void SetCopyTimestamps(bool v) { Add("copyts(" + B(v) + ")"); }
  void SetRecordingTimeMs(int v) { Add("SetRecordingTimeMs(" + std::to_string(v) + ")"); }
  void SetRecordingTime(int64_t v) { Add("SetRecordingTime(" + std::to_string(v) + ")"); }
  void SetRecordTimestamp(int64_t v) { Add("timestamp(" + std::to_string(v) + ")"); }
  void AddMetadata(const std::string& k, const std::string& v) { Add("metadata(" + k + "=" + v + ")"); }
};

// Runs the whole output translation against a fresh recorder and returns the calls in the order
// they were made.
std::vector<std::string> OutputCalls(const TOutputOptions& o) {
  TRecordingEngine e;
  ApplyOutputOptions(e, o);
  return e.Calls;
}

// The fields are set to non-default values before each Init call, so the checks prove Init
// overwrites every field rather than filling only empty ones (StartTime 5 becomes -1, Year 2000
// becomes -1, VideoCodec "x" becomes empty).
TEST(OptionRecords, DefaultsMatchTheRecordTables) {
  TInputOptions in;
  in.StartTime = 5;
  InitInputOptions(in);
  EXPECT_EQ(in.StartTime, -1);
  EXPECT_EQ(in.StartTimeUs, -1);
  EXPECT_EQ(in.ProgramId, -1);
  EXPECT_TRUE(in.FileName.empty() && in.FileFormat.empty() && in.ExtraOptions.empty());

  TOutputOptions out;
  out.Metadata.Year = 2000;
  out.VideoCodec = "x";
  InitOutputOptions(out);
  EXPECT_EQ(out.Metadata.Year, -1);
  EXPECT_EQ(out.Metadata.Timestamp, -1.0);
  EXPECT_TRUE(out.VideoCodec.empty());
  EXPECT_EQ(out.MuxDelay, -1.0f);
  EXPECT_EQ(out.AudioSyncMode, 0);
  EXPECT_EQ(out.VideoSyncMode, -1);
  EXPECT_EQ(out.PadColor, 0);
  EXPECT_EQ(out.TargetType, 0);
  EXPECT_EQ(out.TVNorm, 0);
  EXPECT_EQ(out.FallbackNorm, 1);
  EXPECT_EQ(out.CropTop, -1);
  EXPECT_EQ(out.PadRight, -1);
  EXPECT_FALSE(out.DisableAudio || out.DisableVideo || out.DisableSubtitles || out.Join);
}

// A default record yields only the rows applied whatever their value; every other row is skipped.
// vsync(-1) shows that the default video sync mode still reaches the engine.
TEST(OptionRecords, DefaultOutputAppliesOnlyTheAlwaysRows) {
  const std::vector<std::string> expected = {
      "an(0)", "alang()", "async(0)", "vn(0)", "padcolor(0)", "vsync(-1)",
      "sn(0)", "slang()", "copyts(0)"};
  EXPECT_EQ(OutputCalls(TOutputOptions{}), expected);
}

// The preset comes first, then the extra options, then the fields in table order. The extra text
// is trimmed per line, and "newaudio" is left out because stream-selection keys are not applied in
// this pass.
TEST(OptionRecords, OutputFieldsFollowPresetAndExtraOptionsInTableOrder) {
  TOutputOptions o;
  o.TargetType = 2;
  o.TVNorm = 1;
  o.ExtraOptions = "  vcodec=mpeg2video\r\nnewaudio\r\nb=5  ";
  o.FileFormat = "mp4";
  o.PacketSize = 2324;
  o.MuxRate = 9;
  o.MuxDelay = 0.5f;
  o.MuxPreload = 0.25f;
  o.AudioCodec = "libfaac";
  // A volume of 0 still produces vol(0), and CropTop 0 produces croptop(0); the crop and pad sides
  // left at their defaults produce no call.
  o.AudioVolume = 0;
  o.AudioChannels = 2;
  o.AudioSampleRate = 44100;
  o.AudioBitrate = 128000;
  o.AudioBitrateTolerance = 7;
  o.AudioLanguage = "eng";
  o.AudioTag = "mp4a";
  o.VideoCodec = "mpeg4";
  o.FrameRate = "25";
  o.FrameSize = "320x240";
  o.AspectRatio = "4:3";
  o.CropTop = 0;
  o.CropRight = 2;
  o.PadLeft = 4;
  o.PadColor = 255;
  o.GopSize = 12;
  o.VideoBitrate = 1300000;
  o.MaxRate = 1;
  o.MinRate = 2;
  o.BitrateTolerance = 3;
  o.BufferSize = 4;
  o.VideoSyncMode = 1;
  o.VideoTag = "XVID";
  o.VideoFilters = "hflip";
  o.PixelFormat = "yuv420p";
  // Newline-separated encoder options become one encoder call each, in text order.
  o.VideoEncoderOptions = "crf=23\npreset=medium";
  o.MuxerOptions = "movflags=+faststart";
  o.DisableSubtitles = true;
  o.CopyTimestamps = true;
  // StartTime is in milliseconds and is scaled by 1000 (1500 becomes 1500000); StartTimeUs is
  // passed through. Both calls are made, the millisecond one first. RecordingTime goes unscaled to
  // SetRecordingTimeMs.
  o.StartTime = 1500;
  o.StartTimeUs = 2000000;
  o.RecordingTime = 5000;
  o.RecordingTimeUs = 6000000;
  // The metadata rows come last, after the time calls, each as key=value in the order year, track,
  // title, genre.
  o.Metadata.Year = 2024;
  o.Metadata.Track = 3;
  o.Metadata.Title = "T";
  o.Metadata.Genre = "G";
  const std::vector<std::string> expected = {
      "ApplyTargetPreset(svcd,pal,pal)",
      "SetOption(vcodec,mpeg2video)",
      "SetOption(b,5)",
      "SetOutputFormat(mp4)",
      "SetDefaultOptionInt(packetsize,2324)",
      "SetDefaultOptionInt(muxrate,9)",
      "SetMuxMaxDelay(0.500000)",
      "SetMuxPreload(0.250000)",
      "acodec(libfaac)", "an(0)", "vol(0)", "ac(2)", "ar(44100)",
      "SetDefaultOptionInt(ab,128000)", "SetDefaultOptionInt(abt,7)",
      "alang(eng)", "async(0)", "atag(mp4a)",
      "vcodec(mpeg4)", "vn(0)", "r(25)", "s(320x240)", "aspect(4:3)",
      "croptop(0)", "cropright(2)", "padleft(4)", "padcolor(255)",
      "SetDefaultOptionInt(g,12)", "SetDefaultOptionInt(vb,1300000)",
      "SetDefaultOptionInt(maxrate,1)", "SetDefaultOptionInt(minrate,2)",
      "SetDefaultOptionInt(bt,3)", "SetDefaultOptionInt(bufsize,4)",
      "vsync(1)", "vtag(XVID)", "vfilters(hflip)", "pix_fmt(yuv420p)",
      "encoder(crf=23)", "encoder(preset=medium)", "muxer(movflags=+faststart)",
      "sn(1)", "slang()", "copyts(1)",
      "SetStartTime(1500000)", "SetStartTime(2000000)",
      "SetRecordingTimeMs(5000)", "SetRecordingTime(6000000)",
      "metadata(year=2024)", "metadata(track=3)", "metadata(title=T)", "metadata(genre=G)"};
  EXPECT_EQ(OutputCalls(o), expected);
}

// Each case gives type, norm and fallback. Types 1, 2 and 3 name vcd, svcd and dvd. Norm 0 and the
// unknown norm 7 both give "auto", 1 gives pal and 2 gives ntsc. The third argument is pal for
// fallback 1 and ntsc for fallbacks 0 and 5.
TEST(OptionRecords, TargetPresetNames) {
  struct Case { int type, norm, fallback; const char* call; };
  const Case cases[] = {
      {1, 0, 1, "ApplyTargetPreset(vcd,auto,pal)"},
      {2, 1, 1, "ApplyTargetPreset(svcd,pal,pal)"},
      {3, 2, 0, "ApplyTargetPreset(dvd,ntsc,ntsc)"},
      {3, 7, 5, "ApplyTargetPreset(dvd,auto,ntsc)"},
  };
  for (const Case& c : cases) {
    TRecordingEngine e;
    TOutputOptions o;
    o.TargetType = c.type;
    o.TVNorm = c.norm;
    o.FallbackNorm = c.fallback;
    ApplyOutputTarget(e, o);
    // Applying a target makes exactly one call, with no other rows mixed in.
    ASSERT_EQ(e.Calls.size(), 1u);
    EXPECT_EQ(e.Calls[0], c.call);
  }
  // Types outside 1 to 3, including 0 and negatives, make no call at all.
  for (int none : {0, 4, -1}) {
    TRecordingEngine e;
    TOutputOptions o;
    o.TargetType = none;
    ApplyOutputTarget(e, o);
    EXPECT_TRUE(e.Calls.empty()) << none;
  }
}

// In the first run the empty format and a ProgramId of -1 are still passed on. StartTime 1500 ms
// becomes 1500000 µs, and the default StartTimeUs adds nothing.
TEST(OptionRecords, InputFieldsInOrder) {
  TInputOptions in;
  in.StartTime = 1500;
  TRecordingEngine e;
  ApplyInputFields(e, in);
  EXPECT_EQ(e.Calls, (std::vector<std::string>{"SetInputFormat()", "SetStartTime(1500000)",
                                                "SetProgramId(-1)", "SetIgnoreDisplayRotation(0)"}));
  // Once StartTimeUs is set, a second SetStartTime follows the millisecond one, so the microsecond
  // value is the one applied last.
  in.StartTimeUs = 250;
  in.FileFormat = "avi";
  in.ProgramId = 0;
  in.IgnoreDisplayRotation = true;
  // The recorder is cleared so the second expectation sees only the second run.
  e.Calls.clear();
  ApplyInputFields(e, in);
  EXPECT_EQ(e.Calls, (std::vector<std::string>{"SetInputFormat(avi)", "SetStartTime(1500000)",
                                                "SetStartTime(250)", "SetProgramId(0)",
                                                "SetIgnoreDisplayRotation(1)"}));
}

TEST(OptionRecords, ExtraOptionsSplitAndStreamSelection) {
  // Lines split on "\r\n", "\r" or "\n". Blank lines at the start and end are dropped, but the
  // blank line in the middle stays as an empty pair. Each line is trimmed and split at its first
  // '=', so "metadata=a=b" keeps "a=b" and "x= " gets an empty value. Text that is only whitespace
  // gives no pairs.
  const auto pairs = SplitExtraOptions("\r\n vn=1\r\n\r\nnewvideo\rmetadata=a=b\nx= \n");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"vn", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"newvideo", ""}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"metadata", "a=b"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"x", ""}));
  EXPECT_TRUE(SplitExtraOptions("  \r\n ").empty());

  TRecordingEngine normal, streams;
  const std::string text = "vn=1\nnewaudio\nNewVideo=2\nnewsubtitle=x";
  // With false only ordinary keys are applied; with true only the new* stream keys are applied.
  // The match is case-sensitive, so "NewVideo=2" counts as an ordinary option.
  ApplyExtraOptionText(normal, text, false);
  ApplyExtraOptionText(streams, text, true);
  EXPECT_EQ(normal.Calls, (std::vector<std::string>{"SetOption(vn,1)", "SetOption(NewVideo,2)"}));
  EXPECT_EQ(streams.Calls,
            (std::vector<std::string>{"SetOption(newaudio,)", "SetOption(newsubtitle,x)"}));
}

// Millisecond "start-end" pairs become microseconds, kept in text order without sorting.
TEST(OptionRecords, HookTimeRangesParsing) {
  using R = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(ParseHookTimeRanges(" 5000-6000, 1000-2000 "),
            (R{{5000000, 6000000}, {1000000, 2000000}}));
  EXPECT_EQ(ParseHookTimeRanges("-2000"), (R{{-1000, 2000000}}));  // empty start kept
  EXPECT_TRUE(ParseHookTimeRanges("3000").empty());                 // no end: dropped
  EXPECT_TRUE(ParseHookTimeRanges("3000-1000").empty());            // end before start
  EXPECT_TRUE(ParseHookTimeRanges("").empty());
  // Unparseable pairs are dropped, but "0-0" is kept because an equal end is allowed. "$10" is
  // read as hexadecimal 16, so "7-$10" becomes 7000 to 16000.
  EXPECT_EQ(ParseHookTimeRanges("x-y,0-0,  7-$10"), (R{{0, 0}, {7000, 16000}}));
}

TEST(OptionRecords, UnixSecondsUseTheStandardBiasOnly) {
  // The zone has to be followed by tzset before the conversion can see it.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // UTC+1, summer UTC+2
  tzset();
  // 2000-01-01 00:00 local standard time is 1999-12-31 23:00 UTC.
  EXPECT_EQ(DateTimeToUnixSeconds(36526.0), 946681200);
  // Summer dates use the same bias: daylight saving is not applied.
  EXPECT_EQ(DateTimeToUnixSeconds(36526.0 + 182.0), 946681200 + 182 * 86400);
  // In UTC, day 25569 is the Unix epoch, so 25569.5 is half a day, which is 43200 seconds.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(DateTimeToUnixSeconds(25569.5), 43200);
  // Converting the current date-time back must land within two seconds of the system clock.
  const int64_t now = DateTimeToUnixSeconds(NowAsDateTime());
  EXPECT_LE(std::llabs(now - int64_t(std::time(nullptr))), 2);
  // The TZ change is undone so later tests run in the process's normal zone.
  unsetenv("TZ");
  tzset();
}

TEST(OptionRecords, MetadataTimestamp) {
  // Returns the argument of the first "timestamp(" call, or "" when there is none. Offset 10 is
  // the length of that prefix, and size minus 11 also drops the closing parenthesis.
  auto stamp = [](double timestamp) {
    TRecordingEngine e;
    TOutputOptions o;
    o.Metadata.Timestamp = timestamp;
    ApplyOutputFields(e, o);
    const auto it = std::find_if(e.Calls.begin(), e.Calls.end(),
                                 [](const std::string& c) { return c.rfind("timestamp(", 0) == 0; });
    return it == e.Calls.end() ? std::string() : it->substr(10, it->size() - 11);
  };
  setenv("TZ", "UTC0", 1);
  tzset();
  // One day after the epoch day gives 86400 seconds.
  EXPECT_EQ(stamp(25569.0 + 1.0), "86400");
  EXPECT_EQ(stamp(-1.0), "");  // not set
  // "Now" is the clock's Unix time even while daylight saving is in force
  // (a zone with summer time all year round).
  for (const char* zone : {"UTC0", "XST0XDT-1,J1/0,J365/25"}) {
    setenv("TZ", zone, 1);
    tzset();
    // A timestamp of 0 means "now".
    const std::string now = stamp(0);
    ASSERT_FALSE(now.empty()) << zone;
    EXPECT_LE(std::llabs(std::stoll(now) - int64_t(std::time(nullptr))), 2) << zone;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace pivora
