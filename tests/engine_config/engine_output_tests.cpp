// Creating outputs and their streams, and the target presets.
#include "engine_test_support.h"

#include "Common/Support.h"

#include "Fixtures.h"

#include <filesystem>

namespace pivora::test {
namespace {

// One-second fixture with optional audio, so tests can make video-only inputs.
FixtureSpec Clip(bool audio = true) {
  FixtureSpec s;
  s.seconds = 1.0;
  s.audio = audio;
  return s;
}

// Returns the codec context of one stream of one output. at() throws on a stream index past the
// end instead of reading out of range.
const AVCodecContext* StreamCodec(TCustomFFmpeg& e, int file, int stream) {
  return e.OutputFile(file).Streams.at(size_t(stream)).Codec.get();
}

// The main window's conversion: an input with a start time, then MP4 with
// mpeg4 video and AAC ("libfaac") audio, a filter chain, a duration and tags.
TEST(OutputFile, MainWindowConfiguration) {
  const std::string out = ScratchPath("main_window.mp4");
  // Removes any leftover file so the existence checks at the end reflect this test alone.
  std::filesystem::remove(out);
  TEngineUnderTest t;
  auto& e = t.Engine;
  // A 200000 µs (0.2 s) start is set before the input, so AddInputFile uses it for the seek.
  e.SetStartTime(200000);
  ASSERT_TRUE(e.AddInputFile(Fixture(Clip()))) << e.LastError();

  // "libfaac" is accepted as an encoder name, and the stream ends up with the library's "aac"
  // encoder.
  e.SetOption("acodec", "libfaac");
  e.SetOption("ac", "2");
  e.SetOption("ar", "44100");
  e.SetOption("ab", "128000");
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("vb", "1300000");
  e.SetOption("vfilters", "rotate=90");
  e.SetOption("t", "0.5");
  e.AddMetadata("title", "Turned");
  e.AddMetadata("year", "2010");
  // AddOutputFile returns the new number of outputs, or -1 with LastError set.
  ASSERT_EQ(e.AddOutputFile(out, false), 1) << e.LastError();

  AVFormatContext* oc = e.OutputFile(0).Context.get();
  ASSERT_EQ(oc->nb_streams, 2u);
  EXPECT_STREQ(oc->oformat->name, "mp4");
  // A non-null pb shows the output's I/O was opened by AddOutputFile itself.
  ASSERT_NE(oc->pb, nullptr);  // opened for writing
  // A non-empty vfilters chain turns the filter flag on.
  EXPECT_TRUE(e.OptionValues().FUseVideoFilters);
  EXPECT_EQ(e.OptionValues().FTotalDurationMs, 500);

  const AVCodecContext* v = StreamCodec(e, 0, 0);
  EXPECT_EQ(v->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(v->bit_rate, 1300000);
  // The size follows the input. The rotate filter in the chain does not change the encoder's
  // dimensions.
  EXPECT_EQ(v->width, 320);
  EXPECT_EQ(v->height, 240);
  EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(v->time_base.num, 1);
  // The time base is the inverse of the input's 25 fps.
  EXPECT_EQ(v->time_base.den, 25);
  // The mp4 muxer wants global headers, so the flag is set on the encoder context.
  EXPECT_TRUE(v->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
  ASSERT_NE(e.OutputFile(0).Streams[0].Encoder, nullptr);
  EXPECT_STREQ(e.OutputFile(0).Streams[0].Encoder->name, "mpeg4");
  // The output codec table's slot holds the same encoder pointer the stream uses.
  EXPECT_EQ(e.OptionValues().FOutputCodecs[0], e.OutputFile(0).Streams[0].Encoder);

  const AVCodecContext* a = StreamCodec(e, 0, 1);
  EXPECT_EQ(a->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(a->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(a->bit_rate, 128000);
  EXPECT_EQ(a->sample_rate, 44100);
  EXPECT_EQ(a->ch_layout.nb_channels, 2);
  EXPECT_EQ(a->sample_fmt, AV_SAMPLE_FMT_FLTP);
  // The audio time base is 1/sample rate, here 1/44100.
  EXPECT_EQ(a->time_base.den, 44100);
  ASSERT_NE(e.OutputFile(0).Streams[1].Encoder, nullptr);
  EXPECT_STREQ(e.OutputFile(0).Streams[1].Encoder->name, "aac");
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, 2);

  const AVDictionaryEntry* title = ff::av_dict_get(oc->metadata, "title", nullptr, 0);
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(title->value, "Turned");
  EXPECT_NE(ff::av_dict_get(oc->metadata, "year", nullptr, 0), nullptr);
  // The pending metadata moves into the output context and the engine's list is emptied.
  EXPECT_TRUE(e.OptionValues().FMetadata.empty());

  // Consumed by the output.
  EXPECT_TRUE(e.OptionValues().FVideoCodecName.empty());
  EXPECT_TRUE(e.OptionValues().FAudioCodecName.empty());
  EXPECT_EQ(e.OptionValues().FOutputFormat, nullptr);

  // Written under a temporary name until a run ends well; releasing
  // without a run removes it and leaves the final name alone.
  ASSERT_TRUE(FileExists(TemporaryOutputName(out)));
  EXPECT_FALSE(FileExists(out));
  e.ReleaseFiles();
  EXPECT_FALSE(FileExists(TemporaryOutputName(out)));
  EXPECT_FALSE(FileExists(out));
  // ReleaseFiles also empties the output table.
  EXPECT_EQ(e.OutputFileCount(), 0);
}

// Streams are made only for media types the inputs have, so a codec name for a missing type adds
// no stream.
TEST(OutputFile, StreamKindsFollowTheInputs) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  ASSERT_TRUE(e.AddInputFile(Fixture(Clip(false)))) << e.LastError();
  e.SetOption("acodec", "libfaac");  // set, but the input has no audio
  e.SetOption("vcodec", "mpeg4");
  ASSERT_EQ(e.AddOutputFile(ScratchPath("video_only.mp4")), 1) << e.LastError();
  ASSERT_EQ(e.OutputFile(0).Context->nb_streams, 1u);
  EXPECT_EQ(StreamCodec(e, 0, 0)->codec_type, AVMEDIA_TYPE_VIDEO);

  TEngineUnderTest off;  // the disable switches win and are reset per stream
  ASSERT_TRUE(off.Engine.AddInputFile(Fixture(Clip())));
  off.Engine.SetOption("vn", "1");
  // The generic "ab" option is applied to the audio stream's context, giving bit_rate 64000.
  off.Engine.SetOption("ab", "64000");
  ASSERT_EQ(off.Engine.AddOutputFile(ScratchPath("audio_only.mp4")), 1);
  ASSERT_EQ(off.Engine.OutputFile(0).Context->nb_streams, 1u);
  EXPECT_EQ(StreamCodec(off.Engine, 0, 0)->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(StreamCodec(off.Engine, 0, 0)->bit_rate, 64000);  // generic option applied
  EXPECT_TRUE(off.Engine.OptionValues().FVideoDisable);       // no video stream was created
}

// Pad options clash with resizing filters, and crop options clash with any filter chain. Filter
// names match regardless of case, but a leading space hides the name, so " scale=..." is accepted.
TEST(OutputFile, FilterConflicts) {
  struct Case {
    const char* chain;
    const char* option;
    const char* value;
    const char* error;  // "" = accepted
  } cases[] = {
      {"rotate=90", "padtop", "16",
       "Cannot enable pad options and the filters which resize frame at the same time. "
       "(crop, rotate, scale, transpose, etc.)"},
      {"hflip", "padtop", "16", ""},
      {"hflip,Scale=320:240", "padleft", "8",
       "Cannot enable pad options and the filters which resize frame at the same time. "
       "(crop, rotate, scale, transpose, etc.)"},
      {" scale=320:240", "padleft", "8", ""},
      {"hflip", "cropleft", "8", "Cannot enable crop options and filters at the same time."},
  };
  for (const Case& c : cases) {
    TEngineUnderTest t;
    ASSERT_TRUE(t.Engine.AddInputFile(Fixture(Clip(false))));
    t.Engine.SetOption("vfilters", c.chain);
    t.Engine.SetOption(c.option, c.value);
    t.Engine.SetOption("vcodec", "mpeg4");
    const int r = t.Engine.AddOutputFile(ScratchPath("conflict.mp4"));
    // On a conflict AddOutputFile returns -1 and registers nothing; otherwise it returns 1.
    EXPECT_EQ(r, *c.error ? -1 : 1) << c.chain;
    EXPECT_EQ(t.Engine.LastError(), c.error) << c.chain;
    EXPECT_EQ(t.Engine.OutputFileCount(), *c.error ? 0 : 1);
  }
  // HasResizingFilter looks at every element of the chain regardless of case. An empty chain has
  // none.
  EXPECT_TRUE(TCustomFFmpeg::HasResizingFilter("transpose=1"));
  EXPECT_TRUE(TCustomFFmpeg::HasResizingFilter("vflip,CROP=10:10"));
  EXPECT_FALSE(TCustomFFmpeg::HasResizingFilter("hflip,vflip"));
  EXPECT_FALSE(TCustomFFmpeg::HasResizingFilter(""));
}

// Each failure returns -1, sets a fixed LastError text and leaves no output registered.
TEST(OutputFile, FailureTexts) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // With no "f" given, an unknown extension leaves no muxer to guess.
  EXPECT_EQ(e.AddOutputFile("clip.nosuchext"), -1);
  EXPECT_EQ(e.LastError(), "Unable to find a suitable output format for 'clip.nosuchext'");

  // The parent directory does not exist, so opening for writing fails once the format is chosen.
  const std::string unwritable = ScratchPath("no_such_dir/out.mp4");
  e.SetOption("vcodec", "mpeg4");
  EXPECT_EQ(e.AddOutputFile(unwritable), -1);
  EXPECT_EQ(e.LastError(), "Could not open '" + unwritable + "'");
  EXPECT_EQ(e.OutputFileCount(), 0);
  EXPECT_EQ(e.OutputFile(0).Context, nullptr);

  // The output must never overwrite the job's own input.
  const std::string source = ScratchPath("source.mp4");
  // A private copy keeps the shared fixture out of reach of a write.
  std::filesystem::copy_file(Fixture(Clip()), source, std::filesystem::copy_options::overwrite_existing);
  const auto sourceSize = std::filesystem::file_size(source);
  TEngineUnderTest same;
  ASSERT_TRUE(same.Engine.AddInputFile(source));
  EXPECT_EQ(same.Engine.AddOutputFile(source), -1);
  EXPECT_EQ(same.Engine.LastError(), source + ": output file is the same as input file");
  same.Engine.ReleaseFiles();
  // The unchanged size shows the input was never truncated or written.
  EXPECT_EQ(std::filesystem::file_size(source), sourceSize);

  e.SetOption("vcodec", "nosuch");
  EXPECT_EQ(e.AddOutputFile(ScratchPath("bad_codec.mp4")), -1);
  // Stream creation errors are prefixed with the name of the step that made the stream.
  EXPECT_EQ(e.LastError(), "new_video_stream fail: Unknown encoder 'nosuch'");
  // mpeg4 is a video encoder, so asking for it as audio fails on its type. The audio name is still
  // cleared.
  e.SetOption("acodec", "mpeg4");
  EXPECT_EQ(e.AddOutputFile(ScratchPath("bad_codec.mp4")), -1);
  EXPECT_EQ(e.LastError(), "new_audio_stream fail: Invalid encoder type 'mpeg4'");
  EXPECT_TRUE(e.OptionValues().FAudioCodecName.empty());
  EXPECT_EQ(e.OutputFileCount(), 0);
}

// "newaudio" adds a stream to the last output, so it throws while there is no output. After one
// exists it appends a stream and consumes the pending language tag.
TEST(OutputFile, ExtraStreamsNeedAnOutput) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  try {
    e.SetOption("newaudio", "");
    FAIL();
  } catch (const FFmpegException& x) {
    EXPECT_EQ(x.Message(), "At least one output file must be specified");
  }
  ASSERT_TRUE(e.AddInputFile(Fixture(Clip())));
  ASSERT_EQ(e.AddOutputFile(ScratchPath("extra.mkv")), 1) << e.LastError();
  // The stream count before the addition is the index the new stream will take.
  const unsigned before = e.OutputFile(0).Context->nb_streams;
  e.SetOption("alang", "eng");
  e.SetOption("newaudio", "");
  ASSERT_EQ(e.OutputFile(0).Context->nb_streams, before + 1);
  const AVStream* st = e.OutputFile(0).Context->streams[before];
  EXPECT_STREQ(ff::av_dict_get(st->metadata, "language", nullptr, 0)->value, "eng");
  EXPECT_TRUE(e.OptionValues().FAudioLanguage.empty());
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, int(before) + 1);

  // A refused encoder name leaves no half-made stream behind.
  e.SetOption("vcodec", "nosuch");
  EXPECT_THROW(e.SetOption("newvideo", ""), FFmpegException);
  // After the throw, both the stream count and the codec count are unchanged, and the video name
  // is cleared.
  EXPECT_EQ(e.OutputFile(0).Context->nb_streams, before + 1);
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, int(before) + 1);
  EXPECT_TRUE(e.OptionValues().FVideoCodecName.empty());
}

// A failed output gives its codec slots and bitstream filters back, so a
// second attempt starts from clean tables.
TEST(OutputFile, FailedOutputGivesBackItsSlots) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  ASSERT_TRUE(e.AddInputFile(Fixture(Clip())));
  // A video bitstream filter is set so the test can check that the failed output gives it back.
  e.SetOption("vbsf", "dump_extra");
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("acodec", "mpeg4");  // no audio encoder: fails after the video stream
  EXPECT_EQ(e.AddOutputFile(ScratchPath("retry.mp4")), -1);
  // After the audio stream fails, the codec count, the video slot and the filter list are all
  // empty again.
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, 0);
  EXPECT_EQ(e.OptionValues().FOutputCodecs[0], nullptr);
  EXPECT_TRUE(e.OptionValues().FBitstreamFilters[0][0].empty());

  e.SetOption("acodec", "aac");
  ASSERT_EQ(e.AddOutputFile(ScratchPath("retry.mp4")), 1) << e.LastError();
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, 2);
  EXPECT_EQ(e.OptionValues().FOutputCodecs[0], nullptr);  // guessed from the muxer
  ASSERT_NE(e.OptionValues().FOutputCodecs[1], nullptr);
  EXPECT_STREQ(e.OptionValues().FOutputCodecs[1]->name, "aac");
}

// Once the output table is full, one more output is refused with a text that names the limit of
// 20.
TEST(OutputFile, FullFileTableRefusesTheSurplus) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  // No input exists, so "s" supplies the video size for each output.
  e.SetOption("s", "64x64");
  for (int i = 0; i < MaxFiles; ++i) {
    // "f" is consumed by each output, so it is set again before every one. The null format writes
    // no real file.
    e.SetOption("f", "null");
    ASSERT_EQ(e.AddOutputFile("-"), i + 1) << e.LastError();
  }
  const int codecs = e.OptionValues().FOutputCodecCount;
  // A filter conflict as well: the table limit comes first and nothing is
  // written past the table.
  e.SetOption("vfilters", "hflip");
  e.SetOption("cropleft", "8");
  e.SetOption("f", "null");
  EXPECT_EQ(e.AddOutputFile("-"), -1);
  EXPECT_EQ(e.LastError(), "Too many output files (at most 20)");
  EXPECT_EQ(e.OutputFileCount(), MaxFiles);
  EXPECT_EQ(e.OptionValues().FOutputCodecCount, codecs);
  // The pending format is cleared even though the file was refused.
  EXPECT_EQ(e.OptionValues().FOutputFormat, nullptr);
}

// Without "ac", the output stream copies the input's full channel layout. A different channel
// count gets that count's default native layout.
TEST(OutputFile, AudioLayoutFollowsTheInput) {
  FixtureSpec spec = Clip();
  spec.kind = "mkv";  // 5.1 sound
  TEngineUnderTest t;
  auto& e = t.Engine;
  ASSERT_TRUE(e.AddInputFile(Fixture(spec))) << e.LastError();
  EXPECT_EQ(e.OptionValues().FAudioChannels, 6);
  EXPECT_EQ(e.OptionValues().FAudioChannelLayout.order, AV_CHANNEL_ORDER_NATIVE);
  e.SetOption("acodec", "aac");
  e.SetOption("vn", "1");
  ASSERT_EQ(e.AddOutputFile(ScratchPath("layout.mkv")), 1) << e.LastError();
  EXPECT_EQ(
      ff::av_channel_layout_compare(&StreamCodec(e, 0, 0)->ch_layout, &e.OptionValues().FAudioChannelLayout),
      0);

  // Another count than the input's: the default layout of that count.
  e.SetOption("ac", "2");
  e.SetOption("newaudio", "");
  const AVChannelLayout& stereo = StreamCodec(e, 0, 1)->ch_layout;
  EXPECT_EQ(stereo.nb_channels, 2);
  EXPECT_EQ(stereo.order, AV_CHANNEL_ORDER_NATIVE);
  // The default 2-channel layout is the stereo mask.
  EXPECT_EQ(stereo.u.mask, AV_CH_LAYOUT_STEREO);
}

// mpeg1video supports only a fixed set of frame rates, so 26 snaps to the nearest, 25. With
// force_fps, 26 is kept.
TEST(OutputFile, EncoderFrameRatesSnapUnlessForced) {
  for (bool force : {false, true}) {
    TEngineUnderTest t;
    auto& e = t.Engine;
    e.SetOption("s", "352x288");
    e.SetOption("r", "26");
    if (force) e.SetOption("force_fps", "1");
    e.SetOption("vcodec", "mpeg1video");
    e.SetOption("an", "1");
    ASSERT_EQ(e.AddOutputFile(ScratchPath("snap.mpg")), 1) << e.LastError();
    const AVCodecContext* v = StreamCodec(e, 0, 0);
    EXPECT_EQ(v->time_base.den, force ? 26 : 25) << force;
    EXPECT_EQ(v->time_base.num, 1);
  }
}

// rc_override takes slash-separated start,end,q triples. A positive q becomes qscale with quality
// factor 1. A negative q becomes quality factor -q/100 with qscale 0, so -50 gives 0.5.
TEST(OutputFile, AspectPadsAndRateControlOverride) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("vcodec", "mpeg4");
  e.SetOption("an", "1");
  e.SetOption("rc_override", "0,100,2/101,200,-50");
  ASSERT_EQ(e.AddOutputFile(ScratchPath("rc.mp4")), 1) << e.LastError();
  const AVCodecContext* v = StreamCodec(e, 0, 0);
  // 0x0 with aspect 0: no aspect.
  EXPECT_EQ(v->sample_aspect_ratio.num, 0);
  EXPECT_EQ(v->sample_aspect_ratio.den, 1);
  ASSERT_EQ(v->rc_override_count, 2);
  EXPECT_EQ(v->rc_override[0].start_frame, 0);
  EXPECT_EQ(v->rc_override[0].end_frame, 100);
  EXPECT_EQ(v->rc_override[0].qscale, 2);
  EXPECT_FLOAT_EQ(v->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(v->rc_override[1].start_frame, 101);
  EXPECT_EQ(v->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(v->rc_override[1].quality_factor, 0.5f);

  TEngineUnderTest p;
  p.Engine.SetOption("s", "320x240");
  p.Engine.SetOption("aspect", "4:3");
  p.Engine.SetOption("padtop", "16");
  p.Engine.SetOption("padbottom", "16");
  p.Engine.SetOption("vcodec", "mpeg4");
  p.Engine.SetOption("an", "1");
  ASSERT_EQ(p.Engine.AddOutputFile(ScratchPath("pad.mp4")), 1) << p.Engine.LastError();
  const AVCodecContext* pv = StreamCodec(p.Engine, 0, 0);
  EXPECT_EQ(pv->width, 320);
  // padtop and padbottom add 16 each to the height: 240 + 32 = 272. The width stays 320.
  EXPECT_EQ(pv->height, 272);
  // 4/3 * 272 / 320 = 17/15
  EXPECT_EQ(pv->sample_aspect_ratio.num, 17);
  EXPECT_EQ(pv->sample_aspect_ratio.den, 15);

  TEngineUnderTest bad;
  bad.Engine.SetOption("vcodec", "mpeg4");
  // An entry with only two numbers fails to parse, so the video stream is refused.
  bad.Engine.SetOption("rc_override", "0,100");
  EXPECT_EQ(bad.Engine.AddOutputFile(ScratchPath("rcbad.mp4")), -1);
  EXPECT_EQ(bad.Engine.LastError(), "new_video_stream fail: error parsing rc_override");
}

// Naming "copy" marks that stream type as copied, and a later codec name does not undo it. Copied
// streams get no encoder, and both copy flags are reset once the output is made.
TEST(OutputFile, StreamCopyKeepsNoEncoder) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  ASSERT_TRUE(e.AddInputFile(Fixture(Clip())));
  e.SetOption("vcodec", "copy");
  e.SetOption("vcodec", "mpeg4");  // the copy stays
  e.SetOption("acodec", "copy");
  ASSERT_EQ(e.AddOutputFile(ScratchPath("copy.mp4")), 1) << e.LastError();
  ASSERT_EQ(e.OutputFile(0).Streams.size(), 2u);
  for (const TOutputStream& s : e.OutputFile(0).Streams) {
    EXPECT_TRUE(s.StreamCopy);
    EXPECT_EQ(s.Encoder, nullptr);
  }
  EXPECT_EQ(e.OptionValues().FVideoStreamCopy, 0);
  EXPECT_EQ(e.OptionValues().FAudioStreamCopy, 0);
}

// A target preset sets size, rate, GOP, codecs, sample rate, muxer and aspect from its norm
// prefix. The aspect falls back to 16:9 and a log line says so.
TEST(TargetPresets, NormsAndSettings) {
  TEngineUnderTest t;
  auto& e = t.Engine;
  e.SetOption("target", "pal-dvd");
  EXPECT_EQ(e.OptionValues().FFrameWidth, 720);
  EXPECT_EQ(e.OptionValues().FFrameHeight, 576);
  EXPECT_EQ(e.OptionValues().FFrameRate.num, 25);
  EXPECT_EQ(e.OptionValues().FFrameRate.den, 1);
  EXPECT_EQ(CodecDefaultInt(e, 0, "g"), 15);
  EXPECT_EQ(e.OptionValues().FVideoCodecName, "mpeg2video");
  EXPECT_EQ(e.OptionValues().FAudioCodecName, "ac3");
  EXPECT_EQ(e.OptionValues().FAudioSampleRate, 48000);
  EXPECT_STREQ(e.OptionValues().FOutputFormat->name, "dvd");
  EXPECT_NEAR(e.OptionValues().FFrameAspect, 16.0 / 9.0, 1e-4);
  EXPECT_TRUE(t.Logged("Assuming 16:9 for aspect ratio"));
  EXPECT_EQ(CodecDefaultInt(e, 1, "b"), 448000);

  // With no norm prefix and nothing to decide the norm, "vcd" fails with the frame-rate error.
  // "pal-bluray" throws as well.
  TEngineUnderTest fresh;
  try {
    fresh.Engine.SetOption("target", "vcd");
    FAIL();
  } catch (const FFmpegException& x) {
    EXPECT_EQ(x.Message(), "frame_rate is invalid.");
  }
  EXPECT_THROW(fresh.Engine.SetOption("target", "pal-bluray"), FFmpegException);

  TEngineUnderTest dv;
  dv.Engine.SetOption("target", "ntsc-dv");
  EXPECT_EQ(dv.Engine.OptionValues().FFramePixFmt, AV_PIX_FMT_YUV411P);
  EXPECT_EQ(dv.Engine.OptionValues().FFrameHeight, 480);
  // ntsc-dv sets the DV size and pixel format but names no codec.
  EXPECT_TRUE(dv.Engine.OptionValues().FVideoCodecName.empty());
  // Applying dv50 directly changes the pixel format to 4:2:2.
  dv.Engine.ApplyTargetPreset("dv50", "pal", "ntsc");
  EXPECT_EQ(dv.Engine.OptionValues().FFramePixFmt, AV_PIX_FMT_YUV422P);
}

// When the norm is left to detection, an input at 30000/1001 fps selects NTSC: 240 lines, GOP 18
// and preload 0.44.
TEST(TargetPresets, AutomaticNormFromTheInput) {
  FixtureSpec ntsc = Clip(false);
  ntsc.fpsNum = 30000;
  ntsc.fpsDen = 1001;
  TEngineUnderTest t;
  // Verbosity is raised to 1 before the preset runs, and the norm guess is then found in the log.
  t.Engine.SetVerbose(1);
  ASSERT_TRUE(t.Engine.AddInputFile(Fixture(ntsc))) << t.Engine.LastError();
  t.Engine.SetOption("target", "vcd");
  EXPECT_TRUE(t.Logged("Assuming NTSC for target."));
  EXPECT_EQ(t.Engine.OptionValues().FFrameHeight, 240);
  EXPECT_EQ(CodecDefaultInt(t.Engine, 0, "g"), 18);
  EXPECT_FLOAT_EQ(t.Engine.OptionValues().FMuxPreload, 0.44f);

  TEngineUnderTest fallback;  // nothing decides: the given default norm
  // A 10 fps rate matches neither norm, so the given default "pal" applies and gives 576 lines.
  fallback.Engine.SetOption("r", "10");
  fallback.Engine.ApplyTargetPreset("svcd", "auto", "pal");
  EXPECT_EQ(fallback.Engine.OptionValues().FFrameHeight, 576);
  // Sets verbosity back to 0.
  fallback.Engine.SetVerbose(0);
}

}  // namespace
}  // namespace pivora::test
