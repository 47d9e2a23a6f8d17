// pivora-readback: reads a finished output back the way a player would, for
// scripts/fuzz-convert.py: opens it with the program's probe, checks that
// each stream's timing and size are sane, and decodes every stream to its
// end.
//
// Prints one line per stream ("stream N video h264: F frames") and a last
// line "playable DURATION" (seconds) or "unplayable: REASON". Exit status 0
// when playable, 2 when not, 1 for a usage or library error.
//
// Usage: pivora-readback FILE
#include "Binding/FFmpegLoader.h"
#include "Binding/MediaHeaders.h"
#include "Binding/Stubs.h"
#include "Common/Support.h"
#include "Engine/EngineErrors.h"
#include "Probe/AVProbe.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace pivora;

struct TStreamRead {
  AVCodecContextPtr Decoder;
  int64_t Frames = 0;
  int Errors = 0;
};

// Why a stream's parameters could not be played, or "" when they can.
std::string StreamFault(const AVStream& st) {
  const AVCodecParameters& par = *st.codecpar;
  if (st.time_base.num <= 0 || st.time_base.den <= 0) return "no time base";
  switch (par.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (par.width <= 0 || par.height <= 0) return "no picture size";
      return "";
    case AVMEDIA_TYPE_AUDIO:
      if (par.sample_rate <= 0) return "no sample rate";
      if (par.ch_layout.nb_channels <= 0) return "no channels";
      return "";
    default:
      return "not a video or audio stream";
  }
}

bool OpenDecoder(const AVStream& st, TStreamRead& read) {
  const AVCodec* codec = ff::avcodec_find_decoder(st.codecpar->codec_id);
  if (!codec) return false;
  read.Decoder.reset(ff::avcodec_alloc_context3(codec));
  if (!read.Decoder || ff::avcodec_parameters_to_context(read.Decoder.get(), st.codecpar) < 0) return false;
  read.Decoder->pkt_timebase = st.time_base;
  return ff::avcodec_open2(read.Decoder.get(), codec, nullptr) >= 0;
}

// Takes every frame the decoder has ready.
void Drain(TStreamRead& read, AVFrame* frame) {
  for (;;) {
    const int r = ff::avcodec_receive_frame(read.Decoder.get(), frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) {
      ++read.Errors;
      return;
    }
    ++read.Frames;
    ff::av_frame_unref(frame);
  }
}

int Unplayable(const std::string& reason) {
  std::printf("unplayable: %s\n", reason.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 1;
  }
  Loader().SetLibraryFolder(AppFolder() + "Dll/");
  if (!Loader().LoadAll(ConverterLibraries)) {
    std::fprintf(stderr, "%s\n", Loader().LastError().c_str());
    return 1;
  }
  ff::av_log_set_level(AV_LOG_QUIET);

  TAVProbe probe;
  if (!probe.Open(argv[1])) return Unplayable(probe.LastError());
  AVFormatContext* in = probe.FormatContext();
  if (in->nb_streams == 0) return Unplayable("no streams");

  std::vector<TStreamRead> streams(in->nb_streams);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const std::string fault = StreamFault(*in->streams[i]);
    if (!fault.empty()) return Unplayable("stream " + std::to_string(i) + ": " + fault);
    if (!OpenDecoder(*in->streams[i], streams[i]))
      return Unplayable("stream " + std::to_string(i) + ": no decoder");
  }

  AVPacketPtr packet(ff::av_packet_alloc());
  AVFramePtr frame(ff::av_frame_alloc());
  if (!packet || !frame) return 1;
  int readError = 0;
  for (;;) {
    const int r = ff::av_read_frame(in, packet.get());
    if (r < 0) {
      if (r != AVERROR_EOF) readError = r;
      break;
    }
    TStreamRead& read = streams[size_t(packet->stream_index)];
    int sent = ff::avcodec_send_packet(read.Decoder.get(), packet.get());
    if (sent == AVERROR(EAGAIN)) {
      Drain(read, frame.get());
      sent = ff::avcodec_send_packet(read.Decoder.get(), packet.get());
    }
    if (sent < 0) ++read.Errors;
    ff::av_packet_unref(packet.get());
    Drain(read, frame.get());
  }
  if (readError) return Unplayable("read error: " + LibraryErrorText(readError));

  bool playable = true;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    TStreamRead& read = streams[i];
    ff::avcodec_send_packet(read.Decoder.get(), nullptr);
    Drain(read, frame.get());
    const AVCodecParameters& par = *in->streams[i]->codecpar;
    std::printf("stream %u %s %s: %lld frames, %d errors\n", i,
                par.codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio", ff::avcodec_get_name(par.codec_id),
                (long long)read.Frames, read.Errors);
    playable = playable && read.Frames > 0 && read.Errors == 0;
  }
  if (!playable) return Unplayable("a stream does not decode cleanly");
  TFileStreamInfo info;
  probe.GetFileStreamInfo(info);
  std::printf("playable %.3f\n", info.Duration > 0 ? double(info.Duration) / 1e6 : 0.0);
  return 0;
}
