// The audio path: keeping the output in step with the input timestamps,
// rate, channel and sample-format conversion, whole encoder frames from the
// sample FIFO, encoding and writing.
#include "Engine/Transcode.h"

#include "Engine/FFUtils.h"

#include <algorithm>
#include <cmath>

namespace pivora {

void TCustomFFmpeg::TRunState::WriteAudio(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* frame,
                                          const TInputTimes& seen) {
  if (!ost.Audio.IsOpen() || frame->nb_samples <= 0) return;
  const int inRate = frame->sample_rate > 0 ? frame->sample_rate : seen.Streams[size_t(IndexOf(ist))].SampleRate;
  if (inRate <= 0 || frame->ch_layout.nb_channels <= 0) return;
  if (inRate < MinAudioSampleRate)
    Fail(Format("Audio sample rate %d Hz is below the lowest supported rate of %d Hz", inRate,
                MinAudioSampleRate));
  if (inRate > MaxAudioSampleRate)
    Fail(Format("Audio sample rate %d Hz is above the highest supported rate of %d Hz", inRate,
                MaxAudioSampleRate));
  PrepareAudioConversion(ost, *frame, inRate);
  TAudioPlacement place;
  const double syncTime = AudioSyncTime(ost, seen);
  const bool keep = Engine.FValues.FAudioSyncMode != 0 ? KeepAudioInStep(ost, ist, *frame, inRate, syncTime, place)
                                                       : PlaceAudioByTime(ost, *frame, inRate, syncTime, place);
  if (keep) WriteAudioSamples(ost, frame, inRate, place);
}

void TCustomFFmpeg::TRunState::PrepareAudioConversion(TOutputStreamState& ost, const AVFrame& frame, int inRate) {
  // Every frame is checked: a stream may change its form in the middle.
  const AVCodecContext* enc = ost.Encoder;
  const AVSampleFormat inFmt = AVSampleFormat(frame.format);
  if (ost.Audio.Prepare(inFmt, frame.ch_layout, inRate, ost.Resample) >= 0) return;
  const int inCh = frame.ch_layout.nb_channels, encCh = enc->ch_layout.nb_channels;
  if (inCh != encCh || inRate != enc->sample_rate)
    Fail(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inCh, inRate, encCh,
                enc->sample_rate));
  const char* from = ff::av_get_sample_fmt_name(inFmt);
  const char* to = ff::av_get_sample_fmt_name(enc->sample_fmt);
  Fail(Format("Cannot convert %s sample format to %s sample format", from ? from : "?", to ? to : "?"));
}

double TCustomFFmpeg::TRunState::AudioSyncTime(const TOutputStreamState& ost, const TInputTimes& seen) const {
  return double(seen.Streams[size_t(IndexOf(*ost.SyncInput))].Pts - Engine.FValues.FStartTime) / 1000000.0;
}

bool TCustomFFmpeg::TRunState::KeepAudioInStep(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame& frame,
                                               int inRate, double syncTime, TAudioPlacement& place) {
  const int nb = frame.nb_samples;
  const int encRate = ost.Encoder->sample_rate;
  const double delta = syncTime * encRate - double(ost.SyncPosition) - ost.Audio.Size();
  const double idelta = delta * inRate / encRate;
  if (std::fabs(delta) > 50) {
    if (ist.AtStart || std::fabs(delta) > encRate * double(Engine.FValues.FAudioDriftThreshold)) {
      if (idelta < 0) {
        // The output is ahead: drop input samples.
        place.Skip = int(std::min<double>(-std::trunc(idelta), nb));
        if (Engine.FValues.FVerbose > 2)
          Note(1, Format("discarding %d audio samples", int(std::trunc(-delta))));
        if (place.Skip >= nb) return false;
        ist.AtStart = false;
      } else {
        // The output is behind: silence first, at most what fills 128 kB
        // of 16-bit samples together with the block.
        int64_t pad = int64_t(std::trunc(idelta));
        const int64_t limit = 131072 / (2 * frame.ch_layout.nb_channels);
        if (pad + nb <= limit)
          ist.AtStart = false;
        else
          pad = std::max<int64_t>(0, limit - nb);
        place.Silence = std::llrint(double(pad) * encRate / inRate);
        if (Engine.FValues.FVerbose > 2)
          Note(1, Format("adding %d audio samples of silence", int(std::trunc(delta))));
      }
    } else if (Engine.FValues.FAudioSyncMode > 1) {
      const int comp =
          std::clamp(int(std::trunc(delta)), -Engine.FValues.FAudioSyncMode, Engine.FValues.FAudioSyncMode);
      if (Engine.FValues.FVerbose > 2)
        Note(1, Format("compensating audio timestamp drift:%f compensation:%d in:%d", delta, comp, encRate));
      ost.Audio.SetCompensation(comp, encRate);
    }
  }
  if (!ost.AudioStarted) {
    ost.AudioStarted = true;
    ost.NextAudioPts = ost.SyncPosition;
  }
  return true;
}

bool TCustomFFmpeg::TRunState::PlaceAudioByTime(TOutputStreamState& ost, const AVFrame& frame, int inRate,
                                                double syncTime, TAudioPlacement& place) {
  const int nb = frame.nb_samples;
  const int encRate = ost.Encoder->sample_rate;
  ost.SyncPosition = std::llrint(syncTime * encRate) - ost.Audio.Size();
  if (ost.AudioStarted) return true;
  // Samples from before the start of the output (the decoder starts at
  // the key frame before a trim start) are cut, so that the audio stays
  // in step with the video, which drops its early frames likewise.
  if (syncTime < 0) {
    place.Skip = int(std::min<int64_t>(nb, std::llrint(-syncTime * inRate)));
    if (place.Skip >= nb) return false;
  }
  ost.AudioStarted = true;
  const double start = std::max(0.0, syncTime + double(place.Skip) / inRate);
  ost.NextAudioPts = std::llrint(start * encRate);
  return true;
}

void TCustomFFmpeg::TRunState::WriteAudioSamples(TOutputStreamState& ost, AVFrame* frame, int inRate,
                                                 const TAudioPlacement& place) {
  // Bounded steps, each followed by encoding, so that neither a long gap
  // nor a large rate ratio piles up samples, and a stop is seen between
  // steps.
  for (int64_t silence = place.Silence; silence > 0;) {
    const int n = int(std::min<int64_t>(silence, MaxAudioChunk));
    if (ost.Audio.WriteSilence(n) < 0) Fail("Audio encoding failed");
    silence -= n;
    EncodeAudioFrames(ost, false);
    if (Engine.StopRequested()) return;
  }
  const int nb = frame->nb_samples;
  const int encRate = ost.Encoder->sample_rate;
  const int step = int(std::clamp<int64_t>(int64_t(MaxAudioChunk) * inRate / encRate, 1, MaxAudioChunk));
  for (int done = place.Skip; done < nb; done += step) {
    const int n = std::min(step, nb - done);
    const std::vector<uint8_t*> planes = OffsetSamples(frame, done);
    if (ost.Audio.Write(planes.data(), n) < 0) {
      if (Engine.FValues.FStopOnError) Fail("av_audio_convert() failed");
      Note(0, "av_audio_convert() failed");
      return;
    }
    EncodeAudioFrames(ost, false);
    if (Engine.StopRequested()) return;
  }
}

void TCustomFFmpeg::TRunState::EncodeAudioFrames(TOutputStreamState& ost, bool last) {
  AVCodecContext* enc = ost.Encoder;
  const int fs = enc->frame_size;
  const bool variable = fs <= 1 || (enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
  const AVRational samples{1, enc->sample_rate};
  const int64_t limit = Engine.FValues.FRecordingTime != INT64_MAX
                            ? ff::av_rescale(Engine.FValues.FRecordingTime, enc->sample_rate, AV_TIME_BASE)
                            : INT64_MAX;
  AVFrame* frame = ost.AudioFrame.get();
  for (;;) {
    // A stop ends the run promptly; the flush (last) still takes the rest.
    if (!last && Engine.StopRequested()) break;
    const int avail = ost.Audio.Size();
    int n;
    if (variable)
      n = avail;
    else if (avail >= fs)
      n = fs;
    else if (last)
      n = avail;
    else
      break;
    if (n <= 0) break;
    if (ost.Audio.Read(frame, n) < 0) Fail("Audio encoding failed");
    // Nothing beyond the recording time.
    if (ost.NextAudioPts >= limit) continue;
    frame->pts = ff::av_rescale_q(ost.NextAudioPts, samples, enc->time_base);
    ost.NextAudioPts += n;
    ost.SyncPosition += n;
    if (ff::avcodec_send_frame(enc, frame) < 0) Fail("Audio encoding failed");
    ReceivePackets(ost, nullptr);
    if (!variable && n < fs) break;  // a short frame is the last one
  }
  if (last) {
    int r = ff::avcodec_send_frame(enc, nullptr);
    if (r < 0 && r != AVERROR_EOF) Fail("Audio encoding failed");
    ReceivePackets(ost, nullptr);
  }
}

}  // namespace pivora
