// The audio between decoder and encoder: conversion, framing and volume.
#include "EngineRunTestSupport.h"
#include "Media/AudioPipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace pivora;
using namespace pivora::test;

namespace {

AVFramePtr MakeAudio(AVSampleFormat fmt, int channels, int rate, int samples) {
  AVFramePtr f(ff::av_frame_alloc());
  f->format = fmt;
  f->sample_rate = rate;
  f->nb_samples = samples;
  ff::av_channel_layout_default(&f->ch_layout, channels);
  if (ff::av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  return f;
}

class AudioPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

}  // namespace

// 48 kHz 5.1 s16 into the AAC encoder's form: 44.1 kHz stereo planar float,
// taken out in 1024-sample frames.
TEST_F(AudioPipelineTest, ConvertsAndFramesFiveOneAt48kToStereoFltpAt44k) {
  AVChannelLayout stereo{};
  ff::av_channel_layout_default(&stereo, 2);
  TAudioPipeline p;
  ASSERT_TRUE(p.Open(AV_SAMPLE_FMT_FLTP, stereo, 44100));
  AVChannelLayout six{};
  ff::av_channel_layout_default(&six, 6);
  EXPECT_TRUE(p.Differs(AV_SAMPLE_FMT_S16, six, 48000));
  EXPECT_FALSE(p.Differs(AV_SAMPLE_FMT_FLTP, stereo, 44100));
  ASSERT_EQ(p.CreateConverter(AV_SAMPLE_FMT_S16, six, 48000), 0);

  // One second of a 1 kHz tone on every channel.
  int total = 0;
  for (int block = 0; block < 10; ++block) {
    AVFramePtr in = MakeAudio(AV_SAMPLE_FMT_S16, 6, 48000, 4800);
    auto* s = reinterpret_cast<int16_t*>(in->data[0]);
    for (int i = 0; i < 4800; ++i)
      for (int c = 0; c < 6; ++c)
        s[i * 6 + c] = int16_t(8000 * std::sin(2 * M_PI * 1000 * (block * 4800 + i) / 48000.0));
    int n = p.Write(in->extended_data, in->nb_samples);
    ASSERT_GE(n, 0);
    total += n;
  }
  int drained = p.Drain();
  ASSERT_GE(drained, 0);
  total += drained;
  EXPECT_NEAR(total, 44100, 64);
  EXPECT_EQ(p.Size(), total);

  AVFramePtr frame(ff::av_frame_alloc());
  int frames = 0;
  while (p.Size() >= 1024) {
    ASSERT_EQ(p.Read(frame.get(), 1024), 0);
    EXPECT_EQ(frame->nb_samples, 1024);
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(frame->ch_layout.nb_channels, 2);
    ++frames;
  }
  EXPECT_EQ(frames, total / 1024);
  // The tone survived: the middle of the last frame is not silent.
  const float* left = reinterpret_cast<const float*>(frame->data[0]);
  float peak = 0;
  for (int i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(left[i]));
  EXPECT_GT(peak, 0.1f);
  // The short rest comes out as one last frame.
  int rest = p.Size();
  ASSERT_GT(rest, 0);
  ASSERT_EQ(p.Read(frame.get(), rest), 0);
  EXPECT_EQ(frame->nb_samples, rest);
  EXPECT_EQ(p.Size(), 0);
  ff::av_channel_layout_uninit(&stereo);
  ff::av_channel_layout_uninit(&six);
}

TEST_F(AudioPipelineTest, SameFormPassesStraightAndSilenceIsZero) {
  AVChannelLayout stereo{};
  ff::av_channel_layout_default(&stereo, 2);
  TAudioPipeline p;
  ASSERT_TRUE(p.Open(AV_SAMPLE_FMT_FLTP, stereo, 44100));
  AVFramePtr in = MakeAudio(AV_SAMPLE_FMT_FLTP, 2, 44100, 100);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 100; ++i) reinterpret_cast<float*>(in->data[c])[i] = 0.25f * (c + 1);
  EXPECT_EQ(p.WriteSilence(10), 10);
  EXPECT_EQ(p.Write(in->extended_data, 100), 100);
  AVFramePtr out(ff::av_frame_alloc());
  ASSERT_EQ(p.Read(out.get(), 110), 0);
  const float* r = reinterpret_cast<const float*>(out->data[1]);
  EXPECT_EQ(r[0], 0.0f);
  EXPECT_EQ(r[9], 0.0f);
  EXPECT_EQ(r[10], 0.5f);
  EXPECT_EQ(r[109], 0.5f);
  ff::av_channel_layout_uninit(&stereo);
}

TEST_F(AudioPipelineTest, VolumeScalesEveryFormatAndClampsIntegers) {
  AVFramePtr s16 = MakeAudio(AV_SAMPLE_FMT_S16, 2, 44100, 2);
  auto* s = reinterpret_cast<int16_t*>(s16->data[0]);
  s[0] = 1000;
  s[1] = -1000;
  s[2] = 20000;
  s[3] = -20000;
  ApplyVolume(s16.get(), 512);
  EXPECT_EQ(s[0], 2000);
  EXPECT_EQ(s[1], -2000);
  EXPECT_EQ(s[2], 32767);
  EXPECT_EQ(s[3], -32768);

  AVFramePtr flt = MakeAudio(AV_SAMPLE_FMT_FLTP, 2, 44100, 1);
  reinterpret_cast<float*>(flt->data[0])[0] = 0.5f;
  reinterpret_cast<float*>(flt->data[1])[0] = -0.25f;
  ApplyVolume(flt.get(), 128);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(flt->data[0])[0], 0.25f);
  EXPECT_FLOAT_EQ(reinterpret_cast<float*>(flt->data[1])[0], -0.125f);

  AVFramePtr same = MakeAudio(AV_SAMPLE_FMT_S16, 1, 44100, 1);
  reinterpret_cast<int16_t*>(same->data[0])[0] = 12345;
  ApplyVolume(same.get(), 256);
  EXPECT_EQ(reinterpret_cast<int16_t*>(same->data[0])[0], 12345);
}

TEST_F(AudioPipelineTest, OffsetSamplesSkipsPerChannel) {
  AVFramePtr planar = MakeAudio(AV_SAMPLE_FMT_FLTP, 2, 44100, 10);
  std::vector<uint8_t*> out = OffsetSamples(planar.get(), 3);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], planar->data[0] + 12);
  EXPECT_EQ(out[1], planar->data[1] + 12);
  AVFramePtr packed = MakeAudio(AV_SAMPLE_FMT_S16, 2, 44100, 10);
  out = OffsetSamples(packed.get(), 3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], packed->data[0] + 12);
  // Beyond the eight planes of AVFrame.data: every channel has its pointer.
  AVFramePtr many = MakeAudio(AV_SAMPLE_FMT_FLTP, 16, 44100, 10);
  out = OffsetSamples(many.get(), 3);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(out[15], many->extended_data[15] + 12);
}

// Planar input with more channels than AVFrame.data has slots, in forms
// that change from frame to frame and back to the encoder's own: each is
// converted whole (the sanitizer build sees any read past the planes), and
// what a replaced converter held is not lost.
TEST_F(AudioPipelineTest, FollowsChangingFormsWithAnyChannelCount) {
  AVChannelLayout stereo{};
  ff::av_channel_layout_default(&stereo, 2);
  TAudioPipeline p;
  ASSERT_TRUE(p.Open(AV_SAMPLE_FMT_FLTP, stereo, 44100));
  struct TForm {
    AVSampleFormat Format;
    int Channels;
    int Rate;
  };
  const TForm forms[] = {{AV_SAMPLE_FMT_S16, 2, 48000},  {AV_SAMPLE_FMT_FLTP, 9, 48000},
                         {AV_SAMPLE_FMT_S32P, 16, 22050}, {AV_SAMPLE_FMT_FLTP, 12, 44100},
                         {AV_SAMPLE_FMT_FLTP, 2, 44100},  {AV_SAMPLE_FMT_U8, 3, 8000}};
  double expected = 0;
  int total = 0;
  for (const TForm& f : forms) {
    AVFramePtr in = MakeAudio(f.Format, f.Channels, f.Rate, f.Rate / 10);
    ASSERT_NE(in, nullptr);
    ff::av_samples_set_silence(in->extended_data, 0, in->nb_samples, f.Channels, f.Format);
    ASSERT_EQ(p.Prepare(f.Format, in->ch_layout, f.Rate, false), 0) << f.Channels;
    const bool same = f.Format == AV_SAMPLE_FMT_FLTP && f.Channels == 2 && f.Rate == 44100;
    EXPECT_EQ(p.HasConverter(), !same);
    const std::vector<uint8_t*> planes = OffsetSamples(in.get(), 0);
    const int n = p.Write(planes.data(), in->nb_samples);
    ASSERT_GE(n, 0);
    expected += 4410;
  }
  ASSERT_GE(p.Drain(), 0);
  total = p.Size();
  // A tenth of a second each; resampler delays are handed on, not dropped.
  EXPECT_NEAR(total, expected, 64);
  ff::av_channel_layout_uninit(&stereo);
}
