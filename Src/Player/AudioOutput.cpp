// Sound and time: decoding audio into the device's form, the audio
// callback, the clocks, the delay between pictures and the pause toggle.
#include "Binding/Stubs.h"
#include "Media/AudioPipeline.h"
#include "Player/DisplayGeometry.h"
#include "Player/Playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace pivora {

namespace {

// Seconds as a double, from the library's microsecond clock, the unit that FFrameTimer and the
// pause arithmetic use.
double Now() { return double(ff::av_gettime()) / 1000000; }

}  // namespace

// Both bounds are inclusive. A rate outside them makes ConvertAudio drop the frame and
// OpenAudioDevice refuse the stream.
bool TPlayback::PlayableSampleRate(int rate) { return rate >= MinAudioSampleRate && rate <= MaxPlayedSampleRate; }

void TPlayback::AudioCallbackThunk(void* self, Uint8* stream, int len) {
  static_cast<TPlayback*>(self)->AudioCallback(stream, len);
}

// Fills all len bytes. When the current buffer is used up it decodes the next frame; when none is
// ready it plays FSilence instead, so the device is never kept waiting. On abort it returns at
// once, and the rest of stream stays the silence written below.
void TPlayback::AudioCallback(Uint8* stream, int len) {
  // Real time: no lock is taken here, the shared values are atomics.
  Shared.AudioCallbackTime.store(ff::av_gettime());
  Shared.AudioCallbacks.fetch_add(1, std::memory_order_relaxed);
  // SDL hands the buffer over as it is: start from silence.
  std::memset(stream, 0, size_t(len));
  while (len > 0) {
    if (AudioBufIndex.load() >= AudioBufSize.load()) {
      double pts = 0;
      const int size = DecodeAudioFrame(pts);
      if (AudioQueue.Aborted()) return;
      // No frame is ready (paused, empty queue or abort pending): 1024 bytes of zeros stand in
      // until the next call tries again.
      if (size < 0) {
        FAudioBufPtr = FSilence.data();
        AudioBufSize.store(int(FSilence.size()));
      } else {
        if (ShowWaveform) KeepWaveform(size);
        FAudioBufPtr = FAudioBuf.data();
        // The size may come back shorter or longer than decoded when audio follows another clock;
        // FAudioBuf has room for the longer case.
        AudioBufSize.store(CorrectAudioSize(size, pts));
      }
      AudioBufIndex.store(0);
    }
    const int index = AudioBufIndex.load();
    // Takes the smaller of what is left in the buffer and what the device still wants. A buffer
    // larger than len is finished on later calls from AudioBufIndex.
    const int n = std::min(AudioBufSize.load() - index, len);
    // Volume and mute are read for every buffer; a volume above 128 is
    // handed over as it is and amplifies.
    if (!Shared.Mute.load())
      ff::SDL_MixAudioFormat(stream, FAudioBufPtr + index, AUDIO_S16SYS, Uint32(n), Shared.AudioVolume.load());
    len -= n;
    stream += n;
    AudioBufIndex.store(index + n);
  }
}

// Returns the byte count of one converted S16 frame in FAudioBuf, or -1 when nothing can be had
// without waiting. pts receives the clock at the frame's start, and AudioClock moves to its end.
// For example, 4096 bytes of stereo at 44100 Hz advance it by 4096 / (2·2·44100) ≈ 0.023 s.
int TPlayback::DecodeAudioFrame(double& pts) {
  AVFrame* frame = FAudioFrame.get();
  for (;;) {
    while (FAudioPacketPending) {
      if (ff::avcodec_receive_frame(AudioCodec.get(), frame) < 0) {
        FAudioPacketPending = false;
        break;
      }
      const int64_t ts = frame->best_effort_timestamp;
      if (ts != AV_NOPTS_VALUE) AudioClock.store(double(ts) * av_q2d(AudioStream->time_base));
      const int size = ConvertAudio(frame);
      ff::av_frame_unref(frame);
      // Frames that convert to nothing, or fail to convert, are skipped, and the decoder is asked
      // for the next one.
      if (size <= 0) continue;
      pts = AudioClock.load();
      AudioClock.store(pts + double(size) / (2.0 * AudioChannels * AudioRate));
      return size;
    }
    // The callback never waits for packets.
    if (FPaused.load() || AudioQueue.Aborted()) return -1;
    TPacketQueue::TItem item;
    // Non-blocking get: an empty queue yields silence for now rather than stalling the real-time
    // callback.
    if (AudioQueue.Get(FAudioPacket.get(), false, item) <= 0) return -1;
    switch (item) {
      case TPacketQueue::TItem::Flush:
        // A flush marker follows a seek; the decoder drops what it held from the old position.
        ff::avcodec_flush_buffers(AudioCodec.get());
        break;
      case TPacketQueue::TItem::EndOfFile:
        // A null packet puts the decoder into draining, so its last frames come out through the
        // loop above.
        ff::avcodec_send_packet(AudioCodec.get(), nullptr);
        FAudioPacketPending = true;
        break;
      case TPacketQueue::TItem::Packet:
        // A packet the decoder refuses is dropped.
        ff::avcodec_send_packet(AudioCodec.get(), FAudioPacket.get());
        ff::av_packet_unref(FAudioPacket.get());
        FAudioPacketPending = true;
        break;
    }
  }
}

// Converts one frame to interleaved S16 at AudioRate with AudioChannels channels and returns the
// byte count, or -1. The converter is rebuilt only when the frame's format, rate or channel layout
// differs from the one it was built for. An unordered or uncopyable layout falls back to the
// default layout for the channel count.
int TPlayback::ConvertAudio(const AVFrame* frame) {
  AVChannelLayout layout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || ff::av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
    ff::av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
  const AVSampleFormat format = AVSampleFormat(frame->format);
  if (!PlayableSampleRate(frame->sample_rate)) return -1;  // a damaged frame: silence
  const bool same = FAudioConverter && format == FConverterFormat && frame->sample_rate == FConverterRate &&
                    ff::av_channel_layout_compare(&layout, &FConverterLayout) == 0;
  if (!same) {
    // The decoder's form may change in mid-stream: a new converter each time.
    FAudioConverter.reset();
    ff::av_channel_layout_uninit(&FConverterLayout);
    AVChannelLayout out{};
    ff::av_channel_layout_default(&out, AudioChannels);
    SwrContext* swr = nullptr;
    const bool ok = layout.nb_channels > 0 && frame->sample_rate > 0 &&
                    ff::swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, AudioRate, &layout, format,
                                            frame->sample_rate, 0, nullptr) >= 0;
    FAudioConverter.reset(swr);
    if (!ok || ff::swr_init(swr) < 0) {
      FAudioConverter.reset();
      const char* from = ff::av_get_sample_fmt_name(format);
      Sink.Log(TLogType::ltError,
                std::string("Cannot convert ") + (from ? from : "unknown") + " sample format to " +
                    ff::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16) + " sample format",
                false);
      ff::av_channel_layout_uninit(&layout);
      return -1;
    }
    FConverterFormat = format;
    FConverterRate = frame->sample_rate;
    // The copy now belongs to FConverterLayout, so it is not uninitialised here.
    FConverterLayout = layout;  // takes over the copy
  } else {
    ff::av_channel_layout_uninit(&layout);
  }
  // An upper bound on output samples for this frame, including any the converter still holds.
  const int capacity = ff::swr_get_out_samples(FAudioConverter.get(), frame->nb_samples);
  if (capacity < 0) return -1;
  const size_t frameBytes = size_t(2 * AudioChannels);
  // Room for what CorrectAudioSize may add (a tenth more); sizes are ints.
  const size_t needed = size_t(capacity) * frameBytes * 11 / 10 + frameBytes;
  if (needed > size_t(std::numeric_limits<int>::max())) return -1;
  if (FAudioBuf.size() < needed) FAudioBuf.resize(needed);
  uint8_t* out[1] = {FAudioBuf.data()};
  const int samples = ff::swr_convert(FAudioConverter.get(), out, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (samples < 0) {
    Sink.Log(TLogType::ltError, "av_audio_convert() failed", false);
    return -1;
  }
  return samples * int(frameBytes);
}

// Copies the decoded int16 samples, all channels interleaved, into the ring SampleArray of
// WaveformSamples entries. It wraps at the end, so only the newest WaveformSamples values are
// kept.
void TPlayback::KeepWaveform(int size) {
  std::lock_guard<std::mutex> lock(WaveLock);
  const int16_t* samples = reinterpret_cast<const int16_t*>(FAudioBuf.data());
  int count = size / 2;
  while (count > 0) {
    const int chunk = std::min(count, WaveformSamples - SampleArrayIndex);
    std::memcpy(SampleArray.data() + SampleArrayIndex, samples, size_t(chunk) * 2);
    samples += chunk;
    count -= chunk;
    SampleArrayIndex += chunk;
    if (SampleArrayIndex >= WaveformSamples) SampleArrayIndex = 0;
  }
}

// Only when audio follows video or the external clock does it change size. Otherwise it keeps a
// weighted sum of audio-minus-master differences. The first 20 differences only fill the average,
// and a lead of 10 s or more resets it. Once the average exceeds the threshold, it asks for
// rate·diff more sample frames, capped at ±10% of the frame. For example, 4096 bytes in stereo are
// 1024 sample frames, giving limits of 3684 and 4504 bytes. A diff of 0.01 s at 44100 Hz asks for
// 441 more frames and is capped at 4504.
int TPlayback::CorrectAudioSize(int size, double) {
  const int sync = Settings.SyncMode;
  const bool audioFollows =
      (sync == TPlaybackSettings::SyncVideo && HasVideo()) || sync == TPlaybackSettings::SyncExternal;
  if (!audioFollows) return size;
  const int n = 2 * AudioChannels;
  const double diff = GetAudioClock() - GetMasterClock();
  if (diff >= 10.0) {
    FAudioDiffAvgCount = 0;
    FAudioDiffCum = 0;
    return size;
  }
  FAudioDiffCum = diff + FAudioDiffAvgCoef * FAudioDiffCum;
  if (FAudioDiffAvgCount < 20) {
    ++FAudioDiffAvgCount;
    return size;
  }
  // Scaling by (1 − coef) turns the geometric sum into a weighted mean of recent differences.
  const double avg = FAudioDiffCum * (1 - FAudioDiffAvgCoef);
  if (std::fabs(avg) < FAudioDiffThreshold) return size;
  const int frames = size / n;
  const int minSize = (frames * 90 / 100) * n;
  const int maxSize = (frames * 110 / 100) * n;
  // Clamped before it becomes an int: diff may be far out after a jump.
  const double change =
      std::clamp(std::nearbyint(AudioRate * diff), double(minSize - size) / n, double(maxSize - size) / n);
  const int wanted = std::clamp(size + int(change) * n, minSize, maxSize);
  if (wanted > size) {
    // Stretch by repeating the last sample frame.
    uint8_t* buf = FAudioBuf.data();
    for (int at = size; at < wanted; at += n) std::memcpy(buf + at, buf + size - n, size_t(n));
  }
  // A shorter result simply drops the tail of the buffer.
  return wanted;
}

// AudioClock marks the end of the decoded data, so the bytes not yet handed to the device are
// subtracted. For example, 2048 bytes left at 44100 Hz stereo is 2048 / 176400 ≈ 0.012 s.
double TPlayback::GetAudioClock() const {
  double clock = AudioClock.load();
  const int64_t bytesPerSecond = int64_t(AudioRate) * 2 * AudioChannels;
  if (HasAudio() && bytesPerSecond != 0)
    clock -= double(AudioBufSize.load() - AudioBufIndex.load()) / bytesPerSecond;
  return clock;
}

double TPlayback::GetVideoClock() const {
  // While paused, the clock stays at the value TogglePause stored.
  const double elapsed = FPaused.load() ? 0 : double(ff::av_gettime() - VideoCurrentPtsTime.load()) / 1000000;
  return VideoCurrentPts.load() + elapsed;
}

double TPlayback::GetExternalClock() const {
  return FExternalClock.load() + double(ff::av_gettime() - FExternalClockTime.load()) * 0.000001;
}

double TPlayback::GetMasterClock() const {
  // When the chosen stream is absent the other kind's clock is used; any other mode uses the
  // external clock.
  switch (Settings.SyncMode) {
    case TPlaybackSettings::SyncVideo: return HasVideo() ? GetVideoClock() : GetAudioClock();
    case TPlaybackSettings::SyncAudio: return HasAudio() ? GetAudioClock() : GetVideoClock();
    default: return GetExternalClock();
  }
}

double TPlayback::FrameDelay(double pts) {
  const int sync = Settings.SyncMode;
  const bool syncToMaster =
      (sync == TPlaybackSettings::SyncAudio && HasAudio()) || sync == TPlaybackSettings::SyncExternal;
  // FFrameTimer advances by this picture's delay. The new sum is passed with the current time to
  // RefreshWait, and its result is returned.
  const double delay = PictureDelay(FTiming, pts, syncToMaster, syncToMaster ? GetMasterClock() : 0);
  return RefreshWait(FFrameTimer.fetch_add(delay) + delay, Now());
}

void TPlayback::TogglePause() {
  if (!FPaused.load()) {
    // Let a seek placed just before the pause start first.
    for (int i = 0; SeekRequest.load() && i <= 100; ++i) {
      if (Reading.load() && i > 20) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The video clock stops where it is.
    VideoCurrentPts.store(GetVideoClock());
    VideoCurrentPtsTime.store(ff::av_gettime());
    FPaused.store(true);
  } else {
    // The frame timer moves on by the time spent paused, and the video
    // clock continues from where it stopped.
    const int64_t now = ff::av_gettime();
    // Without this the frame timer would lag by the whole pause and every picture after resuming
    // would count as late.
    FFrameTimer.fetch_add(double(now - VideoCurrentPtsTime.load()) / 1000000);
    VideoCurrentPtsTime.store(now);
    FPaused.store(false);
  }
}

}  // namespace pivora
