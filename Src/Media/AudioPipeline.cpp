/*
 * Scales audio samples in place, and converts decoded audio into one fixed output format buffered
 * in a FIFO. Open fixes the output format, layout and rate, and allocates the FIFO. Prepare,
 * called with each input's format, either passes samples straight through or builds a resampler,
 * draining the old one's tail first. Write and WriteSilence push samples into the FIFO, using the
 * resampler and the scratch buffer sized by Grow when a resampler exists. Read takes frames of a
 * requested size out. Close, also run by the destructor, frees everything.
 */
#include "Media/AudioPipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pivora {

namespace {

template <typename T>
void ScaleInt(uint8_t* p, int count, int volume) {
  T* s = reinterpret_cast<T*>(p);
  for (int i = 0; i < count; ++i) {
    // Volume is in 1/256 units with rounding, and results past the type's range are clamped. An
    // int16 sample of 1000 at volume 128 gives (128000 + 128) >> 8 = 500, and 30000 at volume 512
    // becomes 32767.
    int64_t v = (int64_t(s[i]) * volume + 128) >> 8;
    v = std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    s[i] = T(v);
  }
}

template <typename T>
void ScaleFloat(uint8_t* p, int count, int volume) {
  T* s = reinterpret_cast<T*>(p);
  const T f = T(volume) / T(256);
  // Float samples are scaled without clamping, so values may leave the -1..1 range.
  for (int i = 0; i < count; ++i) s[i] *= f;
}

// A layout with named channels for a count given without an order, so that
// the resampler can mix it down: the count's default layout, or else the
// first channels of the standard order (front left, front right, centre,
// ...). Counts the standard order cannot name stay unspecified and are
// refused by the resampler.
void KnownLayout(AVChannelLayout* layout, int channels) {
  ff::av_channel_layout_default(layout, channels);
  if (layout->order != AV_CHANNEL_ORDER_UNSPEC || channels >= 64) return;
  AVChannelLayout named{};
  // The lowest bits name the first channels of the standard order, for example 0x1FF for 9
  // channels. Counts of 64 or more are excluded above because this mask would need more than 64
  // bits.
  if (ff::av_channel_layout_from_mask(&named, (uint64_t(1) << channels) - 1) == 0) *layout = named;
}

}  // namespace

void ApplyVolume(AVFrame* frame, int volume) {
  if (!frame || volume == 256 || frame->nb_samples <= 0) return;
  const AVSampleFormat fmt = AVSampleFormat(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = ff::av_sample_fmt_is_planar(fmt);
  const int planes = planar ? channels : 1;
  // Planar audio has one plane per channel holding nb_samples values. Packed audio has a single
  // interleaved plane, so stereo with 1024 samples is scaled as 2048 values.
  const int count = planar ? frame->nb_samples : frame->nb_samples * channels;
  for (int pl = 0; pl < planes; ++pl) {
    uint8_t* p = frame->extended_data[pl];
    // Mapping to the packed format lets each case serve both the planar and packed variant. Other
    // formats are left unchanged.
    switch (ff::av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_U8: {
        // Unsigned 8-bit samples are centred on 128.
        for (int i = 0; i < count; ++i) {
          // For example, 200 at volume 128 becomes (72 * 128 + 128) >> 8 = 36, which is stored as
          // 164.
          int v = ((int(p[i]) - 128) * volume + 128) >> 8;
          p[i] = uint8_t(std::clamp(v, -128, 127) + 128);
        }
        break;
      }
      case AV_SAMPLE_FMT_S16: ScaleInt<int16_t>(p, count, volume); break;
      case AV_SAMPLE_FMT_S32: ScaleInt<int32_t>(p, count, volume); break;
      case AV_SAMPLE_FMT_S64: {
        int64_t* s = reinterpret_cast<int64_t*>(p);
        for (int i = 0; i < count; ++i) {
          // The product is formed in long double because an int64 sample times volume can overflow
          // int64.
          long double v = static_cast<long double>(s[i]) * volume / 256.0L;
          v = std::clamp<long double>(v, static_cast<long double>(INT64_MIN),
                                      static_cast<long double>(INT64_MAX));
          s[i] = int64_t(v);
        }
        break;
      }
      case AV_SAMPLE_FMT_FLT: ScaleFloat<float>(p, count, volume); break;
      case AV_SAMPLE_FMT_DBL: ScaleFloat<double>(p, count, volume); break;
      default: break;
    }
  }
}

std::vector<uint8_t*> OffsetSamples(const AVFrame* frame, int skip) {
  const AVSampleFormat fmt = AVSampleFormat(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bps = ff::av_get_bytes_per_sample(fmt);
  std::vector<uint8_t*> out;
  // More channels than AVFrame.data holds live in extended_data only.
  if (ff::av_sample_fmt_is_planar(fmt)) {
    for (int c = 0; c < channels; ++c) out.push_back(frame->extended_data[c] + size_t(skip) * bps);
  } else {
    // Packed samples interleave the channels, so skipping 10 stereo int16 samples moves 10 * 2 * 2
    // = 40 bytes.
    out.push_back(frame->extended_data[0] + size_t(skip) * bps * channels);
  }
  return out;
}

TAudioPipeline::~TAudioPipeline() { Close(); }

bool TAudioPipeline::Open(AVSampleFormat format, const AVChannelLayout& layout, int rate) {
  Close();
  FFormat = format;
  if (ff::av_channel_layout_copy(&FLayout, &layout) < 0) return false;
  FRate = rate;
  // 4096 is only the starting capacity; av_audio_fifo_write grows the FIFO as needed.
  FFifo.reset(ff::av_audio_fifo_alloc(format, FLayout.nb_channels, 4096));
  return FFifo != nullptr;
}

bool TAudioPipeline::Differs(AVSampleFormat format, const AVChannelLayout& layout, int rate) const {
  if (format != FFormat || rate != FRate) return true;
  if (layout.nb_channels != FLayout.nb_channels) return true;
  // An unspecified order with the same channel count is taken as the same.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || FLayout.order == AV_CHANNEL_ORDER_UNSPEC)
    return false;
  return ff::av_channel_layout_compare(&layout, &FLayout) != 0;
}

int TAudioPipeline::Prepare(AVSampleFormat format, const AVChannelLayout& layout, int rate,
                            bool forceConverter) {
  // Input that matches the output needs no converter. An existing converter is first drained into
  // the FIFO, so its buffered samples are not lost, and then dropped.
  if (!forceConverter && !Differs(format, layout, rate)) {
    if (!FSwr) return 0;
    const int r = Drain();
    DropConverter();
    return r < 0 ? r : 0;
  }
  // The same input as the current converter keeps it, along with its buffered samples and
  // compensation. This compare is exact, unlike the one in Differs.
  if (FSwr && format == FInFormat && rate == FInRate &&
      ff::av_channel_layout_compare(&layout, &FInLayout) == 0)
    return 0;
  if (FSwr) {
    const int r = Drain();
    if (r < 0) return r;
  }
  return CreateConverter(format, layout, rate);
}

void TAudioPipeline::DropConverter() {
  FSwr.reset();
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FInLayout);
  FInLayout = AVChannelLayout{};
  FInFormat = AV_SAMPLE_FMT_NONE;
  FInRate = 0;
}

int TAudioPipeline::CreateConverter(AVSampleFormat format, const AVChannelLayout& layout, int rate) {
  DropConverter();
  // An input layout without a channel order, or with no channels, gets a named layout, so the
  // resampler can remix it. A count of zero is taken as two channels.
  AVChannelLayout in{};
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels <= 0)
    KnownLayout(&in, layout.nb_channels > 0 ? layout.nb_channels : 2);
  else if (ff::av_channel_layout_copy(&in, &layout) < 0)
    return AVERROR(ENOMEM);
  AVChannelLayout out{};
  if (FLayout.order == AV_CHANNEL_ORDER_UNSPEC)
    ff::av_channel_layout_default(&out, FLayout.nb_channels);
  else
    ff::av_channel_layout_copy(&out, &FLayout);
  SwrContext* s = nullptr;
  int r = ff::swr_alloc_set_opts2(&s, &out, FFormat, FRate, &in, format, rate, 0, nullptr);
  ff::av_channel_layout_uninit(&in);
  ff::av_channel_layout_uninit(&out);
  if (r < 0 || !s) return r < 0 ? r : AVERROR(ENOMEM);
  FSwr.reset(s);
  // A fixed resampling filter, so that every run converts alike: length
  // 16, 2^10 phases, not linear, cutoff 0.8.
  ff::av_opt_set_int(s, "filter_size", 16, 0);
  ff::av_opt_set_int(s, "phase_shift", 10, 0);
  ff::av_opt_set_int(s, "linear_interp", 0, 0);
  ff::av_opt_set(s, "cutoff", "0.8", 0);
  r = ff::swr_init(s);
  if (r < 0) {
    FSwr.reset();
    return r;
  }
  FInFormat = format;
  FInRate = rate;
  // The input layout is stored as given, not the named one, so that Prepare's exact compare
  // matches the next frame of the same input.
  r = ff::av_channel_layout_copy(&FInLayout, &layout);
  if (r < 0) DropConverter();
  return r;
}

int TAudioPipeline::SetCompensation(int delta, int distance) {
  // Without a converter there is nothing to compensate. Prepare's forceConverter creates one even
  // when the formats match.
  if (!FSwr) return AVERROR(EINVAL);
  return ff::swr_set_compensation(FSwr.get(), delta, distance);
}

int TAudioPipeline::Grow(int samples) {
  // The scratch buffer only grows; a request within its current size reuses it.
  if (samples <= FBufferSamples && FSamples) return 0;
  FSamples.reset();
  FBufferSamples = 0;
  const int channels = FLayout.nb_channels;
  const int planes = ff::av_sample_fmt_is_planar(FFormat) ? channels : 1;
  FBuffer.assign(size_t(std::max(planes, 1)), nullptr);
  int linesize = 0;
  // One block for all planes, starting at the first plane.
  int r = ff::av_samples_alloc(FBuffer.data(), &linesize, channels, samples, FFormat, 0);
  if (r < 0) return r;
  FSamples.reset(FBuffer[0]);
  FBufferSamples = samples;
  return 0;
}

int TAudioPipeline::Write(uint8_t* const* data, int nbSamples) {
  if (!FFifo) return AVERROR(EINVAL);
  if (nbSamples <= 0) return 0;
  // Without a converter, the input must already be in the output format, and it goes straight into
  // the FIFO.
  if (!FSwr)
    return ff::av_audio_fifo_write(FFifo.get(), const_cast<void**>(reinterpret_cast<void* const*>(data)), nbSamples);
  int room = ff::swr_get_out_samples(FSwr.get(), nbSamples);
  if (room < 0) return room;
  int r = Grow(room + 16);
  if (r < 0) return r;
  int n = ff::swr_convert(FSwr.get(), FBuffer.data(), FBufferSamples, const_cast<const uint8_t**>(data),
                          nbSamples);
  // n is 0 when the resampler holds all input in its delay, and that 0 is returned as is.
  if (n <= 0) return n;
  return ff::av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FBuffer.data()), n);
}

int TAudioPipeline::WriteSilence(int nbSamples) {
  if (!FFifo) return AVERROR(EINVAL);
  if (nbSamples <= 0) return 0;
  int r = Grow(nbSamples);
  if (r < 0) return r;
  r = ff::av_samples_set_silence(FBuffer.data(), 0, nbSamples, FLayout.nb_channels, FFormat);
  if (r < 0) return r;
  return ff::av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FBuffer.data()), nbSamples);
}

int TAudioPipeline::Drain() {
  if (!FSwr || !FFifo) return 0;
  int total = 0;
  for (;;) {
    int room = ff::swr_get_out_samples(FSwr.get(), 0);
    if (room <= 0) break;
    int r = Grow(room + 16);
    if (r < 0) return r;
    // Null input with zero samples flushes the resampler's delayed output. The loop repeats until
    // nothing more comes out.
    int n = ff::swr_convert(FSwr.get(), FBuffer.data(), FBufferSamples, nullptr, 0);
    if (n <= 0) break;
    r = ff::av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FBuffer.data()), n);
    if (r < 0) return r;
    total += n;
  }
  return total;
}

int TAudioPipeline::Size() const { return FFifo ? ff::av_audio_fifo_size(FFifo.get()) : 0; }

int TAudioPipeline::Read(AVFrame* frame, int n) {
  if (!FFifo || n <= 0) return AVERROR(EINVAL);
  // The encoder may still hold a reference to the last frame's buffer; a
  // frame of another size or a shared buffer gets a fresh one.
  if (frame->buf[0] && (frame->nb_samples != n || ff::av_frame_make_writable(frame) < 0))
    ff::av_frame_unref(frame);
  if (!frame->buf[0]) {
    frame->format = FFormat;
    frame->sample_rate = FRate;
    frame->nb_samples = n;
    int r = ff::av_channel_layout_copy(&frame->ch_layout, &FLayout);
    if (r < 0) return r;
    r = ff::av_frame_get_buffer(frame, 0);
    if (r < 0) return r;
  }
  int got = ff::av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(frame->extended_data), n);
  if (got < 0) return got;
  // got is below n when the FIFO holds fewer samples, so a request for 1024 with 700 buffered
  // yields 700.
  frame->nb_samples = got;
  return 0;
}

void TAudioPipeline::Close() {
  DropConverter();
  FFifo.reset();
  FSamples.reset();
  FBuffer.clear();
  FBufferSamples = 0;
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FLayout);
  FLayout = AVChannelLayout{};
}

}  // namespace pivora
