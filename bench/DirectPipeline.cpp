/*
 * Converts input into an mp4 with a hand-built libav pipeline doing the program's default job.
 * Video is decoded, turned clockwise by a transpose filter and encoded with the default codec and
 * bitrate; audio is decoded, resampled into a FIFO and encoded as AAC in 1024-sample frames.
 * Direct opens everything in its constructor, and Run reads packets and then drains each stage in
 * order. Every libav error becomes std::runtime_error through Check, and unique_ptr deleters free
 * whatever was opened if a step throws. Decoders, filters and encoders all run with one thread.
 */
#include "DirectPipeline.h"

#include "Converter/MainJob.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace pivora::bench {

namespace {

// The frame size FeedAudioEncoder hands the AAC encoder; the FIFO starts with room for four such
// frames.
constexpr int kAudioFrame = 1024;

// The program's output settings, so that both sides do the same job.
const TOutputOptions& Settings() {
  // Built once from a default TMainJob, so the codec name, bitrates, rate and channels match the
  // component's default job.
  static const TOutputOptions settings = [] {
    TOutputOptions o;
    FillMainOutputOptions(TMainJob{}, o);
    return o;
  }();
  return settings;
}

struct FrameFree { void operator()(AVFrame* p) const { av_frame_free(&p); } };
struct PacketFree { void operator()(AVPacket* p) const { av_packet_free(&p); } };
struct CodecFree { void operator()(AVCodecContext* p) const { avcodec_free_context(&p); } };
struct InputClose { void operator()(AVFormatContext* p) const { avformat_close_input(&p); } };
// Run already closes pb with avio_closep, which sets it to null, so the file is closed here only
// when a step threw before that.
struct OutputClose {
  void operator()(AVFormatContext* p) const {
    if (p && p->pb) avio_closep(&p->pb);
    avformat_free_context(p);
  }
};
struct GraphFree { void operator()(AVFilterGraph* p) const { avfilter_graph_free(&p); } };
struct InOutFree { void operator()(AVFilterInOut* p) const { avfilter_inout_free(&p); } };
struct SwrFree { void operator()(SwrContext* p) const { swr_free(&p); } };
struct FifoFree { void operator()(AVAudioFifo* p) const { av_audio_fifo_free(p); } };
// av_samples_alloc_array_and_samples makes one sample block, pointed to by p[0], plus the pointer
// array; the block is freed first, then the array.
struct SamplesFree {
  void operator()(uint8_t** p) const {
    if (p) av_freep(&p[0]);
    av_freep(&p);
  }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

// Passes non-negative results through unchanged, so it can wrap calls that return an index or a
// count, such as av_find_best_stream and swr_convert.
int Check(int err, const char* what) {
  if (err < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    throw std::runtime_error(std::string(what) + ": " + buf);
  }
  return err;
}

// Ends a receive loop both when more input is needed and when the stage is fully drained after a
// null send.
bool Again(int r) { return r == AVERROR(EAGAIN) || r == AVERROR_EOF; }

// pkt_timebase is set so decoded timestamps are in the stream's time base, which the buffer filter
// is also given.
CodecPtr OpenDecoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) throw std::runtime_error("no decoder");
  CodecPtr c(avcodec_alloc_context3(codec));
  Check(avcodec_parameters_to_context(c.get(), st->codecpar), "decoder parameters");
  c->thread_count = 1;
  c->pkt_timebase = st->time_base;
  Check(avcodec_open2(c.get(), codec, nullptr), "open decoder");
  return c;
}

class Direct {
 public:
  // Order matters: the filter needs the video decoder's size and format, the resampler needs the
  // audio decoder's layout, and OpenOutput copies parameters from both opened encoders.
  Direct(const std::string& input, const std::string& output) {
    OpenInput(input);
    SetUpVideo();
    SetUpAudio();
    OpenOutput(output);
  }

  void Run() {
    PacketPtr pkt(av_packet_alloc());
    while (av_read_frame(in_.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == vIn_) DecodeVideo(pkt.get());
      else if (pkt->stream_index == aIn_) DecodeAudio(pkt.get());
      av_packet_unref(pkt.get());
    }
    // At the end each stage is drained in turn: decoder, then a null frame to the buffer source,
    // the filtered remainder, then a null frame to the encoder; for audio, decoder, resampler, the
    // last short frame, encoder. The trailer follows the last packet.
    DecodeVideo(nullptr);
    Check(av_buffersrc_add_frame(src_, nullptr), "close filter");
    PullFiltered();
    Encode(venc_.get(), vst_, nullptr);
    DecodeAudio(nullptr);
    ConvertAudio(nullptr, 0);
    FeedAudioEncoder(true);
    Encode(aenc_.get(), ast_, nullptr);
    Check(av_write_trailer(out_.get()), "trailer");
    avio_closep(&out_->pb);
  }

 private:
  void OpenInput(const std::string& input) {
    AVFormatContext* raw = nullptr;
    Check(avformat_open_input(&raw, input.c_str(), nullptr, nullptr), "open input");
    in_.reset(raw);
    Check(avformat_find_stream_info(in_.get(), nullptr), "stream info");
    // A clip without a video or audio stream fails here, since the negative result reaches Check.
    vIn_ = Check(av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), "video stream");
    aIn_ = Check(av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), "audio stream");
    vdec_ = OpenDecoder(in_->streams[vIn_]);
    adec_ = OpenDecoder(in_->streams[aIn_]);
  }

  // buffer -> transpose=clock -> buffersink (yuv420p), then the mpeg4 encoder.
  void SetUpVideo() {
    const AVStream* st = in_->streams[vIn_];
    graph_.reset(avfilter_graph_alloc());
    graph_->nb_threads = 1;
    char args[256];
    // An unknown aspect ratio has numerator 0; the buffer filter is given 1/1 instead.
    const AVRational sar = vdec_->sample_aspect_ratio.num ? vdec_->sample_aspect_ratio : AVRational{1, 1};
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             vdec_->width, vdec_->height, vdec_->pix_fmt, st->time_base.num, st->time_base.den,
             sar.num, sar.den);
    Check(avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                       graph_.get()), "buffer filter");
    Check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph_.get()), "buffersink filter");
    // The sink accepts only yuv420p, so the graph converts any other decoded format; the encoder
    // is set to the same format.
    const AVPixelFormat fmts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
    Check(av_opt_set_int_list(sink_, "pix_fmts", fmts, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN),
          "sink formats");
    // outputs names the source's free pad and inputs the sink's; both lists go to the parser,
    // which may change them, and whatever remains is freed after it.
    std::unique_ptr<AVFilterInOut, InOutFree> outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    AVFilterInOut* ins = inputs.release();
    AVFilterInOut* outs = outputs.release();
    const int r = avfilter_graph_parse_ptr(graph_.get(), "transpose=clock", &ins, &outs, nullptr);
    avfilter_inout_free(&ins);
    avfilter_inout_free(&outs);
    Check(r, "parse filters");
    Check(avfilter_graph_config(graph_.get(), nullptr), "configure filters");

    const AVCodec* codec = avcodec_find_encoder_by_name(Settings().VideoCodec.c_str());
    venc_.reset(avcodec_alloc_context3(codec));
    // Taken from the sink, so the turn is already applied: 1280x720 in gives 720x1280 out.
    venc_->width = av_buffersink_get_w(sink_);
    venc_->height = av_buffersink_get_h(sink_);
    venc_->pix_fmt = AV_PIX_FMT_YUV420P;
    venc_->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
    // Falls back to 25 fps when the stream gives no average rate; the time base is one frame, e.g.
    // 1/30 at 30 fps.
    AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : AVRational{25, 1};
    venc_->time_base = av_inv_q(rate);
    venc_->framerate = rate;
    venc_->bit_rate = Settings().VideoBitrate;
    venc_->thread_count = 1;
    venc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(venc_.get(), codec, nullptr), "open the video encoder");
    sinkTb_ = av_buffersink_get_time_base(sink_);
  }

  void SetUpAudio() {
    // The program names the library's own AAC encoder "libfaac".
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    aenc_.reset(avcodec_alloc_context3(codec));
    aenc_->sample_rate = Settings().AudioSampleRate;
    av_channel_layout_default(&aenc_->ch_layout, Settings().AudioChannels);
    aenc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc_->bit_rate = Settings().AudioBitrate;
    aenc_->time_base = AVRational{1, aenc_->sample_rate};
    aenc_->thread_count = 1;
    aenc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Check(avcodec_open2(aenc_.get(), codec, nullptr), "open aac");

    SwrContext* swr = nullptr;
    Check(swr_alloc_set_opts2(&swr, &aenc_->ch_layout, aenc_->sample_fmt, aenc_->sample_rate,
                              &adec_->ch_layout, adec_->sample_fmt, adec_->sample_rate, 0, nullptr),
          "resampler");
    swr_.reset(swr);
    Check(swr_init(swr), "resampler init");
    fifo_.reset(av_audio_fifo_alloc(aenc_->sample_fmt, aenc_->ch_layout.nb_channels, kAudioFrame * 4));
    afr_.reset(av_frame_alloc());
  }

  void OpenOutput(const std::string& output) {
    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str()), "output");
    out_.reset(raw);
    vst_ = avformat_new_stream(out_.get(), nullptr);
    Check(avcodec_parameters_from_context(vst_->codecpar, venc_.get()), "video parameters");
    // Only a request: avformat_write_header may change the stream time base, which is why Encode
    // rescales to st->time_base.
    vst_->time_base = venc_->time_base;
    ast_ = avformat_new_stream(out_.get(), nullptr);
    Check(avcodec_parameters_from_context(ast_->codecpar, aenc_.get()), "audio parameters");
    ast_->time_base = aenc_->time_base;
    Check(avio_open(&out_->pb, output.c_str(), AVIO_FLAG_WRITE), "open output");
    Check(avformat_write_header(out_.get(), nullptr), "header");
    outPkt_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    filtered_.reset(av_frame_alloc());
  }

  void DecodeVideo(const AVPacket* pkt) {
    Check(avcodec_send_packet(vdec_.get(), pkt), "send video");
    for (;;) {
      const int r = avcodec_receive_frame(vdec_.get(), frame_.get());
      if (Again(r)) return;
      Check(r, "decode video");
      // best_effort_timestamp also gives a time to frames that lack their own pts.
      frame_->pts = frame_->best_effort_timestamp;
      Check(av_buffersrc_add_frame(src_, frame_.get()), "filter input");
      PullFiltered();
    }
  }

  void PullFiltered() {
    for (;;) {
      const int r = av_buffersink_get_frame(sink_, filtered_.get());
      if (Again(r)) return;
      Check(r, "filter output");
      // From the sink's time base to frame counts, e.g. pts 512 at 1/15360 becomes 1 at 1/30.
      filtered_->pts = av_rescale_q(filtered_->pts, sinkTb_, venc_->time_base);
      // Cleared so the encoder picks frame types itself rather than copying the decoder's.
      filtered_->pict_type = AV_PICTURE_TYPE_NONE;
      Encode(venc_.get(), vst_, filtered_.get());
      av_frame_unref(filtered_.get());
    }
  }

  void DecodeAudio(const AVPacket* pkt) {
    Check(avcodec_send_packet(adec_.get(), pkt), "send audio");
    for (;;) {
      const int r = avcodec_receive_frame(adec_.get(), frame_.get());
      if (Again(r)) return;
      Check(r, "decode audio");
      ConvertAudio(const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
      av_frame_unref(frame_.get());
      FeedAudioEncoder(false);
    }
  }

  // Resamples into the FIFO; null input drains the resampler.
  void ConvertAudio(const uint8_t** data, int samples) {
    // An upper bound for this input plus what the resampler still holds; with no input it covers
    // only the held samples, and zero means nothing is left.
    const int room = swr_get_out_samples(swr_.get(), samples);
    if (room <= 0) return;
    // The buffer only grows, when a larger room is needed.
    if (room > convCapacity_) {
      uint8_t** buf = nullptr;
      Check(av_samples_alloc_array_and_samples(&buf, nullptr, 2, room, aenc_->sample_fmt, 0),
            "audio buffer");
      conv_.reset(buf);
      convCapacity_ = room;
    }
    const int n = Check(swr_convert(swr_.get(), conv_.get(), room, data, samples), "resample");
    if (n > 0) Check(av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(conv_.get()), n), "fifo");
  }

  // Sends whole 1024-sample frames; at the end also the last, shorter one.
  void FeedAudioEncoder(bool last) {
    for (;;) {
      const int have = av_audio_fifo_size(fifo_.get());
      // Example: with 1500 samples held and not last, one 1024-sample frame is sent and 476 wait;
      // with last they go as a short final frame and the loop then stops at zero.
      if (have == 0 || (have < kAudioFrame && !last)) return;
      const int n = std::min(have, kAudioFrame);
      // One frame reused; the encoder may still hold the previous buffer.
      if (afr_->buf[0] && afr_->nb_samples == n) {
        Check(av_frame_make_writable(afr_.get()), "audio frame");
      } else {
        av_frame_unref(afr_.get());
        afr_->format = aenc_->sample_fmt;
        afr_->nb_samples = n;
        afr_->sample_rate = aenc_->sample_rate;
        Check(av_channel_layout_copy(&afr_->ch_layout, &aenc_->ch_layout), "layout");
        Check(av_frame_get_buffer(afr_.get(), 0), "audio frame");
      }
      av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(afr_->data), n);
      // Counts samples, matching the 1/sample_rate time base: the third frame gets pts 2048.
      afr_->pts = audioPts_;
      audioPts_ += n;
      Encode(aenc_.get(), ast_, afr_.get());
    }
  }

  // A null frame flushes the encoder; packets are rescaled from the encoder's time base to the
  // stream's before interleaved writing.
  void Encode(AVCodecContext* enc, AVStream* st, const AVFrame* frame) {
    Check(avcodec_send_frame(enc, frame), "encode");
    for (;;) {
      const int r = avcodec_receive_packet(enc, outPkt_.get());
      if (Again(r)) return;
      Check(r, "encode");
      av_packet_rescale_ts(outPkt_.get(), enc->time_base, st->time_base);
      outPkt_->stream_index = st->index;
      Check(av_interleaved_write_frame(out_.get(), outPkt_.get()), "write");
    }
  }

  std::unique_ptr<AVFormatContext, InputClose> in_;
  std::unique_ptr<AVFormatContext, OutputClose> out_;
  int vIn_ = -1, aIn_ = -1;
  CodecPtr vdec_, adec_, venc_, aenc_;
  std::unique_ptr<AVFilterGraph, GraphFree> graph_;
  AVFilterContext* src_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  AVRational sinkTb_{1, 1};
  std::unique_ptr<SwrContext, SwrFree> swr_;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
  std::unique_ptr<uint8_t*, SamplesFree> conv_;
  int convCapacity_ = 0;
  int64_t audioPts_ = 0;
  AVStream* vst_ = nullptr;
  AVStream* ast_ = nullptr;
  PacketPtr outPkt_;
  FramePtr frame_, filtered_, afr_;
};

}  // namespace

// The temporary Direct is destroyed after Run or on a throw, and its deleters free every libav
// object it opened.
void ConvertDirect(const std::string& input, const std::string& output) {
  Direct(input, output).Run();
}

}  // namespace pivora::bench
