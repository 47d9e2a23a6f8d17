/*
 * Decides from an open probe whether a clip's first video stream, and separately its first audio
 * stream, can go into an MP4 unchanged, by looking up their codec IDs in two fixed tables; a
 * refusal comes back as a sentence for the user. LosslessHindrance wraps that check in opening and
 * closing a file. KeyFrameAtOrBefore seeks the probe's own demuxer backward and reads packets to
 * find where a stream copy really starts, converting between microseconds and the stream's time
 * base.
 */
#include "Probe/LosslessCheck.h"

#include "Binding/FFmpegLoader.h"

#include <algorithm>

namespace pivora {

namespace {

// FFmpeg's microsecond time base: times here are microseconds from the file's start, while stream
// positions are in each stream's own time_base.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The codecs an MP4 holds as they are, with the names users know them by.
struct TCopyableCodec {
  AVCodecID Id;
  const char* Name;
};
constexpr TCopyableCodec CopyableVideo[] = {{AV_CODEC_ID_H264, "H.264"},
                                            {AV_CODEC_ID_HEVC, "H.265"},
                                            {AV_CODEC_ID_MPEG4, "MPEG-4 Part 2"},
                                            {AV_CODEC_ID_AV1, "AV1"}};
constexpr TCopyableCodec CopyableAudio[] = {{AV_CODEC_ID_AAC, "AAC"},
                                            {AV_CODEC_ID_MP3, "MP3"},
                                            {AV_CODEC_ID_AC3, "AC-3"},
                                            {AV_CODEC_ID_OPUS, "Opus"}};

template <size_t N>
const TCopyableCodec* FindCodec(const TCopyableCodec (&table)[N], AVCodecID id) {
  for (const TCopyableCodec& c : table)
    if (c.Id == id) return &c;
  return nullptr;
}

std::string CodecName(AVCodecID id) {
  const char* name = ff::avcodec_get_name(id);
  return name ? name : "unknown";
}

}  // namespace

TLosslessCheck CheckLosslessTurn(const TCustomAVProbe& probe) {
  TLosslessCheck check;
  const AVFormatContext* ic = probe.FormatContext();
  if (!ic) {
    check.Reason = "No clip is open.";
    return check;
  }
  check.VideoStream = probe.FirstVideoStream();
  if (check.VideoStream < 0) {
    check.Reason = "The clip has no video to turn.";
    return check;
  }
  // VideoStream stays set in the result even when this codec is refused.
  const AVCodecID video = ic->streams[check.VideoStream]->codecpar->codec_id;
  if (const TCopyableCodec* c = FindCodec(CopyableVideo, video); !c) {
    check.Reason = "Its video (" + CodecName(video) +
                   ") cannot go into an MP4 unchanged; H.264, H.265, MPEG-4 Part 2 and AV1 can.";
    return check;
  }
  // From here the turn is possible; sound only decides whether audio is copied, and an audio codec
  // outside the table still fills AudioCodec with FFmpeg's name for it while CopyAudio stays
  // false.
  check.Possible = true;
  if (probe.FirstAudioStream() >= 0) {
    const AVCodecID audio = ic->streams[probe.FirstAudioStream()]->codecpar->codec_id;
    const TCopyableCodec* c = FindCodec(CopyableAudio, audio);
    check.CopyAudio = c != nullptr;
    check.AudioCodec = c ? c->Name : CodecName(audio);
  }
  return check;
}

std::string LosslessHindrance(TCustomAVProbe& probe, const std::string& fileName) {
  if (!probe.Open(fileName)) return probe.LastError();
  const TLosslessCheck check = CheckLosslessTurn(probe);
  probe.Close();
  return check.Reason;
}

int64_t KeyFrameAtOrBefore(TCustomAVProbe& probe, int64_t time) {
  AVFormatContext* ic = probe.FormatContext();
  const int stream = probe.FirstVideoStream();
  // Checked before the probe's state, so a time of 0 or less gives 0 even with no file open.
  if (time <= 0) return 0;
  if (!ic || stream < 0 || !probe.OwnsContext()) return time;
  const AVStream* st = ic->streams[stream];
  // Example: a start_time of 1,400,000 and a time of 5,000,000 give 6,400,000 µs, which at a
  // 1/90000 time base is a target of 576000.
  const int64_t origin = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t target = ff::av_rescale_q(time + origin, kMicroseconds, st->time_base);
  if (ff::av_seek_frame(ic, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return time;
  AVPacketPtr pkt(ff::av_packet_alloc());
  if (!pkt) return time;
  // The first key picture read there, in decode order, is the one a copy
  // starts with.
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    const bool found = pkt->stream_index == stream && (pkt->flags & AV_PKT_FLAG_KEY);
    // Falls back to the decode stamp when the packet has no presentation stamp.
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    // Unreferenced before the packet is judged, so skipped packets of other streams are not held
    // between reads.
    ff::av_packet_unref(pkt.get());
    if (!found) continue;
    if (pts == AV_NOPTS_VALUE) return time;
    const int64_t at = ff::av_rescale_q(pts, st->time_base, kMicroseconds) - origin;
    // Clamped because the key frame found may lie past time or before the file's start.
    return std::clamp<int64_t>(at, 0, time);
  }
  return time;
}

}  // namespace pivora
