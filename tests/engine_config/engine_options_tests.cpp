// The option vocabulary: defaults, dispatch, value kinds and the generic
// library-option path.
#include "engine_test_support.h"

#include "Engine/FFUtils.h"

#include <set>

namespace pivora::test {
namespace {

// The value record's member initialisers are the defaults: a new engine
// starts from a fresh record, and a reset gives one back.
TEST(EngineDefaults, FreshEngineHoldsAFreshValueRecord) {
  // Equality with a default-constructed record shows the constructor leaves every value at its
  // initialiser.
  TCustomFFmpeg e;  // no libraries needed
  EXPECT_TRUE(e.OptionValues() == TEngineOptionValues{});
}

// PrepareEngine returns every changed value to its default, including map counts, durations and
// hook ranges. It leaves the generic option set allocated.
TEST(EngineDefaults, PrepareEngineResetsChangedValues) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("ar", "22050");
  e.SetOption("vol", "100");
  e.SetOption("map", "0:1");
  e.SetOption("t", "5");
  e.SetOption("metadata", "title=Turned");
  e.SetHookRanges({{0, 1000000}});
  // This confirms the record really differs before the reset, so the equality after PrepareEngine
  // proves the reset happened.
  ASSERT_FALSE(e.OptionValues() == TEngineOptionValues{});
  e.PrepareEngine();
  const TEngineOptionValues fresh;
  EXPECT_EQ(e.OptionValues().FAudioSampleRate, fresh.FAudioSampleRate);
  EXPECT_EQ(e.OptionValues().FAudioVolume, fresh.FAudioVolume);
  EXPECT_EQ(e.OptionValues().FStreamMapCount, 0);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, fresh.FTotalDurationMs);
  // The field checks above give readable failures, and this whole-record comparison catches any
  // field they skip.
  EXPECT_TRUE(e.OptionValues() == fresh);
  // Allocated reports whether the generic option contexts exist. The reset must not free them.
  EXPECT_TRUE(e.OptionSet().Allocated());
}

// A reset forgets the values and the generic options set so far, but keeps
// what lives beside the values: the generic option contexts, the log sink
// and the files' slots.
TEST(EngineDefaults, ResetKeepsWhatIsNotAValue) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("ar", "22050");
  // "g" is not in the engine's own vocabulary, so it goes to the generic option set and its name
  // is recorded.
  ASSERT_TRUE(e.SetDefaultOption("g", "30"));
  ASSERT_FALSE(e.OptionSet().OptionNames.empty());
  e.ResetOptions();
  EXPECT_TRUE(e.OptionValues() == TEngineOptionValues{});
  EXPECT_TRUE(e.OptionSet().OptionNames.empty());
  EXPECT_TRUE(e.OptionSet().Allocated());
  // The log sink installed by the test harness survives the reset.
  EXPECT_TRUE(bool(e.OnLog()));
  EXPECT_EQ(e.InputFileCount(), 0);
  EXPECT_EQ(e.OutputFileCount(), 0);
}

// The list is in the order SetOption dispatches. Spot checks at fixed indices catch reordering,
// and the set check catches duplicate names.
TEST(EngineOptions, VocabularyHas103NamesInDispatchOrder) {
  const auto names = EngineOptionNames();
  ASSERT_EQ(names.size(), 103u);
  EXPECT_EQ(names[0], "L");
  EXPECT_EQ(names[4], "f");
  EXPECT_EQ(names[25], "threads");
  EXPECT_EQ(names[36], "b");
  EXPECT_EQ(names[67], "vfilters");
  EXPECT_EQ(names[82], "acodec");
  EXPECT_EQ(names[99], "sbsf");
  EXPECT_EQ(names[102], "spre");
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
}

// Flags are true for every value but "0"; set-options ignore the value.
TEST(EngineOptions, FlagAndSetSemantics) {
  // Each case pairs an option and value with a pointer to the bool field it should set, so one
  // loop checks every flag.
  struct Case {
    const char* name;
    const char* value;
    bool TEngineOptionValues::*field;
    bool expected;
  };
  // "copyts" and "xerror" stay true even with "0", because they ignore the value. "shortest" is a
  // real flag: only the exact string "0" clears it, while "false" and "" set it.
  const Case cases[] = {
      {"copyts", "0", &TEngineOptionValues::FCopyTimestamps, true},
      {"xerror", "0", &TEngineOptionValues::FStopOnError, true},
      {"shortest", "0", &TEngineOptionValues::FShortest, false},
      {"shortest", "false", &TEngineOptionValues::FShortest, true},
      {"shortest", "", &TEngineOptionValues::FShortest, true},
      {"vn", "1", &TEngineOptionValues::FVideoDisable, true},
      {"an", "0", &TEngineOptionValues::FAudioDisable, false},
      {"sn", "yes", &TEngineOptionValues::FSubtitleDisable, true},
      {"re", "1", &TEngineOptionValues::FNativeRateInput, true},
      {"intra", "1", &TEngineOptionValues::FIntraOnly, true},
      {"sameq", "1", &TEngineOptionValues::FSameQuality, true},
      {"psnr", "1", &TEngineOptionValues::FDoPsnr, true},
      {"force_fps", "1", &TEngineOptionValues::FForceFps, true},
      {"isync", "1", &TEngineOptionValues::FInputSync, true},
      {"dump", "1", &TEngineOptionValues::FPacketDump, true},
      {"hex", "1", &TEngineOptionValues::FHexDump, true},
  };
  // A fresh engine per case keeps one case's flag from leaking into the next.
  for (const Case& c : cases) {
    TCustomFFmpeg e;
    e.SetOption(c.name, c.value);
    EXPECT_EQ(e.OptionValues().*c.field, c.expected) << c.name << " " << c.value;
  }
}

TEST(EngineOptions, NumericValuesAndConversionErrors) {
  TCustomFFmpeg e;
  e.SetOption("vframes", "100");
  e.SetOption("aframes", "$10");  // hexadecimal
  e.SetOption("dframes", "7");
  // Ten billion exceeds the 32-bit range, so fs must be parsed and stored as a 64-bit integer.
  e.SetOption("fs", "10000000000");
  e.SetOption("muxdelay", "1.5");
  e.SetOption("vsync", "2");
  e.SetOption("top", "1");
  EXPECT_EQ(e.OptionValues().FMaxFrames[0], 100);
  // "$10" read as hexadecimal is 1×16 + 0 = 16.
  EXPECT_EQ(e.OptionValues().FMaxFrames[1], 16);
  EXPECT_EQ(e.OptionValues().FMaxFrames[2], 7);
  EXPECT_EQ(e.OptionValues().FFileSizeLimit, 10000000000LL);
  EXPECT_FLOAT_EQ(e.OptionValues().FMuxMaxDelay, 1.5f);
  EXPECT_EQ(e.OptionValues().FVideoSyncMode, 2);
  EXPECT_EQ(e.OptionValues().FTopFieldFirst, 1);

  // A failed conversion throws EConvertError quoting the offending text, and the earlier value of
  // 100 is kept.
  try {
    e.SetOption("vframes", "abc");
    FAIL() << "no conversion error";
  } catch (const EConvertError& x) {
    EXPECT_STREQ(x.what(), "'abc' is not a valid integer value");
  }
  EXPECT_EQ(e.OptionValues().FMaxFrames[0], 100);
  EXPECT_THROW(e.SetOption("muxdelay", "fast"), EConvertError);
  // Trailing characters are rejected rather than partly parsed. 99999999999 exceeds the integer
  // range of vframes, and an empty fs has nothing to convert.
  EXPECT_THROW(e.SetOption("vframes", "12abc"), EConvertError);
  EXPECT_THROW(e.SetOption("vframes", "99999999999"), EConvertError);
  EXPECT_THROW(e.SetOption("fs", ""), EConvertError);
}

TEST(EngineOptions, ThreadsIsUnimplementedAndIgnoredOptionsLog) {
  TEngineUnderTest t;
  try {
    t.Engine.SetOption("threads", "4");
    FAIL();
  } catch (const FFmpegException& x) {
    EXPECT_EQ(x.Message(), "TODO: option - threads");
  }
  t.Engine.SetOption("benchmark", "");
  t.Engine.SetOption("vpre", "x");
  ASSERT_EQ(t.LogLines.size(), 2u);
  // Each log entry pairs a level with its text; this one is level 1.
  EXPECT_EQ(t.LogLines[0], std::make_pair(1, std::string("Do nothing: option - benchmark")));
  EXPECT_EQ(t.LogLines[1].second, "Do nothing: option - vpre");

  // Without a log sink, the ignored options still return without throwing.
  TCustomFFmpeg quiet;  // no sink: nothing happens
  EXPECT_NO_THROW(quiet.SetOption("benchmark", ""));
}

// Lookup is exact. "VCODEC" misses the engine vocabulary and falls to the generic path, which
// knows no such name and records nothing.
TEST(EngineOptions, NamesAreCaseSensitive) {
  TEngineUnderTest t;
  t.Engine.SetOption("VCODEC", "mpeg4");  // generic path; no library knows it
  EXPECT_TRUE(t.Engine.OptionValues().FVideoCodecName.empty());
  EXPECT_TRUE(t.Engine.OptionSet().OptionNames.empty());
  t.Engine.SetOption("vcodec", "mpeg4");
  EXPECT_EQ(t.Engine.OptionValues().FVideoCodecName, "mpeg4");
}

// Out-of-range values are dropped without an exception, and each field keeps its previous or
// default value. These include a zero rate, a negative channel count, an empty filter chain and
// non-positive setter arguments.
TEST(EngineOptions, RejectedValuesChangeNothing) {
  TCustomFFmpeg e;
  e.SetOption("ar", "0");
  e.SetOption("ac", "-1");
  EXPECT_EQ(e.OptionValues().FAudioSampleRate, 44100);
  EXPECT_EQ(e.OptionValues().FAudioChannels, 2);
  e.SetOption("vfilters", "hflip");
  e.SetOption("vfilters", "");
  EXPECT_EQ(e.OptionValues().FVideoFilters, "hflip");
  e.SetAudioVolume(-1);
  e.SetProgramId(-1);
  e.SetMuxPreload(0);
  e.SetMuxMaxDelay(-1);
  e.SetStartTime(0);
  e.SetRecordingTime(0);
  e.SetRecordingTimeMs(-5);
  // These are the defaults the rejected setters leave in place: volume 256, program id 0, preload
  // 0.5, max delay 0.7, start 0, recording time INT64_MAX and total duration -1.
  EXPECT_EQ(e.OptionValues().FAudioVolume, 256);
  EXPECT_EQ(e.OptionValues().FProgramId, 0);
  EXPECT_FLOAT_EQ(e.OptionValues().FMuxPreload, 0.5f);
  EXPECT_FLOAT_EQ(e.OptionValues().FMuxMaxDelay, 0.7f);
  EXPECT_EQ(e.OptionValues().FStartTime, 0);
  EXPECT_EQ(e.OptionValues().FRecordingTime, INT64_MAX);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, -1);
}

// FRecordingTime is in microseconds, and FTotalDurationMs mirrors it in whole milliseconds,
// truncating: 2500999 µs gives 2500 ms.
TEST(EngineOptions, RecordingTimeSettersReportMilliseconds) {
  TCustomFFmpeg e;
  e.SetRecordingTimeMs(5000);
  EXPECT_EQ(e.OptionValues().FRecordingTime, 5000000);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, 5000);
  e.SetRecordingTime(2500999);
  EXPECT_EQ(e.OptionValues().FRecordingTime, 2500999);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, 2500);
}

// The generic path keeps one set of codec defaults per media type (index 0 video, index 1 audio)
// plus format defaults. A "v" or "a" prefix picks the type and is dropped from the stored name.
TEST(GenericOptions, PrefixRuleAndPerTypeDefaults) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // Separate per-type defaults: video and audio keep their own bit rates.
  EXPECT_EQ(CodecDefaultInt(e, 0, "b"), 200000);
  EXPECT_EQ(CodecDefaultInt(e, 1, "b"), 128000);

  EXPECT_TRUE(e.SetDefaultOption("vb", "1000"));
  EXPECT_EQ(CodecDefaultInt(e, 0, "b"), 1000);
  EXPECT_EQ(CodecDefaultInt(e, 1, "b"), 128000);
  // "vb" is recorded under the bare name "b".
  EXPECT_EQ(e.OptionSet().OptionNames.back(), "b");

  EXPECT_TRUE(e.SetDefaultOptionInt("ab", 96000));
  EXPECT_EQ(CodecDefaultInt(e, 1, "b"), 96000);
  EXPECT_EQ(CodecDefaultInt(e, 0, "b"), 1000);

  EXPECT_TRUE(e.SetDefaultOption("g", "12"));
  EXPECT_EQ(CodecDefaultInt(e, 0, "g"), 12);
  // packetsize is not a codec option, so it lands in the format defaults.
  EXPECT_TRUE(e.SetDefaultOption("packetsize", "2324"));  // format option
  EXPECT_EQ(e.OptionSet().FormatDefaults->packet_size, 2324u);
}

// SetDefaultOption returns false and records nothing for an unknown name, a blank name, a blank
// value or a value the library cannot parse. SetOption passes the unknown name on without
// throwing.
TEST(GenericOptions, UnknownEmptyAndBadValues) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  EXPECT_FALSE(e.SetDefaultOption("no_such_option", "1"));
  EXPECT_FALSE(e.SetDefaultOption("  ", "1"));
  EXPECT_FALSE(e.SetDefaultOption("g", " "));
  EXPECT_FALSE(e.SetDefaultOption("g", "twelve"));  // reported through the library log
  EXPECT_TRUE(e.OptionSet().OptionNames.empty());
  EXPECT_NO_THROW(e.SetOption("no_such_option", "1"));
}

// A low bit rate logs a warning about bits versus kilobits yet is still applied. 128 warns and
// 128000 does not, and "ab" 64 leaves the audio "b" at 64.
TEST(GenericOptions, BitRateWarningForKilobitValues) {
  TEngineUnderTest t;
  const std::string warning =
      "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
  t.Engine.SetOption("b", "128000");
  EXPECT_FALSE(t.Logged(warning));
  t.Engine.SetOption("b", "128");
  EXPECT_TRUE(t.Logged(warning));
  t.LogLines.clear();
  t.Engine.SetOption("ab", "64");
  EXPECT_TRUE(t.Logged(warning));
  EXPECT_EQ(CodecDefaultInt(t.Engine, 1, "b"), 64);
}

// Setting the library's "debug" option also raises the engine's verbosity to 2. The test then sets
// it back to 0.
TEST(GenericOptions, DebugOptionRaisesVerbosity) {
  TEngineUnderTest t;
  EXPECT_TRUE(t.Engine.SetDefaultOption("debug", "mb_type"));
  EXPECT_EQ(t.Engine.OptionValues().FVerbose, 2);
  t.Engine.SetVerbose(0);
}

// ApplyOptions copies onto the target only those options whose flags match the given mask. Codec
// defaults slot 0 is the video set.
TEST(GenericOptions, ApplyOptionsCopiesOnlyMatchingFlags) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetDefaultOption("g", "33");
  e.SetDefaultOption("ab", "64000");
  // The target starts with the library defaults for a context that has no codec, so a gop_size of
  // 33 can only come from the copy.
  AVCodecContextPtr target(ff::avcodec_alloc_context3(nullptr));
  e.ApplyOptions(target.get(), e.OptionSet().CodecDefaults[0].get(),
                 AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  EXPECT_EQ(target->gop_size, 33);
  // "ab" is an audio option: not copied onto a video target.
  EXPECT_NE(target->bit_rate, 64000);
}

}  // namespace
}  // namespace pivora::test
