// Opening inputs: the input's parameters become the current values, start
// offsets, durations, forced decoders and their failures.
#include "engine_test_support.h"

#include "Engine/FFUtils.h"
#include "Media/InputSource.h"

#include "Fixtures.h"

#include <filesystem>
#include <fstream>

namespace pivora::test {
namespace {

// Builds a one-second fixture spec of the given kind. Callers change its size, length, audio or
// start time before passing it to Fixture, which returns the path of the generated file.
FixtureSpec Clip(const std::string& kind = "mp4") {
  FixtureSpec s;
  s.kind = kind;
  s.seconds = 1.0;
  return s;
}

// Opening one input copies its video and audio parameters into the option values and builds one
// decoder per stream. It also consumes the per-input options, such as the forced audio codec name
// and the forced format.
TEST(InputFile, CurrentValuesComeFromTheInput) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  FixtureSpec spec = Clip();
  spec.width = 320;
  spec.height = 180;
  const std::string path = Fixture(spec);
  // This is set before AddInputFile so the named decoder is forced onto the audio stream. After
  // the open the name is cleared, as the last checks show.
  e.SetOption("acodec", "aac");
  ASSERT_TRUE(e.AddInputFile(path)) << e.LastError();

  EXPECT_EQ(e.InputFileCount(), 1);
  EXPECT_EQ(e.OptionValues().FFrameWidth, 320);
  EXPECT_EQ(e.OptionValues().FFrameHeight, 180);
  // 320x180 reduces to 16:9, so the expected display aspect is about 1.7778. The tolerance absorbs
  // floating-point rounding.
  EXPECT_NEAR(e.OptionValues().FFrameAspect, 16.0 / 9.0, 1e-4);  // display aspect
  EXPECT_EQ(e.OptionValues().FFrameRate.num, 25);
  EXPECT_EQ(e.OptionValues().FFrameRate.den, 1);
  EXPECT_EQ(e.OptionValues().FFramePixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(e.OptionValues().FAudioSampleRate, 44100);
  EXPECT_EQ(e.OptionValues().FAudioChannels, 2);
  EXPECT_EQ(e.OptionValues().FAudioChannelLayout.nb_channels, 2);
  EXPECT_EQ(e.OptionValues().FAudioSampleFmt, AV_SAMPLE_FMT_FLTP);
  // The fixture is one second long, so the duration in milliseconds must fall within 100 of 1000.
  EXPECT_NEAR(e.OptionValues().FTotalDurationMs, 1000, 100);

  // One decoder context per stream, made from the stream's parameters, and
  // one codec slot per stream; the named audio decoder sits in its slot.
  const AVFormatContext* ic = e.InputFile(0).Context.get();
  // The decoder vector is indexed by stream number. Its size must equal nb_streams so the loop
  // below can index both arrays in step.
  ASSERT_EQ(e.InputFile(0).Decoders.size(), ic->nb_streams);
  EXPECT_EQ(e.OptionValues().FInputCodecCount, int(ic->nb_streams));
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecContext* dec = e.InputFile(0).Decoders[i].get();
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->codec_id, ic->streams[i]->codecpar->codec_id);
    // Only the audio slot is checked by name, because only an audio decoder was forced.
    if (dec->codec_type == AVMEDIA_TYPE_AUDIO) {
      ASSERT_NE(e.OptionValues().FInputCodecs[i], nullptr);
      EXPECT_STREQ(e.OptionValues().FInputCodecs[i]->name, "aac");
    }
  }
  // Consumed by the input.
  EXPECT_TRUE(e.OptionValues().FAudioCodecName.empty());
  // The forced input format is reset after the open as well.
  EXPECT_EQ(e.OptionValues().FInputFormat, nullptr);
}

// Without a sample aspect ratio, the display aspect falls back to width over height: 640/480 = 4/3
// ≈ 1.3333.
TEST(InputFile, SizeWithoutSampleAspectGivesWidthOverHeight) {
  TEngineUnderTest t;
  FixtureSpec spec = Clip();
  spec.width = 640;
  spec.height = 480;
  spec.audio = false;
  ASSERT_TRUE(t.Engine.AddInputFile(Fixture(spec))) << t.Engine.LastError();
  EXPECT_NEAR(t.Engine.OptionValues().FFrameAspect, 4.0 / 3.0, 1e-4);
  // With audio turned off in the fixture, the audio fields keep their defaults, such as 44100 Hz.
  EXPECT_EQ(t.Engine.OptionValues().FAudioSampleRate, 44100);  // no audio: defaults stay
}

// The streams in this file start 1.5 s in. Unless copyts is set, the input offset must combine the
// requested seek with the file's own start time.
TEST(InputFile, StartOffsetIncludesTheFilesOwnStart) {
  FixtureSpec spec = Clip("latestart");
  spec.seconds = 2.0;
  spec.startSeconds = 1.5;
  const std::string path = Fixture(spec);
  // Converts the probed start from seconds to microseconds, rounding to nearest. The assertion
  // guards that it lies beyond 1 s before the offset checks rely on it.
  const int64_t fileStart = int64_t(Inspect(path).streams[0].startTime * 1e6 + 0.5);
  ASSERT_GT(fileStart, 1000000);

  TEngineUnderTest t;
  // "ss" 0.5 s becomes 500000 µs of start time. AddInputFile uses it for the seek and then clears
  // it.
  t.Engine.SetOption("ss", "0.5");
  ASSERT_TRUE(t.Engine.AddInputFile(path)) << t.Engine.LastError();
  EXPECT_EQ(t.Engine.OptionValues().FStartTime, 0);  // consumed by the seek
  const int64_t offset = t.Engine.OptionValues().FInputTimeOffsets[0];
  // The expected offset is -(seek + container start). With a start near 1500000 µs this is about
  // -2000000, and it must match within 1 µs.
  EXPECT_NEAR(double(offset), -(500000.0 + double(t.Engine.InputFile(0).Context->start_time)), 1);
  // The container start alone is over 1.5 s, so adding the 0.5 s seek pushes the offset below
  // -1500000.
  EXPECT_LT(offset, -1500000);

  // With copyts, neither the file start nor the seek is subtracted. Only itsoffset 0.25 s = 250000
  // µs is stored.
  TEngineUnderTest copied;  // copied timestamps: only the given offset
  copied.Engine.SetOption("copyts", "");
  copied.Engine.SetOption("itsoffset", "0.25");
  copied.Engine.SetOption("ss", "0.5");
  ASSERT_TRUE(copied.Engine.AddInputFile(path));
  EXPECT_EQ(copied.Engine.OptionValues().FInputTimeOffsets[0], 250000);
}

// The total duration is the maximum over the opened inputs. The 2 s clip is added first, so the
// later, shorter clip must not lower it.
TEST(InputFile, TotalDurationIsTheLongestInput) {
  TEngineUnderTest t;
  FixtureSpec shortClip = Clip(), longClip = Clip();
  longClip.seconds = 2.0;
  ASSERT_TRUE(t.Engine.AddInputFile(Fixture(longClip)));
  ASSERT_TRUE(t.Engine.AddInputFile(Fixture(shortClip)));
  EXPECT_NEAR(t.Engine.OptionValues().FTotalDurationMs, 2000, 100);
  EXPECT_EQ(t.Engine.InputFileCount(), 2);
  // Setting "t" to 0.5 s afterwards overwrites the total with exactly 500 ms.
  t.Engine.SetOption("t", "0.5");  // an output duration replaces it
  EXPECT_EQ(t.Engine.OptionValues().FTotalDurationMs, 500);
}

TEST(InputFile, EveryStreamKeepsItsOwnCodecSlot) {
  // Streams in the order audio, subtitle, video: the forced video decoder
  // must sit in the video stream's slot.
  const std::string path = Fixture(Clip("datastream"));
  // Probes the fixture separately to find the index of the video stream and its codec name, so the
  // stream layout is not hard-coded.
  const MediaInfo info = Inspect(path);
  int videoIndex = -1;
  std::string videoCodec;
  for (size_t i = 0; i < info.streams.size(); ++i)
    if (info.streams[i].type == "video") {
      videoIndex = int(i);
      videoCodec = info.streams[i].codec;
    }
  // Video must not be at index 0. Otherwise a slot written at index 0 by mistake would pass
  // unnoticed.
  ASSERT_GT(videoIndex, 0);

  TEngineUnderTest t;
  // Forcing the codec the stream already uses lets the open succeed while still testing where the
  // slot lands.
  t.Engine.SetOption("vcodec", videoCodec);
  ASSERT_TRUE(t.Engine.AddInputFile(path)) << t.Engine.LastError();
  EXPECT_EQ(t.Engine.OptionValues().FInputCodecCount, int(info.streams.size()));
  for (int i = 0; i < int(info.streams.size()); ++i) {
    if (i == videoIndex) {
      ASSERT_NE(t.Engine.OptionValues().FInputCodecs[i], nullptr);
      EXPECT_EQ(t.Engine.OptionValues().FInputCodecs[i]->name, videoCodec);
    } else {
      EXPECT_EQ(t.Engine.OptionValues().FInputCodecs[i], nullptr) << i;
    }
  }
  // Like the audio name, the video codec name is consumed by this one input and cleared.
  EXPECT_TRUE(t.Engine.OptionValues().FVideoCodecName.empty());  // one input only
}

// Each failing open must leave no input registered and zero codec slots, with both codec names and
// the video channel reset. The failures are a decoder of the wrong type, an unknown decoder, a
// missing file, a text file and an empty file.
TEST(InputFile, FailuresLeaveTheTablesAndClearTheNames) {
  const std::string clip = Fixture(Clip());
  const std::string missing = ScratchPath("no_such_file.mp4");
  const std::string text = ScratchPath("not_media.mp4");
  { std::ofstream(text) << "this is not a media file\n"; }
  const std::string empty = ScratchPath("empty.mp4");
  { std::ofstream created(empty); }

  // An empty option means no extra option is set for that case. The error field is the exact text
  // LastError must report.
  struct Case {
    const char* option;
    const char* value;
    std::string file;
    std::string error;
  } cases[] = {
      {"vcodec", "aac", clip, "Invalid decoder type 'aac'"},
      {"acodec", "libfaac", clip, "Unknown decoder 'libfaac'"},
      {"scodec", "nosuch", clip, "Unknown decoder 'nosuch'"},
      {"", "", missing, missing + ": no such file or directory"},
      {"", "", text, text + ": Unknown format"},
      {"", "", empty, empty + ": Unknown format"},
  };
  for (const Case& c : cases) {
    TEngineUnderTest t;
    // "vc" and "acodec" are set in every case so the checks below can see both reset, even when
    // the failure comes before any decoder is chosen.
    t.Engine.SetOption("vc", "3");
    t.Engine.SetOption("acodec", "aac");
    // The file-level cases have an empty option name and skip this call.
    if (*c.option) t.Engine.SetOption(c.option, c.value);
    EXPECT_FALSE(t.Engine.AddInputFile(c.file)) << c.option << " " << c.file;
    EXPECT_EQ(t.Engine.LastError(), c.error);
    EXPECT_EQ(t.Engine.InputFileCount(), 0);
    EXPECT_EQ(t.Engine.OptionValues().FInputCodecCount, 0);
    EXPECT_TRUE(t.Engine.OptionValues().FVideoCodecName.empty());
    EXPECT_TRUE(t.Engine.OptionValues().FAudioCodecName.empty());
    EXPECT_EQ(t.Engine.OptionValues().FVideoChannel, 0);
  }
}

// The caller's steps run around the open: Prepare on the allocated context,
// BeforeProbe on the opened one; a refused source reaches neither, a
// missing file only the first. The error is written only on failure.
TEST(OpenInput, CallerStepsRunAroundTheOpen) {
  // OpenInput calls into the media libraries directly, so they are required here.
  RequireLibraries();
  const std::string clip = Fixture(Clip());
  const std::string missing = ScratchPath("no_such_input.mp4");
  const std::string folder = ScratchPath("a_folder.mp4");
  // A directory with a media extension is refused before any context is allocated, so neither
  // caller step runs.
  std::filesystem::create_directories(folder);
  struct Case {
    std::string file;
    std::vector<std::string> steps;
    std::string error;
  } cases[] = {
      {clip, {"prepare", "before probe"}, "untouched"},
      {missing, {"prepare"}, missing + ": no such file or directory"},
      {folder, {}, folder + ": a folder is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each step appends its name, so comparing the whole vector checks both which steps ran and
    // their order.
    std::vector<std::string> steps;
    TInputRequest request;
    // Prepare runs before the format is detected, so iformat is still null.
    request.Prepare = [&](AVFormatContext& ic) {
      EXPECT_EQ(ic.iformat, nullptr);
      steps.push_back("prepare");
    };
    // BeforeProbe runs once the file is open and its format identified.
    request.BeforeProbe = [&](AVFormatContext& ic) {
      EXPECT_NE(ic.iformat, nullptr);
      steps.push_back("before probe");
    };
    // This sentinel is preset so a success can be seen to leave the error text untouched.
    std::string error = "untouched";
    const AVInputContextPtr ic = OpenInput(c.file, std::move(request), error);
    // A non-null context must come back exactly in the cases whose expected error is the sentinel.
    EXPECT_EQ(ic != nullptr, c.error == "untouched");
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(error, c.error);
  }
}

// OpenErrorText maps library error codes to fixed messages prefixed with the file name. Any code
// it does not list gets the generic opening text.
TEST(OpenErrorTexts, CodesAndFallback) {
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR(ENOENT)), "a.mp4: no such file or directory");
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR(EIO)),
            "a.mp4: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.");
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR(ENOMEM)), "a.mp4: memory allocation error occurred");
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR(EINVAL)), "a.mp4: Error while parsing header");
  // EILSEQ and AVERROR_INVALIDDATA share the unknown-format text.
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR(EILSEQ)), "a.mp4: Unknown format");
  EXPECT_EQ(OpenErrorText("a.mp4", AVERROR_INVALIDDATA), "a.mp4: Unknown format");
  // EDOM yields a multi-line hint on image filename syntax, with lines separated by CR LF like the
  // I/O error text.
  EXPECT_EQ(OpenErrorText("img.jpg", AVERROR(EDOM)),
            "img.jpg: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
            "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
            "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.");
  // -1000 is not among the mapped codes, so the fallback text is returned.
  EXPECT_EQ(OpenErrorText("a.mp4", -1000), "a.mp4: Error while opening file");
}

// A WAV input has no video, so the size set with "s" survives while the audio parameters come from
// the file. ReleaseFiles then empties the input table.
TEST(InputFile, AudioOnlyInputAndRelease) {
  TEngineUnderTest t;
  t.Engine.SetOption("s", "64x48");
  ASSERT_TRUE(t.Engine.AddInputFile(Fixture(Clip("wav")))) << t.Engine.LastError();
  EXPECT_EQ(t.Engine.OptionValues().FFrameWidth, 64);  // no video: the size stays
  // The WAV fixture gives S16 samples, unlike the FLTP of the AAC clip above.
  EXPECT_EQ(t.Engine.OptionValues().FAudioSampleFmt, AV_SAMPLE_FMT_S16);
  t.Engine.ReleaseFiles();
  EXPECT_EQ(t.Engine.InputFileCount(), 0);
  // After release, InputFile(0) can still be queried and reports an empty slot with a null
  // context.
  EXPECT_EQ(t.Engine.InputFile(0).Context, nullptr);
}

}  // namespace
}  // namespace pivora::test
