// Option handlers: parsing, validation and computed values, with the
// messages the user sees.
#include "engine_test_support.h"

#include "Common/Assert.h"
#include "Common/Support.h"

#include <Fixtures.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace pivora::test {
namespace {

// Runs SetOption and returns the FFmpegException message ("" when none).
std::string Raised(TCustomFFmpeg& e, const std::string& name, const std::string& value) {
  // Turns a thrown FFmpegException into its message, so table cases can compare strings; success
  // returns "".
  try {
    e.SetOption(name, value);
  } catch (const FFmpegException& x) {
    return x.Message();
  }
  return "";
}

// The expected texts must match exactly, including the embedded newline.
const char* const VerticalText =
    "Vertical crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";
const char* const HorizontalText =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";

TEST(CropHandlers, ChecksAndShrinkTheCurrentSize) {
  RequireLibraries();  // the size is set through its option, which parses it
  struct Case {
    const char* name;
    const char* value;
    const char* error;
    int width, height;  // afterwards, from 640x480
  };
  // All cases start from 640x480. A valid crop shrinks the matching dimension. A crop equal to or
  // beyond the dimension (480 top, 500 bottom, 640 left) is refused. A negative crop is ignored
  // without error, and odd values are refused with a message naming the side. In every refused or
  // ignored case the size stays 640x480.
  const Case cases[] = {
      {"croptop", "8", "", 640, 472},
      {"cropbottom", "10", "", 640, 470},
      {"cropleft", "32", "", 608, 480},
      {"cropright", "0", "", 640, 480},
      {"croptop", "480", VerticalText, 640, 480},
      {"cropbottom", "500", VerticalText, 640, 480},
      {"cropleft", "640", HorizontalText, 640, 480},
      {"croptop", "-2", "", 640, 480},
      {"croptop", "3", "Top crop size must be a multiple of 2", 640, 480},
      {"cropbottom", "1", "Bottom crop size must be a multiple of 2", 640, 480},
      {"cropleft", "5", "Left crop size must be a multiple of 2", 640, 480},
      {"cropright", "7", "Right crop size must be a multiple of 2", 640, 480},
  };
  for (const Case& c : cases) {
    // A new engine per case keeps crops from piling up.
    TCustomFFmpeg e;
    e.SetFrameSize("640x480");
    EXPECT_EQ(Raised(e, c.name, c.value), c.error) << c.name << " " << c.value;
    EXPECT_EQ(e.OptionValues().FFrameWidth, c.width) << c.name << " " << c.value;
    EXPECT_EQ(e.OptionValues().FFrameHeight, c.height) << c.name << " " << c.value;
  }
  TCustomFFmpeg fresh;  // no size yet: even 0 is outside the picture
  // With a height of 0 even a zero crop is not inside the picture.
  EXPECT_EQ(Raised(fresh, "croptop", "0"), VerticalText);
}

// Even pads are stored. Odd pads are refused and the stored value is unchanged: FPadTop keeps 16
// after the refused 5. A negative pad is ignored without error.
TEST(PadHandlers, OddValuesAreRefusedNegativeIgnored) {
  TCustomFFmpeg e;
  EXPECT_EQ(Raised(e, "padtop", "16"), "");
  EXPECT_EQ(Raised(e, "padbottom", "3"), "Bottom pad size must be a multiple of 2");
  EXPECT_EQ(Raised(e, "padleft", "1"), "Left pad size must be a multiple of 2");
  EXPECT_EQ(Raised(e, "padright", "9"), "Right pad size must be a multiple of 2");
  EXPECT_EQ(Raised(e, "padtop", "5"), "Top pad size must be a multiple of 2");
  EXPECT_EQ(Raised(e, "padleft", "-4"), "");
  EXPECT_EQ(e.OptionValues().FPadTop, 16);
  EXPECT_EQ(e.OptionValues().FPadBottom, 0);
  EXPECT_EQ(e.OptionValues().FPadLeft, 0);
  EXPECT_EQ(e.OptionValues().FFrameHeight, 0);  // pads do not change the frame size
}

// The decimal value is read as RGB with red in the low byte and stored as Y, U, V: black gives
// 0,128,128, white gives 255,128,128 and pure red gives 76,85,255.
TEST(PadHandlers, PadColorToYuv) {
  struct Case {
    int rgb;
    std::array<int32_t, 3> yuv;
  };
  const Case cases[] = {
      {0, {0, 128, 128}},
      {0xFFFFFF, {255, 128, 128}},
      {0x0000FF, {76, 85, 255}},  // pure red (low byte)
  };
  for (const Case& c : cases) {
    TCustomFFmpeg e;
    e.SetOption("padcolor", std::to_string(c.rgb));
    EXPECT_EQ(e.OptionValues().FPadColor, c.yuv) << c.rgb;
  }
}

TEST(PictureHandlers, SizeRateAndAspect) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // The size accepts named abbreviations; "vga" gives 640 wide.
  e.SetOption("s", "vga");
  EXPECT_EQ(e.OptionValues().FFrameWidth, 640);
  EXPECT_EQ(Raised(e, "s", "641x480"), "Frame size must be a multiple of 2");
  // The odd width is stored before the error is raised, while an unparseable size leaves the
  // stored value alone.
  EXPECT_EQ(e.OptionValues().FFrameWidth, 641);  // the odd size stays stored
  EXPECT_EQ(Raised(e, "s", "big"), "Incorrect frame size");
  EXPECT_EQ(e.OptionValues().FFrameWidth, 641);

  // A fractional rate keeps numerator and denominator separately. A bad rate keeps the previous
  // value, and an empty one is skipped.
  e.SetOption("r", "30000/1001");
  EXPECT_EQ(e.OptionValues().FFrameRate.num, 30000);
  EXPECT_EQ(e.OptionValues().FFrameRate.den, 1001);
  EXPECT_EQ(Raised(e, "r", "fast"), "Incorrect frame rate");
  EXPECT_EQ(e.OptionValues().FFrameRate.num, 30000);
  e.SetOption("r", "");  // empty: nothing
  EXPECT_EQ(e.OptionValues().FFrameRate.num, 30000);

  struct Case {
    const char* value;
    float aspect;  // 0: refused
  } cases[] = {{"16:9", 16.0f / 9}, {"4:0", 0}, {"abc", 0}, {"-1", -1}, {"1.5", 1.5f}, {"x:3", 0}};
  for (const Case& c : cases) {
    e.SetAspect("7");
    const std::string raised = Raised(e, "aspect", c.value);
    if (c.aspect == 0) {
      EXPECT_EQ(raised, "Incorrect aspect ratio specification.") << c.value;
      EXPECT_EQ(e.OptionValues().FFrameAspect, 7) << c.value;
    } else {
      EXPECT_EQ(raised, "") << c.value;
      EXPECT_NEAR(e.OptionValues().FFrameAspect, c.aspect, 1e-4) << c.value;
    }
  }
}

TEST(PictureHandlers, PixelAndSampleFormats) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("pix_fmt", "yuv422p");
  EXPECT_EQ(e.OptionValues().FFramePixFmt, AV_PIX_FMT_YUV422P);
  e.SetOption("pix_fmt", "nonsense");
  // An unknown pixel format name stores -1.
  EXPECT_EQ(e.OptionValues().FFramePixFmt, -1);
  e.SetOption("sample_fmt", "s16");
  EXPECT_EQ(e.OptionValues().FAudioSampleFmt, AV_SAMPLE_FMT_S16);

  // "list" logs a header line at level 1 and then one line per known format, starting with
  // yuv420p. The sample-format list has one line per format plus the header, and it keeps the
  // stored format.
  e.SetOption("pix_fmt", "list");
  EXPECT_EQ(e.OptionValues().FFramePixFmt, -1);  // listing stores nothing
  const size_t pixLines = t.LogLines.size();
  EXPECT_GT(pixLines, 100u);  // header + every known format
  EXPECT_EQ(t.LogLines[0].first, 1);
  EXPECT_EQ(t.LogLines[1].second.rfind("yuv420p", 0), 0u) << t.LogLines[1].second;
  t.LogLines.clear();
  e.SetOption("sample_fmt", "list");
  EXPECT_EQ(t.LogLines.size(), size_t(1 + AV_SAMPLE_FMT_NB));
  EXPECT_EQ(e.OptionValues().FAudioSampleFmt, AV_SAMPLE_FMT_S16);
}

TEST(TimeHandlers, DurationsDatesAndErrors) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // Durations become microseconds: 62.5 s gives 62500000 µs, and FTotalDurationMs gives 62500. A
  // duration of 0 is skipped because only values above zero are taken.
  e.SetOption("t", "00:01:02.5");
  EXPECT_EQ(e.OptionValues().FRecordingTime, 62500000);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, 62500);
  e.SetOption("t", "0");  // not > 0: nothing
  EXPECT_EQ(e.OptionValues().FRecordingTime, 62500000);
  e.SetOption("ss", "10");
  EXPECT_EQ(e.OptionValues().FStartTime, 10000000);
  // The input offset may be negative.
  e.SetOption("itsoffset", "-1.5");
  EXPECT_EQ(e.OptionValues().FInputTsOffset, -1500000);
  // A date with a trailing Z is read as UTC and stored as Unix seconds.
  e.SetOption("timestamp", "2001-02-03 04:05:06Z");
  EXPECT_EQ(e.OptionValues().FRecordTimestamp, 981173106);
  EXPECT_EQ(Raised(e, "t", "12abc"), "Invalid duration specification for t: 12abc");
  EXPECT_EQ(Raised(e, "timestamp", "yesterday"), "Invalid date specification for timestamp: yesterday");
}

TEST(CodecHandlers, NamesCopyAndLookups) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // "copy" sets the stream-copy flag; a later codec name is stored but leaves the flag at 1.
  e.SetOption("vcodec", "copy");
  e.SetOption("vcodec", "mpeg4");  // a later name does not undo the copy
  EXPECT_EQ(e.OptionValues().FVideoStreamCopy, 1);
  EXPECT_EQ(e.OptionValues().FVideoCodecName, "mpeg4");
  e.SetOption("acodec", "");
  EXPECT_TRUE(e.OptionValues().FAudioCodecName.empty());

  struct Case {
    const char* name;
    AVMediaType type;
    bool encoder;
    const char* error;  // "" = found
  } cases[] = {
      {"libfaac", AVMEDIA_TYPE_AUDIO, true, ""},  // mapped to the native encoder
      {"libfaac", AVMEDIA_TYPE_AUDIO, false, "Unknown decoder 'libfaac'"},
      {"mpeg4", AVMEDIA_TYPE_AUDIO, true, "Invalid encoder type 'mpeg4'"},
      {"aac", AVMEDIA_TYPE_VIDEO, false, "Invalid decoder type 'aac'"},
      {"nothing", AVMEDIA_TYPE_VIDEO, true, "Unknown encoder 'nothing'"},
      {"", AVMEDIA_TYPE_VIDEO, true, ""},
  };
  for (const Case& c : cases) {
    // A fresh engine per case is needed because LastError keeps the previous failure.
    TEngineUnderTest each;  // no last error from an earlier case
    // Starting from AV_CODEC_ID_PROBE proves the empty name actually writes AV_CODEC_ID_NONE.
    AVCodecID id = AV_CODEC_ID_PROBE;
    const bool ok = each.Engine.FindCodecId(c.name, c.type, id, c.encoder);
    EXPECT_EQ(ok, *c.error == 0) << c.name;
    EXPECT_EQ(each.Engine.LastError(), c.error) << c.name;
    if (std::string(c.name) == "libfaac" && ok) EXPECT_EQ(id, AV_CODEC_ID_AAC);
    if (!*c.name) EXPECT_EQ(id, AV_CODEC_ID_NONE);
  }
}

TEST(CodecHandlers, TagsQscaleAndPass) {
  TCustomFFmpeg e;
  e.SetOption("vtag", "XVID");
  // A four-character tag is packed with MKTAG. Any other length throws EAssertionFailed rather
  // than FFmpegException, both for 3 and for 5 characters, and the audio tag stays 0.
  EXPECT_EQ(e.OptionValues().FVideoCodecTag, MKTAG('X', 'V', 'I', 'D'));
  try {
    e.SetOption("atag", "mp4");
    FAIL();
  } catch (const EAssertionFailed& x) {
    EXPECT_NE(std::string(x.what()).find("audio tag parameter must be 4 chars"), std::string::npos);
    EXPECT_EQ(x.Unit, "Src/FFmpeg");
  }
  EXPECT_THROW(e.SetOption("vtag", "DIVX5"), EAssertionFailed);
  EXPECT_EQ(e.OptionValues().FAudioCodecTag, 0u);

  // qscale must lie in (0, 255], so 255 itself is accepted; pass accepts only 1 or 2.
  for (const char* bad : {"0", "-1", "255.5"})
    EXPECT_EQ(Raised(e, "qscale", bad), "qscale must be > 0.0 and <= 255") << bad;
  e.SetOption("qscale", "255");
  EXPECT_FLOAT_EQ(e.OptionValues().FVideoQScale, 255);
  for (const char* bad : {"0", "3"}) EXPECT_EQ(Raised(e, "pass", bad), "pass number can be only 1 or 2");
  e.SetOption("pass", "2");
  EXPECT_EQ(e.OptionValues().FPassNumber, 2);
}

TEST(MapHandlers, StreamMapsMetadataMapsAndScales) {
  TCustomFFmpeg e;
  // "0:1" means file 0, stream 1, with the sync stream defaulting to the same pair. Four parts
  // give the sync pair explicitly. '.' also works as a separator, with ',' before the sync pair.
  // An empty value still adds an all-zero entry.
  e.SetOption("map", "0:1");
  e.SetOption("map", "1:0:0:0");
  e.SetOption("map", "0.1,0.0");
  e.SetOption("map", "");
  ASSERT_EQ(e.OptionValues().FStreamMapCount, 4);
  auto same = [](const TStreamMapEntry& m, int a, int b, int c, int d) {
    return m.FileIndex == a && m.StreamIndex == b && m.SyncFileIndex == c && m.SyncStreamIndex == d;
  };
  EXPECT_TRUE(same(e.OptionValues().FStreamMaps[0], 0, 1, 0, 1));
  EXPECT_TRUE(same(e.OptionValues().FStreamMaps[1], 1, 0, 0, 0));
  EXPECT_TRUE(same(e.OptionValues().FStreamMaps[2], 0, 1, 0, 0));
  EXPECT_TRUE(same(e.OptionValues().FStreamMaps[3], 0, 0, 0, 0));

  // "1:0" maps output file 1 to input file 0.
  e.SetOption("map_meta_data", "1:0");
  EXPECT_EQ(e.OptionValues().FMetadataMapCount, 1);
  EXPECT_EQ(e.OptionValues().FMetadataMaps[0].OutFileIndex, 1);
  EXPECT_EQ(e.OptionValues().FMetadataMaps[0].InFileIndex, 0);

  // "1:2.5" sets the scale of stream 1 in file 0. Stream indexes must lie in 0 to 19, so both 20
  // and -1 are refused.
  e.SetOption("itsscale", "1:2.5");
  EXPECT_DOUBLE_EQ(e.OptionValues().FInputTimeScales[0][1], 2.5);
  EXPECT_EQ(Raised(e, "itsscale", "20:2"), "stream index over MAX_STREAMS(20)");
  EXPECT_NE(Raised(e, "itsscale", "-1:2"), "");  // never below the table either
}

// Each table has a fixed capacity; one more entry throws and the count stays at the maximum.
TEST(MapHandlers, FullTablesRefuseTheSurplus) {
  TCustomFFmpeg e;
  for (int i = 0; i < MaxStreamMaps; ++i) e.SetOption("map", "0:0");
  EXPECT_THROW(e.SetOption("map", "0:0"), FFmpegException);
  EXPECT_EQ(e.OptionValues().FStreamMapCount, MaxStreamMaps);
  for (int i = 0; i < MaxMetadataMaps; ++i) e.SetOption("map_meta_data", "0:0");
  EXPECT_THROW(e.SetOption("map_meta_data", "0:0"), FFmpegException);
  EXPECT_EQ(e.OptionValues().FMetadataMapCount, MaxMetadataMaps);
}

// The value is split at the first '=', so "A=B" stays whole. A value without '=', including an
// empty one, is refused and nothing is added.
TEST(MetadataHandlers, KeyValueAndMissingEquals) {
  TCustomFFmpeg e;
  e.SetOption("metadata", "title=A=B");
  e.AddMetadata("year", "2010");
  ASSERT_EQ(e.OptionValues().FMetadata.size(), 2u);
  EXPECT_EQ(e.OptionValues().FMetadata[0].Key, "title");
  EXPECT_EQ(e.OptionValues().FMetadata[0].Value, "A=B");
  EXPECT_EQ(e.OptionValues().FMetadata[1].Key, "year");
  EXPECT_EQ(Raised(e, "metadata", "title"), "Missing =");
  EXPECT_EQ(Raised(e, "metadata", ""), "Missing =");
  EXPECT_EQ(e.OptionValues().FMetadata.size(), 2u);
}

// The option needs 64 comma-separated coefficients. With only 63 the message names coeff 62, and
// the inter matrix remains unset.
TEST(MatrixHandlers, SixtyFourCoefficients) {
  TCustomFFmpeg e;
  std::string full, short63;
  for (int i = 0; i < 64; ++i) full += (i ? "," : "") + std::to_string(i + 1);
  for (int i = 0; i < 63; ++i) short63 += (i ? "," : "") + std::to_string(8);
  e.SetOption("intra_matrix", full);
  ASSERT_TRUE(e.OptionValues().FIntraMatrix);
  EXPECT_EQ((*e.OptionValues().FIntraMatrix)[0], 1);
  EXPECT_EQ((*e.OptionValues().FIntraMatrix)[63], 64);
  EXPECT_EQ(Raised(e, "inter_matrix", short63),
            "Syntax error in matrix \"" + short63 + "\" at coeff 62");
  EXPECT_FALSE(e.OptionValues().FInterMatrix);
}

// An empty value, or one starting with '=', adds nothing; otherwise the name before the first '='
// is used. Filters chain in the order given, with a separate chain per stream kind. An unknown
// name is refused with its trimmed name in the message, and the chain is left unchanged.
TEST(BitstreamFilterHandlers, ChainsPerKind) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("vbsf", "=dump_extra");  // begins with "=": nothing
  e.SetOption("vbsf", "");
  EXPECT_TRUE(e.OptionValues().FVideoBsfChain.empty());
  e.SetOption("vbsf", "dump_extra=freq=keyframe");
  e.SetOption("vbsf", "mpeg4_unpack_bframes");
  e.SetOption("absf", "aac_adtstoasc");
  e.SetOption("sbsf", "null");
  ASSERT_EQ(e.OptionValues().FVideoBsfChain.size(), 2u);
  EXPECT_STREQ(e.OptionValues().FVideoBsfChain[0]->name, "dump_extra");
  EXPECT_STREQ(e.OptionValues().FVideoBsfChain[1]->name, "mpeg4_unpack_bframes");
  ASSERT_EQ(e.OptionValues().FAudioBsfChain.size(), 1u);
  ASSERT_EQ(e.OptionValues().FSubtitleBsfChain.size(), 1u);
  EXPECT_EQ(Raised(e, "vbsf", " nosuchfilter "), "Unknown bitstream filter nosuchfilter");
  EXPECT_EQ(e.OptionValues().FVideoBsfChain.size(), 2u);
}

TEST(OtherHandlers, StatisticsFileHookRangesAndFormats) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // The statistics file's default place is the user's cache folder, made
  // when missing; without any home for it the option is refused.
  const std::string cache = FixtureDir() + "/handlers-cache-" + std::to_string(getpid());
  std::filesystem::remove_all(cache);
  ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);
  // The value given to vstats is ignored. The file goes under XDG_CACHE_HOME/pivora/ as "vstats_"
  // plus a six-digit time and ".log", and the folder is created.
  e.SetOption("vstats", "ignored");
  const std::string folder = cache + "/pivora/";
  EXPECT_EQ(e.OptionValues().FVStatsFileName.find(folder + "vstats_"), 0u)
      << e.OptionValues().FVStatsFileName;
  EXPECT_EQ(e.OptionValues().FVStatsFileName.size(), folder.size() + std::string("vstats_hhnnss.log").size());
  EXPECT_TRUE(DirectoryExists(folder));
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("XDG_CACHE_HOME");
  unsetenv("HOME");
  // With neither XDG_CACHE_HOME nor HOME set the option is refused; HOME is restored afterwards
  // for the rest of the process.
  EXPECT_EQ(Raised(e, "vstats", ""), "No cache folder for the statistics file: HOME is not set");
  setenv("HOME", home.c_str(), 1);
  e.SetOption("vstats_file", "/tmp/v.log");
  EXPECT_EQ(e.OptionValues().FVStatsFileName, "/tmp/v.log");

  // The ranges are reordered by end time (2, 3, then 6 million µs) and the current range index
  // starts at 0.
  e.SetHookRanges({{5000000, 6000000}, {1000000, 2000000}, {-1000, 3000000}});
  ASSERT_EQ(e.OptionValues().FHookRanges.size(), 3u);
  EXPECT_EQ(e.OptionValues().FHookRanges[0].End, 2000000);
  EXPECT_EQ(e.OptionValues().FHookRanges[1].End, 3000000);
  EXPECT_EQ(e.OptionValues().FHookRanges[2].End, 6000000);
  EXPECT_EQ(e.OptionValues().FHookRangeIndex, 0);

  // "f" looks up the name as an input or output format; "mp4" resolves to an output format.
  e.SetOption("f", "mp4");  // output only
  EXPECT_NE(e.OptionValues().FOutputFormat, nullptr);
  EXPECT_EQ(Raised(e, "f", "nosuchformat"), "Unknown input or output format: nosuchformat");
  EXPECT_THROW(e.SetInputFormat("nosuch"), FFmpegException);
  try {
    e.SetOutputFormat("nosuch");
  } catch (const FFmpegException& x) {
    EXPECT_EQ(x.Message(), "Unknown output format: nosuch");
  }
  // "pgmyuv" sets the compatibility flag, logs the deprecation and uses the image2 muxer.
  e.SetOption("f", "pgmyuv");
  EXPECT_TRUE(e.OptionValues().FPgmYuvCompat);
  EXPECT_TRUE(t.Logged("pgmyuv format is deprecated, use image2"));
  EXPECT_STREQ(e.OptionValues().FOutputFormat->name, "image2");

  // A hook library that cannot be loaded is refused, and hooks stay off.
  EXPECT_EQ(Raised(e, "vhook", "/no/such/hook.so"),
            "Failed to add video hook function: /no/such/hook.so");
  EXPECT_FALSE(e.OptionValues().FUsingHooks);
}

TEST(OtherHandlers, VideoHookLoadsThePlugIn) {
  RequireLibraries();  // failures are reported through the library log
  TCustomFFmpeg e;
  // The text after the path separated by '|' is handed to the plug-in as its arguments.
  e.SetOption("vhook", std::string(PAINT_HOOK) + "|200|4");
  EXPECT_TRUE(e.OptionValues().FUsingHooks);
  EXPECT_EQ(e.HookList().Count(), 1);
  try {
    e.SetOption("vhook", std::string(PAINT_HOOK) + " refuse");
    FAIL();
  } catch (const FFmpegException& x) {
    EXPECT_EQ(x.Message(), "Failed to add video hook function: " + std::string(PAINT_HOOK) + " refuse");
  }
  // A hook that fails to start leaves the list as it was, still holding the first hook.
  EXPECT_EQ(e.HookList().Count(), 1);
  e.ResetOptions();  // releases the hooks
  EXPECT_TRUE(e.HookList().Empty());
  EXPECT_FALSE(e.OptionValues().FUsingHooks);
}

}  // namespace
}  // namespace pivora::test
