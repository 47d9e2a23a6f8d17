// The read loop: packets in timestamp order, timestamp repair, decoding (or
// passing through for stream copy), the hand-over of decoded frames to the
// video, audio and subtitle paths, the end-of-input flush and the trailers.
#include "Engine/Transcode.h"

#include "Binding/UnicodeProtocol.h"

#include "Engine/FFUtils.h"
#include "Engine/MediaLimits.h"
#include "Engine/StageQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pivora {

namespace {

// The common time base of the engine's own clocks: Pts, NextPts, PacketDts, NextPacketDts, the
// file offsets, the start time and the recording time all count in microseconds.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The encoder's media type when the output encodes, else the type its stream parameters carry;
// OutputsComplete uses it to index the per-type frame limits.
int OutputType(const TOutputStreamState& ost) {
  return ost.Encoder ? int(ost.Encoder->codec_type) : int(ost.Stream->codecpar->codec_type);
}

// Length of one video frame in microseconds, from what the stream tells.
int64_t FrameDuration(const AVStream* st, const AVCodecContext* dec) {
  // Prefers the decoder's frame rate, then the stream's average rate, then its real base rate. For
  // 30000/1001 the result is 1000000 * 1001 / 30000 = 33366 by integer division. When no rate is
  // positive the result is 0.
  AVRational fr{0, 1};
  if (dec && dec->framerate.num > 0 && dec->framerate.den > 0) fr = dec->framerate;
  else if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) fr = st->avg_frame_rate;
  else if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) fr = st->r_frame_rate;
  if (fr.num <= 0) return 0;
  return int64_t(1000000) * fr.den / fr.num;
}

// Length of a packet in microseconds: its own, else one audio frame or one
// video frame of the stream; 0 when nothing tells.
int64_t PacketDuration(const TInputStreamState& ist, const AVPacket& pkt) {
  const AVStream* st = ist.Stream;
  const AVCodecParameters* par = st->codecpar;
  // The packet's own duration in the stream time base wins; an audio fallback of 1024 samples at
  // 48000 Hz gives 1000000 * 1024 / 48000 = 21333.
  int64_t duration = pkt.duration > 0 ? ff::av_rescale_q(pkt.duration, st->time_base, kMicroseconds) : 0;
  if (duration <= 0 && par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size > 0 && par->sample_rate > 0)
    duration = int64_t(1000000) * par->frame_size / par->sample_rate;
  if (duration <= 0 && par->codec_type == AVMEDIA_TYPE_VIDEO) duration = FrameDuration(st, ist.Decoder);
  return duration;
}

}  // namespace

// Returns seconds. A video output that encodes counts its frames in SyncPosition, so 250 frames at
// 1/25 give 10 s. Any other output uses the furthest end WriteToMuxer recorded in stream time
// base, or 0 before its first packet.
double TCustomFFmpeg::TRunState::OutputTime(const TOutputStreamState& ost) const {
  if (ost.Encode && ost.Encoder && ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO)
    return double(ost.SyncPosition) * av_q2d(ost.Encoder->time_base);
  if (ost.EndTime == AV_NOPTS_VALUE) return 0;
  return double(ost.EndTime) * av_q2d(ost.Stream->time_base);
}

// Both clocks start together, so the first periodic report comes one progress interval after the
// start.
void TCustomFFmpeg::TRunState::StartClock() {
  Engine.FTimerStart = ff::av_gettime_relative();
  LastReportTime = Engine.FTimerStart;
}

bool TCustomFFmpeg::TRunState::OutputsComplete() const {
  // A sentinel far above any real time: if no output is still fed, a set recording time then
  // always counts as reached.
  double optsMin = 1e100;
  for (const auto& p : Outputs) {
    const TOutputStreamState& ost = *p;
    // Split into stages, the only input file is still being read whenever
    // this is asked (the decode stage owns its end-of-file mark).
    const bool fed = Stages || !Files[Inputs[ost.InputIndex]->FileIndex].EofReached;
    if (fed && !ost.PastEnd) optsMin = std::min(optsMin, OutputTime(ost));
    const int type = OutputType(ost);
    // Any single output reaching its type's frame limit ends the whole run; only types 0 to 3 are
    // checked.
    if (type >= 0 && type < 4 && ost.FrameCount >= Engine.FValues.FMaxFrames[type]) return true;
  }
  // The recording time is in microseconds and is converted to seconds to match OutputTime.
  if (Engine.FValues.FRecordingTime != INT64_MAX &&
      double(Engine.FValues.FRecordingTime) / 1000000.0 <= optsMin)
    return true;
  if (Engine.FValues.FFileSizeLimit) {
    // Only the first output file is measured; seeking by 0 from the current position returns the
    // current byte position.
    AVIOContext* pb = Engine.FOutputFiles[0].Context ? Engine.FOutputFiles[0].Context->pb : nullptr;
    if (pb && ff::avio_seek(pb, 0, SEEK_CUR) > Engine.FValues.FFileSizeLimit) return true;
  }
  return false;
}

// Returns the index of the file to read next, or -1 to stop reading.
int TCustomFFmpeg::TRunState::NextInput() {
  // Split into stages there is one input file, and the output stage says
  // when the outputs are complete.
  if (Stages) return Stages->Abandoned() || Files[0].EofReached ? -1 : 0;
  if (OutputsComplete()) {
    // Completed records that the outputs ended while some file still had data, so EndInputs drains
    // encoders instead of flushing decoders.
    for (const TInputFileState& f : Files) Completed = Completed || !f.EofReached;
    return -1;
  }
  // The input whose outputs are furthest behind.
  double optsMin = 1e100, iptsMin = 1e100;
  int file = -1;
  for (const auto& p : Outputs) {
    const TOutputStreamState& ost = *p;
    const TInputStreamState& ist = *Inputs[ost.InputIndex];
    if (Files[ist.FileIndex].EofReached) continue;
    const double opts = OutputTime(ost);
    const double ipts = double(ist.Pts);
    if (ipts < iptsMin) {
      iptsMin = ipts;
      if (Engine.FValues.FInputSync) file = ist.FileIndex;
    }
    if (opts < optsMin) {
      optsMin = opts;
      if (!Engine.FValues.FInputSync) file = ist.FileIndex;
    }
  }
  return file;
}

void TCustomFFmpeg::TRunState::ReadLoop() {
  AVPacket* pkt = Packet.get();
  // Each pass picks a file, reads one packet, maps it, repairs its timestamps and decodes it.
  while (!Engine.StopRequested()) {
    if (!PassRunGate(Engine)) break;
    const int file = NextInput();
    if (file < 0) break;
    const int r = ff::av_read_frame(Engine.FInputFiles[file].Context.get(), pkt);
    if (r == AVERROR(EAGAIN)) {
      // A source that has no packet yet is retried after a 10000 µs wait at the run gate.
      WaitRunGate(Engine, 10000);
      continue;
    }
    if (r < 0) {
      // A read error counts as end of file for that file; with shortest the loop stops at the
      // first file that ends, otherwise NextInput skips the file from then on.
      Files[file].EofReached = true;
      if (Engine.FValues.FShortest) break;
      continue;
    }
    const int index = MapReadPacket(file, pkt);
    if (index < 0) {
      // Unmapped packets are released here, since DecodeReadPacket never sees them.
      ff::av_packet_unref(pkt);
      continue;
    }
    ApplyInputTimeOffset(file, *Inputs[index], pkt);
    FollowTimestampJump(file, *Inputs[index], pkt);
    DecodeReadPacket(index, pkt);
  }
}

// Returns the global input index, the file's first stream index plus the packet's stream index, or
// -1 for a stream outside the file or an unmapped one.
int TCustomFFmpeg::TRunState::MapReadPacket(int file, const AVPacket* pkt) const {
  AVFormatContext* ic = Engine.FInputFiles[file].Context.get();
  const int s = pkt->stream_index;
  // The dump runs before the mapping check, so unmapped packets are dumped too.
  if (Engine.FValues.FPacketDump && s >= 0 && unsigned(s) < ic->nb_streams)
    ff::av_pkt_dump_log2(nullptr, 2, pkt, Engine.FValues.FHexDump, ic->streams[s]);
  if (s < 0 || s >= Files[file].StreamCount || Inputs[Files[file].FirstStream + s]->Unmapped) return -1;
  return Files[file].FirstStream + s;
}

// Adds the file's offset, then multiplies by the per-stream scale. An offset of 2,000,000 µs in
// time base 1/90000 adds 180000 ticks. A scale of 0 means no scaling, and streams at or beyond
// MaxStreams are never scaled.
void TCustomFFmpeg::TRunState::ApplyInputTimeOffset(int file, const TInputStreamState& ist, AVPacket* pkt) const {
  const int s = ist.StreamIndex;
  const int64_t offset =
      ff::av_rescale_q(Engine.FValues.FInputTimeOffsets[file], kMicroseconds, ist.Stream->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  const double scale = s < MaxStreams ? Engine.FValues.FInputTimeScales[file][s] : 0.0;
  if (scale != 0) {
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = std::llrint(double(pkt->dts) * scale);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = std::llrint(double(pkt->pts) * scale);
  }
}

// Compares the packet's dts in microseconds with the dts the previous packet predicted.
void TCustomFFmpeg::TRunState::FollowTimestampJump(int file, const TInputStreamState& ist, AVPacket* pkt) {
  // Formats with discontinuous timestamps: a jump shifts the file's offset.
  const AVFormatContext* ic = Engine.FInputFiles[file].Context.get();
  if (pkt->dts == AV_NOPTS_VALUE || ist.NextPacketDts == AV_NOPTS_VALUE || !(ic->iformat->flags & AVFMT_TS_DISCONT))
    return;
  const AVRational tb = ist.Stream->time_base;
  const int64_t pktDts = ff::av_rescale_q(pkt->dts, tb, kMicroseconds);
  const int64_t delta = pktDts - ist.NextPacketDts;
  // A jump counts when it exceeds the threshold, given in seconds, or when the dts falls more than
  // 1 µs behind the previous packet; copied timestamps are never touched. With a threshold of 10
  // s, an expected 5,000,000 and a packet at 60,000,000, delta is 55,000,000 and the offset drops
  // by 55 s.
  if ((std::llabs(delta) > int64_t(double(Engine.FValues.FDtsDeltaThreshold) * 1000000.0) ||
       pktDts + 1 < ist.PacketDts) &&
      !Engine.FValues.FCopyTimestamps) {
    // Later packets of this file pick up the new offset through ApplyInputTimeOffset; this packet,
    // already offset, is moved back by hand below.
    Engine.FValues.FInputTimeOffsets[file] -= delta;
    if (Engine.FValues.FVerbose > 2)
      Note(1, Format("timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                     static_cast<long long>(Engine.FValues.FInputTimeOffsets[file])));
    const int64_t d = ff::av_rescale_q(delta, kMicroseconds, tb);
    pkt->dts -= d;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= d;
  }
}

// The packet is released on both paths before PacketEnd, so the loop can reuse it.
void TCustomFFmpeg::TRunState::DecodeReadPacket(int index, AVPacket* pkt) {
  const bool decoded = DecodePacket(index, pkt) >= 0;
  if (!decoded) {
    const TInputStreamState& ist = *Inputs[index];
    // Built before the release because only the stream fields are needed for the text.
    const std::string msg = Format("Error while decoding stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                                   MediaTypeName(ist.Stream->codecpar->codec_type).c_str());
    ff::av_packet_unref(pkt);
    if (Engine.FValues.FStopOnError) Fail(msg);
    if (Engine.FValues.FVerbose >= 0) Note(1, msg);
  } else {
    ff::av_packet_unref(pkt);
  }
  PacketEnd(decoded);
}

void TCustomFFmpeg::TRunState::ReportIfDue() {
  const int64_t now = ff::av_gettime_relative();
  if (now - LastReportTime > Engine.FProgressInterval) {
    LastReportTime = now;
    ReportProgress(false);
  }
}

// Completed means the outputs ended early: the decoders are not flushed, and only the encoders of
// decoded inputs are drained. Otherwise each decoded input gets a null packet, which also flushes
// its filter graph and hands over the flush.
void TCustomFFmpeg::TRunState::EndInputs() {
  if (Completed) {
    DrainEncoders();
    return;
  }
  FlushInputs();
}

void TCustomFFmpeg::TRunState::DrainEncoders() {
  for (auto& ist : Inputs)
    if (ist->Decode) FlushEncoders(*ist);
}

void TCustomFFmpeg::TRunState::FlushInputs() {
  for (size_t i = 0; i < Inputs.size(); ++i)
    if (Inputs[i]->Decode) DecodePacket(int(i), nullptr);
}

void TCustomFFmpeg::TRunState::FinishRun() {
  // Trailers go out in output order, then the final report, then the codecs close; Finished is set
  // only when no stop was requested by the end.
  for (int o = 0; o < Engine.FOutputFileCount; ++o) WriteTrailer(Engine.FOutputFiles[o]);
  ReportProgress(true);
  CloseCodecs();
  Engine.FResult.Finished = !Engine.StopRequested();
}

void TCustomFFmpeg::TRunState::WriteTrailer(TOutputFile& file) {
  // A muxer that moves its index before the data copies the whole file once
  // more while it writes the trailer: that pass reports progress, and a stop
  // that comes during it ends it. A run stopped before it still ends with a
  // whole (shorter) file.
  const bool stoppedBefore = Engine.StopRequested();
  // A stop that was already requested before the trailer does not cut the read-back pass; only a
  // stop arriving during it does.
  auto cut = [this, stoppedBefore] { return !stoppedBefore && Engine.StopRequested(); };
  if (file.Target)
    file.Target->OnReadBack = [this, cut](int64_t done, int64_t size) {
      // The share is frozen at the first read-back call and kept for the rest of the pass.
      if (FrozenShare < 0) FrozenShare = ReadBackShare();
      // A fraction of the pass: 50 of 200 bytes give 0.25, and an unknown size counts as done.
      ReadBackDone = size > 0 ? std::min(1.0, double(done) / double(size)) : 1.0;
      ReportIfDue();
      // AVERROR_EXIT returned from the callback asks the writer to abort the pass.
      return cut() ? AVERROR_EXIT : 0;
    };
  int r = ff::av_write_trailer(file.Context.get());
  if (file.Target) {
    file.Target->OnReadBack = nullptr;
    // A trailer that succeeded can still carry an error from the read-back pass.
    if (r >= 0) r = file.Target->ReadBackError();
  }
  // A pass that started, so ReadBackDone is no longer negative, is shown as complete whatever its
  // outcome.
  if (ReadBackDone >= 0) ReadBackDone = 1.0;
  if (r >= 0) return;
  // Cut short in that pass, the file is neither the old nor the new
  // layout: it must not be kept.
  if (cut()) {
    TrailerAbandoned = true;
    return;
  }
  FailOnWriteError(file, r);
  Fail("av_write_trailer(): " + LibraryErrorText(r));
}

// A null packet means end of input: no timestamp bookkeeping or copying, only flushing.
int TCustomFFmpeg::TRunState::DecodePacket(int index, AVPacket* pkt) {
  TInputStreamState& ist = *Inputs[index];
  // The first call seeds the predicted presentation time from the current one.
  if (ist.NextPts == AV_NOPTS_VALUE) ist.NextPts = ist.Pts;
  if (pkt) {
    const int64_t duration = PacketDuration(ist, *pkt);
    if (pkt->dts != AV_NOPTS_VALUE) {
      ist.PacketDts = ff::av_rescale_q(pkt->dts, ist.Stream->time_base, kMicroseconds);
    } else if (ist.NextPacketDts != AV_NOPTS_VALUE) {
      ist.PacketDts = ist.NextPacketDts;
    }
    // A packet with dts 1,000,000 µs and duration 40,000 predicts the next dts at 1,040,000; a
    // packet without dts takes the last prediction.
    ist.NextPacketDts = ist.PacketDts + duration;
    // Stream copies get the packet before decoding, whatever the decoder then does with it.
    CopyToStreamCopies(index, pkt, duration);
  }
  if (!ist.Decode) return 0;
  const AVMediaType type = ist.Stream->codecpar->codec_type;
  // Subtitles have no flush step here: a null packet returns 0.
  if (type == AVMEDIA_TYPE_SUBTITLE) return pkt ? DecodeSubtitle(ist, pkt) : 0;
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return -1;
  // A drained decoder is not fed again, but the flush steps below still run.
  const int result = ist.DecoderDrained ? 0 : RunDecoder(ist, pkt);
  if (!pkt) {
    FlushFilters(ist);
    HandOverFlush(ist);
  }
  return result;
}

void TCustomFFmpeg::TRunState::CopyToStreamCopies(int index, const AVPacket* pkt, int64_t duration) {
  // Stream copies take the packet as it is, once per packet.
  TInputStreamState& ist = *Inputs[index];
  bool copies = false;
  // True when any output takes this input by stream copy.
  for (const auto& p : Outputs) copies = copies || (p->InputIndex == index && !p->Encode);
  if (ist.Decode && !copies) return;
  // An undecoded stream has no decoder to advance its clocks, so they move here from the packet
  // dts and duration.
  if (!ist.Decode) {
    if (pkt->dts != AV_NOPTS_VALUE) ist.NextPts = ist.PacketDts;
    ist.Pts = ist.NextPts;
    ist.NextPts += duration;
  }
  // A start time of 0 means no cut; otherwise the decode time of a decoded stream, or the Pts of
  // an undecoded one, must reach it.
  const int64_t time = ist.Decode ? ist.PacketDts : ist.Pts;
  if (Engine.FValues.FStartTime == 0 || time >= Engine.FValues.FStartTime) HandOverCopy(ist, pkt);
}

// Every stream-copy output of this input gets the same packet.
void TCustomFFmpeg::TRunState::CopyToOutputs(TInputStreamState& ist, const AVPacket* pkt) {
  const int index = IndexOf(ist);
  for (auto& p : Outputs)
    if (p->InputIndex == index && !p->Encode) CopyPacket(*p, ist, pkt);
}

// Returns -1 when decoding a real packet failed; during a flush errors only end the decoder.
int TCustomFFmpeg::TRunState::RunDecoder(TInputStreamState& ist, const AVPacket* pkt) {
  AVCodecContext* dec = ist.Decoder;
  int result = 0;
  int r = ff::avcodec_send_packet(dec, pkt);
  // EAGAIN and EOF from sending are not failures: the frames are still received below.
  if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN) && pkt) result = -1;
  for (int frames = 0;; ++frames) {
    r = ff::avcodec_receive_frame(dec, Frame.get());
    if (r == AVERROR(EAGAIN)) break;
    if (r == AVERROR_EOF) {
      ist.DecoderDrained = true;
      break;
    }
    if (r < 0) {
      if (pkt) result = -1;
      // An error while flushing marks the decoder drained so it is not flushed again.
      if (!pkt) ist.DecoderDrained = true;
      break;
    }
    if (pkt && frames > 0 && Engine.FValues.FVerbose > 0)
      Note(0, Format("Multiple frames in a packet from stream %d", pkt->stream_index));
    HandleDecodedFrame(ist, Frame.get());
    // Frame is shared, so it is released after each hand-over before the next receive.
    ff::av_frame_unref(Frame.get());
  }
  return result;
}

void TCustomFFmpeg::TRunState::HandleDecodedFrame(TInputStreamState& ist, AVFrame* frame) {
  AVStream* st = ist.Stream;
  const bool video = ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO;
  // The best-effort timestamp is preferred; without either the predicted NextPts is used.
  const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  ist.Pts = ts != AV_NOPTS_VALUE ? ff::av_rescale_q(ts, st->time_base, kMicroseconds) : ist.NextPts;
  if (video) {
    int64_t duration = frame->pkt_duration > 0 ? ff::av_rescale_q(frame->pkt_duration, st->time_base, kMicroseconds)
                                               : FrameDuration(st, ist.Decoder);
    // Repeated fields lengthen the frame: 40,000 µs with repeat_pict 1 give 40000 + 40000 * 1 / 2
    // = 60,000.
    if (frame->repeat_pict > 0) duration += duration * frame->repeat_pict / 2;
    ist.NextPts = ist.Pts + duration;
    ist.Quality = float(frame->quality);
    PreprocessVideoFrame(ist, frame);
  } else {
    // 1024 samples at 48000 Hz move the prediction 21,333 µs ahead.
    if (frame->sample_rate > 0) ist.NextPts = ist.Pts + int64_t(frame->nb_samples) * 1000000 / frame->sample_rate;
    if (Engine.FValues.FAudioVolume != 256 && ff::av_frame_make_writable(frame) >= 0)
      ApplyVolume(frame, Engine.FValues.FAudioVolume);
  }

  // Pacing and the start-time cut come after the clocks move, so frames before the start still
  // advance Pts and NextPts.
  if (Engine.FValues.FNativeRateInput) WaitUntil(ist.Pts, ist);
  if (!(Engine.FValues.FStartTime == 0 || ist.Pts >= Engine.FValues.FStartTime)) return;

  if (video) {
    if (ist.Filter) {
      const TVideoFilterParams& fp = ist.Filter->Params();
      if (frame->format != fp.InPixFmt || frame->width != fp.InWidth || frame->height != fp.InHeight) {
        // The decoder delivers other pictures than its stream announced:
        // the graph takes them and scales them back to the announced size,
        // so that the encoder keeps its size.
        TVideoFilterParams again = fp;
        if (frame->width != fp.InWidth || frame->height != fp.InHeight) {
          // An explicit scale size is kept; otherwise the announced input size becomes the target.
          again.ScaleWidth = fp.ScaleWidth > 0 ? fp.ScaleWidth : fp.InWidth;
          again.ScaleHeight = fp.ScaleHeight > 0 ? fp.ScaleHeight : fp.InHeight;
        }
        again.InPixFmt = AVPixelFormat(frame->format);
        again.InWidth = frame->width;
        again.InHeight = frame->height;
        std::string error;
        if (ist.Filter->Configure(again, error) < 0)
          Fail(error.empty() ? std::string("Error opening filters!") : "Error opening filters: " + error);
      }
      // The frame enters the graph stamped with the microsecond clock; ServeFilteredFrames
      // converts back from the graph's output time base.
      frame->pts = ist.Pts;
      // A frame the graph refuses is dropped without an error.
      if (ist.Filter->Push(frame) < 0) return;
      ServeFilteredFrames(ist);
      return;
    }
    HandOver(TStageItem::skVideo, ist, frame);
  } else {
    HandOver(TStageItem::skAudio, ist, frame);
  }
}

void TCustomFFmpeg::TRunState::ServeFilteredFrames(TInputStreamState& ist) {
  AVFrame* out = Filtered.get();
  // Pulls until Pull returns nonzero; Filtered is reused, so each frame is released after its
  // hand-over.
  while (ist.Filter->Pull(out) == 0) {
    if (out->pts != AV_NOPTS_VALUE) ist.Pts = ff::av_rescale_q(out->pts, ist.Filter->OutTimeBase(), kMicroseconds);
    HandOver(TStageItem::skVideo, ist, out);
    ff::av_frame_unref(out);
  }
}

// Every encoding output of this input gets the picture; statistics are written only when a file
// name is set and the encoder produced bytes.
void TCustomFFmpeg::TRunState::WriteVideoToOutputs(TInputStreamState& ist, AVFrame* picture) {
  for (auto& p : Outputs) {
    TOutputStreamState& ost = *p;
    if (Inputs[ost.InputIndex].get() != &ist || !ost.Encode) continue;
    int size = 0;
    WriteVideoFrame(ost, picture, size);
    if (!Engine.FValues.FVStatsFileName.empty() && size > 0) WriteVideoStats(ost, size);
  }
}

// Each encoding output of this input gets the audio frame together with the timing snapshot seen.
void TCustomFFmpeg::TRunState::WriteAudioToOutputs(TInputStreamState& ist, AVFrame* frame, const TInputTimes& seen) {
  for (auto& p : Outputs) {
    TOutputStreamState& ost = *p;
    if (Inputs[ost.InputIndex].get() != &ist || !ost.Encode) continue;
    WriteAudio(ost, ist, frame, seen);
  }
}

void TCustomFFmpeg::TRunState::FlushFilters(TInputStreamState& ist) {
  // FilterFlushed ensures the null frame is pushed only once per input, even when flushing is
  // asked again.
  if (!ist.Filter || ist.FilterFlushed) return;
  ist.FilterFlushed = true;
  if (ist.Filter->Push(nullptr) >= 0) ServeFilteredFrames(ist);
}

// With a sound slot, audio outputs have its pending packets written by output index instead of an
// encoder flush.
void TCustomFFmpeg::TRunState::FlushEncoders(TInputStreamState& ist, TSoundSlot* sound) {
  // In the order of the outputs, as the packets reach the muxer.
  for (size_t i = 0; i < Outputs.size(); ++i) {
    TOutputStreamState& ost = *Outputs[i];
    if (Inputs[ost.InputIndex].get() != &ist || !ost.Encode) continue;
    if (sound && ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO)
      WriteSoundPackets(*sound, int(i));
    else
      FlushEncoder(ost);
  }
}

// Drains only the audio encoders that take this input.
void TCustomFFmpeg::TRunState::FlushSoundEncoders(TInputStreamState& ist) {
  for (auto& p : Outputs)
    if (Inputs[p->InputIndex].get() == &ist && p->Encode && p->Encoder->codec_type == AVMEDIA_TYPE_AUDIO)
      FlushEncoder(*p);
}

void TCustomFFmpeg::TRunState::FlushEncoder(TOutputStreamState& ost) {
  // Each output is drained at most once, and only after its encoder opened.
  if (!ost.EncoderOpen || ost.EncoderDrained) return;
  switch (ost.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      int r = ost.Audio.Drain();
      if (r < 0 && Engine.FValues.FStopOnError) Fail("av_audio_convert() failed");
      // The conversion buffer is drained first, so its last samples are encoded with the final
      // flag.
      EncodeAudioFrames(ost, true);
      break;
    }
    case AVMEDIA_TYPE_VIDEO: {
      int size = 0;
      // A null picture asks the encoder for its remaining packets.
      EncodeVideo(ost, nullptr, size);
      break;
    }
    default:
      break;
  }
  ost.EncoderDrained = true;
}

// Returns false for packets outside the recording span or from before a seek start.
bool TCustomFFmpeg::TRunState::InCopiedSpan(TOutputStreamState& ost, const TInputStreamState& ist,
                                            const AVPacket* pkt) {
  const AVRational itb = ist.Stream->time_base;
  // Decode order decides the end: every picture shown before the end is
  // decoded before it, and so are the pictures it refers to.
  const int64_t order = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
  // In time base 1/90000 with a 10 s recording time, dts 900000 is 10,000,000 µs and ends the
  // output; PastEnd then removes it from the minimum in OutputsComplete.
  if (Engine.FValues.FRecordingTime != INT64_MAX && order != AV_NOPTS_VALUE &&
      ff::av_rescale_q(order, itb, kMicroseconds) >= Engine.FValues.FRecordingTime) {
    ost.PastEnd = true;
    return false;
  }
  // A seek to the start brings along sound from just before it, and
  // pictures that refer to the group before the key frame it found.
  const bool startedLate = Engine.FInputFiles[ist.FileIndex].StartedAtPosition;
  // A packet with pts -1024 and duration 1024 ends at 0 and is dropped.
  if (startedLate && pkt->pts != AV_NOPTS_VALUE && pkt->pts + pkt->duration <= 0) return false;
  return true;
}

void TCustomFFmpeg::TRunState::CopyPacket(TOutputStreamState& ost, TInputStreamState& ist, const AVPacket* pkt) {
  // Until the first packet is written, packets that are not key frames are skipped unless initial
  // non-key frames are allowed.
  if (ost.FrameCount == 0 && !(pkt->flags & AV_PKT_FLAG_KEY) && !Engine.FValues.FCopyInitialNonKeyframes)
    return;
  if (!InCopiedSpan(ost, ist, pkt)) return;
  AVPacket* op = OutPacket.get();
  if (ff::av_packet_ref(op, pkt) < 0) Fail("av_mallocz fail");
  const AVRational itb = ist.Stream->time_base, otb = ost.Stream->time_base;
  if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    Engine.FResult.AudioSize += op->size;
  } else if (ist.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    Engine.FResult.VideoSize += op->size;
    // Copied video advances SyncPosition, which feeds OutputTime only for encoding outputs.
    ++ost.SyncPosition;
  }
  op->stream_index = ost.StreamIndex;
  op->pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(pkt->pts, itb, otb);
  // A packet without dts is stamped from the input's seen Pts, converted from microseconds.
  op->dts = pkt->dts == AV_NOPTS_VALUE ? ff::av_rescale_q(SeenOf(ist).Pts, kMicroseconds, otb)
                                       : ff::av_rescale_q(pkt->dts, itb, otb);
  op->duration = ff::av_rescale_q(pkt->duration, itb, otb);
  // The output time base is passed as source, so the rescale in WritePacket leaves these values as
  // they are.
  WritePacket(ost, op, otb);
  ++ost.FrameCount;
}

// Finds the longest input duration; if any input lacks a duration, the bound stays as it was.
void TCustomFFmpeg::TRunState::BoundOutputLength() {
  for (int i = 0; i < Engine.FInputFileCount; ++i) {
    const AVFormatContext* ic = Engine.FInputFiles[i].Context.get();
    // Without a duration there is nothing to measure against.
    if (!ic || ic->duration == AV_NOPTS_VALUE || ic->duration <= 0) return;
    LongestInput = std::max(LongestInput, ic->duration);
  }
  // Multiplies only when the product plus the slack fits in int64_t.
  if (LongestInput > 0 && LongestInput < (INT64_MAX - OutputLengthSlack) / MaxOutputLengthFactor)
    LongestOutput = LongestInput * MaxOutputLengthFactor + OutputLengthSlack;
}

// CheckOutputLength treats INT64_MAX as no bound and skips packets without pts.
void TCustomFFmpeg::TRunState::CheckOutputLength(const TOutputStreamState& ost, const AVPacket& pkt) const {
  if (LongestOutput == INT64_MAX || pkt.pts == AV_NOPTS_VALUE) return;
  const int64_t at = ff::av_rescale_q(pkt.pts, ost.Stream->time_base, kMicroseconds);
  if (at <= LongestOutput) return;
  // The input length is rounded to the nearest second: 90,600,000 µs plus 500,000 gives 91 s.
  Fail(Format("The output would last more than %lld s, far longer than the input's %lld s: the input's time "
              "stamps are damaged",
              (long long)(LongestOutput / 1000000), (long long)((LongestInput + 500000) / 1000000)));
}

// Rescales into the stream time base, checks the length bound, then writes directly or through the
// bitstream filter.
void TCustomFFmpeg::TRunState::WritePacket(TOutputStreamState& ost, AVPacket* pkt, AVRational sourceTimeBase) {
  pkt->stream_index = ost.StreamIndex;
  ff::av_packet_rescale_ts(pkt, sourceTimeBase, ost.Stream->time_base);
  CheckOutputLength(ost, *pkt);
  if (!ost.Bsf) {
    WriteToMuxer(ost, pkt);
    return;
  }
  auto failed = [&](int code) {
    const std::string name = ost.Bsf->filter ? ost.Bsf->filter->name : "bsf";
    const std::string text = OpenErrorText(
        Format("%s failed for stream %d, codec %s", name.c_str(), ost.StreamIndex,
               ost.Encode && ost.Encoder && ost.Encoder->codec ? ost.Encoder->codec->name : "copy"),
        code);
    if (Engine.FValues.FStopOnError) Fail(text);
    Engine.Log(0, text);
  };
  int r = ff::av_bsf_send_packet(ost.Bsf.get(), pkt);
  if (r < 0) {
    // A packet the filter refused is released here, since the filter did not take it.
    ff::av_packet_unref(pkt);
    failed(r);
    return;
  }
  while ((r = ff::av_bsf_receive_packet(ost.Bsf.get(), pkt)) == 0) WriteToMuxer(ost, pkt);
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) failed(r);
}

void TCustomFFmpeg::TRunState::WriteToMuxer(TOutputStreamState& ost, AVPacket* pkt) {
  // The muxer refuses a decode time that does not increase.
  if (pkt->dts != AV_NOPTS_VALUE && ost.LastDts != AV_NOPTS_VALUE && pkt->dts <= ost.LastDts) {
    pkt->dts = ost.LastDts + 1;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
  }
  if (pkt->dts != AV_NOPTS_VALUE) ost.LastDts = pkt->dts;
  const int64_t start = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
  if (start != AV_NOPTS_VALUE) {
    const int64_t end = start + (pkt->duration > 0 ? pkt->duration : 0);
    // EndTime keeps the furthest end seen, in stream time base, for OutputTime.
    if (ost.EndTime == AV_NOPTS_VALUE || end > ost.EndTime) ost.EndTime = end;
  }
  int r = ff::av_interleaved_write_frame(OutputContext(ost), pkt);
  if (r < 0) {
    const TOutputFile& file = Engine.FOutputFiles[ost.FileIndex];
    FailOnWriteError(file, r);
    Fail("av_interleaved_write_frame(): " + LibraryErrorText(r));
  }
  // Counted only after the muxer accepted the packet.
  ++ost.PacketsWritten;
}

int TCustomFFmpeg::TRunState::DecodeSubtitle(TInputStreamState& ist, const AVPacket* pkt) {
  AVSubtitle sub{};
  int got = 0;
  // A null packet never reaches here: DecodePacket skips subtitle flushes.
  int r = ff::avcodec_decode_subtitle2(ist.Decoder, &sub, &got, const_cast<AVPacket*>(pkt));
  if (r < 0) return -1;
  if (!got) return 0;
  // Subtitles take their clock from the packet's decode time, not from the decoded contents.
  ist.Pts = ist.PacketDts;
  const AVSubtitleContentPtr contents(&sub);
  if (Engine.FValues.FStartTime == 0 || ist.Pts >= Engine.FValues.FStartTime)
    for (auto& p : Outputs)
      if (Inputs[p->InputIndex].get() == &ist && p->Encode) WriteSubtitle(*p, ist, sub, pkt->pts);
  return 0;
}

void TCustomFFmpeg::TRunState::WriteSubtitle(TOutputStreamState& ost, TInputStreamState& ist, AVSubtitle& sub,
                                            int64_t pts) {
  if (pts == AV_NOPTS_VALUE) {
    if (Engine.FValues.FStopOnError) Fail("Subtitle packets must have a pts");
    Engine.Log(0, "Subtitle packets must have a pts");
    return;
  }
  constexpr int kBufferSize = 65536;
  // Each encoded subtitle must fit in kBufferSize bytes; the packet is then filled from this
  // buffer.
  std::vector<uint8_t> buffer(kBufferSize);
  const bool dvb = ost.Encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  // DVB subtitles are written twice, once at the start and once at the end of display.
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    int size = ff::avcodec_encode_subtitle(ost.Encoder, buffer.data(), kBufferSize, &sub);
    if (size < 0) Fail("Subtitle encoding failed");
    AVPacket* op = OutPacket.get();
    if (ff::av_new_packet(op, size) < 0) Fail("av_mallocz fail");
    std::memcpy(op->data, buffer.data(), size_t(size));
    op->pts = ff::av_rescale_q(pts, ist.Stream->time_base, ost.Stream->time_base);
    // The second packet is shifted by end_display_time times 90: an end of 5000 adds 450000.
    if (dvb) op->pts += 90 * int64_t(i == 0 ? sub.start_display_time : sub.end_display_time);
    op->dts = op->pts;
    WritePacket(ost, op, ost.Stream->time_base);
  }
  // One subtitle counts as one frame even when two packets were written.
  ++ost.FrameCount;
}

// Both times are in microseconds from the input's start; a target of 2,000,000 with 1,950,000
// elapsed waits 50,000 µs, and a lead of 1000 µs or less waits not at all.
void TCustomFFmpeg::TRunState::WaitUntil(int64_t target, const TInputStreamState& ist) {
  const int64_t elapsed = ff::av_gettime_relative() - ist.StartTime;
  if (target - elapsed > 1000) WaitRunGate(Engine, target - elapsed);
}

}  // namespace pivora
