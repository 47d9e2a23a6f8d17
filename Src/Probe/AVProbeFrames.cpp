// Frame side of the probe: decoding one video frame at a time into the
// probe's 24-bit bitmap.
#include "Probe/AVProbe.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Media/Decoder.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace pivora {

namespace {

// Formats up to two integers into a 160-byte buffer; snprintf cuts longer text short, and a format
// with one placeholder ignores b.
std::string Printf(const char* format, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

TAVProbe::~TAVProbe() { ReleaseDecoding(); }

// Clears the frame, the remembered request and the decoder, so the next ReadFrame seeks and opens
// a decoder afresh.
void TAVProbe::ReleaseDecoding() {
  FLastWasImage2 = false;
  FFrameReady = false;
  FEndReached = false;
  FFrameTime = -1;
  FLastFrameTime = -1;
  FLastRequestTime = -1;
  FLastRequestStream = -1;
  if (!FFrameBitmap.isNull()) FFrameBitmap = QImage();
  if (!FLastFrameBitmap.isNull()) FLastFrameBitmap = QImage();
  FConverter.Reset();
  if (FDecoder) {
    std::lock_guard<std::recursive_mutex> guard(LibraryLock());
    FDecoder.reset();
  }
  FDecoderStream = -1;
}

// Decoding state is dropped before the base class closes the container. The base class's Open and
// AttachContext call Close virtually, so they reach this step too.
void TAVProbe::Close() {
  ReleaseDecoding();
  TCustomAVProbe::Close();
}

void TAVProbe::AttachContext(AVFormatContext* context) { TCustomAVProbe::AttachContext(context); }

// Runs before every seek, so frames the decoder still holds from the old position are not returned
// after it.
void TAVProbe::BeforeSeek() {
  if (FDecoder) ff::avcodec_flush_buffers(FDecoder.get());
}

// The black fill keeps the bitmap's size; a bitmap that was never sized stays null and is returned
// as it is.
QImage TAVProbe::FailBlack(int level, const std::string& text) {
  Fail(level, text);
  FFrameBitmap.fill(Qt::black);
  return FFrameBitmap;
}

QImage TAVProbe::GetFrame(int streamIndex) { return ReadFrame(streamIndex, -1); }

// Keeps the decoder while requests stay on one stream. A change of stream closes the old decoder
// under the library lock and opens a new one. A missing decoder and any other open failure give
// different texts.
bool TAVProbe::OpenDecoder(int stream) {
  if (FDecoder && FDecoderStream == stream) return true;
  if (FDecoder) {
    std::lock_guard<std::recursive_mutex> guard(LibraryLock());
    FDecoder.reset();
  }
  FDecoderStream = -1;

  const AVStream* st = FFormatContext->streams[stream];
  // Streams carry parameters only; the probe decodes with its own context.
  int result;
  AVCodecContextPtr decoder = OpenStreamDecoder(st, result);
  if (result == AVERROR_DECODER_NOT_FOUND) {
    FailBlack(0, Printf("Unsupported codec (id=%d) for input file stream #%d",
                        int(st->codecpar->codec_id), stream));
    return false;
  }
  if (!decoder) {
    FailBlack(0, Printf("Error while opening codec for input file stream #%d", stream));
    return false;
  }
  FDecoder = std::move(decoder);
  FDecoderStream = stream;
  return true;
}

QImage TAVProbe::ReadFrame(int streamIndex, int64_t time) {
  // Saved before clearing, because the repeat and continue-forward decisions below depend on
  // whether the previous request produced a frame.
  const bool oldFrameReady = FFrameReady;
  FFrameReady = false;
  FFrameTime = -1;

  if (FFormatContext && !FOwnsContext) {
    Fail(1, "frame cannot be read, handle is readonly.");
    throw std::runtime_error(FLastError);
  }
  if (!FFormatContext) return FailBlack(0, "file not loaded.");
  const int stream = FrameStream(streamIndex);
  if (stream < 0) return FFrameBitmap;

  // A still picture is decoded once; later requests get the stored copy.
  if (FLastWasImage2 && IsStillImageFormat()) return RepeatLastFrame();

  // target is in the stream's time base, offset by the stream's start: 2,000,000 us on a 1/90000
  // stream that starts at 3600 gives 180000 + 3600 = 183600. It stays -1 for a next-frame request,
  // which takes the first frame decoded.
  int64_t target = -1;
  if (time >= 0) {
    const bool sameRequest = time == FLastRequestTime && stream == FLastRequestStream;
    if (oldFrameReady && sameRequest) return RepeatLastFrame();
    // A repeated request that already reached the end reports it again without seeking or
    // decoding.
    if (FEndReached && sameRequest) return FailBlack(2, "stream eof reached.");
    if (!SeekForFrame(stream, time, oldFrameReady)) return FailBlack(0, FLastError);
    const AVStream* st = FFormatContext->streams[stream];
    target = ff::av_rescale_q(time, AVRational{1, 1000000}, st->time_base);
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
  }
  if (!PrepareDecoding(stream)) return FFrameBitmap;
  return DecodeFrame(stream, time, target);
}

// Every negative index means the first video stream. The chosen index must be below the stream
// count and must name a video stream.
int TAVProbe::FrameStream(int streamIndex) {
  int stream = streamIndex;
  if (stream < 0) {
    stream = FFirstVideoStream;
    if (stream < 0) {
      FailBlack(0, "no video stream.");
      return -1;
    }
  }
  if (stream >= FStreamCount) {
    FailBlack(0, Printf("stream index #%d is invalid.", stream));
    return -1;
  }
  if (FFormatContext->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    FailBlack(0, Printf("stream #%d is not video stream.", stream));
    return -1;
  }
  return stream;
}

// A deep copy, so later changes to FFrameBitmap leave the stored frame intact for the next repeat.
QImage TAVProbe::RepeatLastFrame() {
  FFrameBitmap = FLastFrameBitmap.copy();
  FFrameTime = FLastFrameTime;
  FFrameReady = true;
  return FFrameBitmap;
}

// Example: a request for 5 s fell back to a backward seek and produced a frame. A request for 7 s
// on the same stream then decodes on from there, while 3 s or another stream seeks again.
bool TAVProbe::SeekForFrame(int stream, int64_t time, bool frameReady) {
  // After an inexact seek a later time on the same stream is reached by
  // decoding on; anything else seeks.
  const bool continueForward = FSeekInexact && frameReady && FLastRequestTime >= 0 &&
                               FLastRequestTime < time && stream == FLastRequestStream;
  return continueForward || InternalSeek(stream, true, time);
}

// FailBlack logs and stores the text with a period, then the stored text is replaced by the
// version without one. The bitmap is reallocated only when the stream's size differs.
bool TAVProbe::PrepareDecoding(int stream) {
  const AVCodecParameters* par = FFormatContext->streams[stream]->codecpar;
  if (par->width == 0 || par->height == 0) {
    // The log line ends with a period, the kept text does not.
    FailBlack(0, "frame size of codec is invalid.");
    FLastError = "frame size of codec is invalid";
    return false;
  }
  if (!OpenDecoder(stream)) return false;
  if (FFrameBitmap.width() != par->width || FFrameBitmap.height() != par->height)
    FFrameBitmap = QImage(par->width, par->height, QImage::Format_BGR888);
  return true;
}

QImage TAVProbe::DecodeFrame(int stream, int64_t time, int64_t target) {
  AVPacketPtr packet(ff::av_packet_alloc());
  AVFramePtr frame(ff::av_frame_alloc());
  if (!packet || !frame) return FailBlack(0, "out of memory");
  // Set once the input is exhausted and the decoder has been told so; from then on, any failure to
  // receive a frame means the end of the stream.
  bool draining = false;
  for (;;) {
    // Frames already inside the decoder come first; packets only when it
    // needs more input.
    const int result = ff::avcodec_receive_frame(FDecoder.get(), frame.get());
    if (result >= 0) {
      const int64_t pts = frame->best_effort_timestamp;
      // After a backward fallback seek, the decoder starts before target, so frames earlier than
      // target are discarded. Frames without a time stamp are delivered as they are.
      if (FSeekInexact && target >= 0 && pts != AV_NOPTS_VALUE && pts < target) {
        ff::av_frame_unref(frame.get());
        continue;
      }
      if (!Deliver(frame.get())) {
        FFrameBitmap.fill(Qt::black);
        return FFrameBitmap;
      }
      KeepFrame(stream, time, pts);
      return FFrameBitmap;
    }
    // The request is recorded so that asking for the same time again takes the end-of-stream
    // shortcut in ReadFrame.
    if (result == AVERROR_EOF || draining) {
      FailBlack(2, "stream eof reached.");
      FLastRequestTime = time;
      FLastRequestStream = stream;
      FEndReached = true;
      return FFrameBitmap;
    }
    // EAGAIN, or a damaged frame: feed the next packet of the stream.
    if (ff::av_read_frame(FFormatContext, packet.get()) < 0) {
      // End of input: let the decoder hand out the frames it still holds.
      draining = true;
      ff::avcodec_send_packet(FDecoder.get(), nullptr);
      continue;
    }
    // Packets of other streams are released without being decoded.
    if (packet->stream_index == stream) ff::avcodec_send_packet(FDecoder.get(), packet.get());
    ff::av_packet_unref(packet.get());
  }
}

// FFrameTime is measured from the stream's start: pts 183600 with start 3600 on a 1/90000 stream
// gives 180000 ticks, which is 2,000,000 us.
void TAVProbe::KeepFrame(int stream, int64_t time, int64_t pts) {
  const AVStream* st = FFormatContext->streams[stream];
  FFrameTime = pts == AV_NOPTS_VALUE
                   ? -1
                   : ff::av_rescale_q(pts - (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0),
                                      st->time_base, AVRational{1, 1000000});
  FLastFrameBitmap = FFrameBitmap.copy();
  FLastFrameTime = FFrameTime;
  // For a still-picture format, this makes the next ReadFrame return the stored copy instead of
  // decoding again.
  FLastWasImage2 = IsStillImageFormat();
  FFrameReady = true;
  FLastRequestTime = time;
  FLastRequestStream = stream;
}

// A frame without a positive size is rejected before conversion. On either failure, FFrameBitmap
// keeps its previous contents.
bool TAVProbe::Deliver(const AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) {
    Fail(0, "frame size of codec is invalid");
    return false;
  }
  if (!FConverter.FrameToBitmap(frame)) {
    Fail(0, "Cannot initialize the toRGB conversion context");
    return false;
  }
  // Shares the converter's picture until either side changes it.
  FFrameBitmap = FConverter.Bitmap();
  return true;
}

}  // namespace pivora
