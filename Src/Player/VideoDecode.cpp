// The video decode thread: packets to pictures in the one-slot queue.
#include "Binding/Stubs.h"
#include "Player/PlayThread.h"
#include "Player/Playback.h"

#include <chrono>
#include <cmath>

namespace pivora {

void TPlayback::VideoThread() {
  AVFramePtr frame(ff::av_frame_alloc());
  AVPacketPtr packet(ff::av_packet_alloc());
  bool running = frame && packet;
  while (running) {
    while (FPaused.load() && !VideoQueue.Aborted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TPacketQueue::TItem item;
    if (VideoQueue.Get(packet.get(), true, item) < 0) break;
    switch (item) {
      case TPacketQueue::TItem::Flush:
        ff::avcodec_flush_buffers(VideoCodec.get());
        break;
      case TPacketQueue::TItem::EndOfFile:
        DecodeVideoPacket(nullptr, frame.get(), running);
        break;
      case TPacketQueue::TItem::Packet:
        DecodeVideoPacket(packet.get(), frame.get(), running);
        ff::av_packet_unref(packet.get());
        break;
    }
  }
  FScaler.reset();
  ff::SDL_TLSCleanup();  // SDL's per-thread error text
}

void TPlayback::DecodeVideoPacket(AVPacket* packet, AVFrame* frame, bool& running) {
  // A decoding error drops the packet; the next one goes on.
  if (ff::avcodec_send_packet(VideoCodec.get(), packet) < 0 && packet) return;
  while (running && ff::avcodec_receive_frame(VideoCodec.get(), frame) >= 0) {
    if (QueuePicture(frame, StepVideoClock(frame)) < 0) running = false;
    ff::av_frame_unref(frame);
  }
}

double TPlayback::StepVideoClock(const AVFrame* frame) {
  // A picture without a time stamp follows the one before it. (A picture
  // stamped 0 keeps its time: after a seek to the start, the clock of the
  // old position must not carry over to it.)
  const int64_t ts = frame->best_effort_timestamp;
  double pts;
  if (ts != AV_NOPTS_VALUE) {
    pts = double(ts) * av_q2d(VideoStream->time_base);
    FVideoClock = pts;
  } else {
    pts = FVideoClock;
  }
  const AVRational rate = ff::av_guess_frame_rate(FormatContext, VideoStream, nullptr);
  const double frameDelay = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
  FVideoClock += frameDelay + frame->repeat_pict * frameDelay * 0.5;
  return pts;
}

bool TPlayback::WaitForSlot(const AVFrame* frame) {
  std::unique_lock<std::mutex> lock(PictureMutex);
  PictureCond.wait(lock, [&] { return PictureCount < 1 || VideoQueue.Aborted(); });
  if (VideoQueue.Aborted()) return false;
  if (Picture.Allocated && Picture.Width == frame->width && Picture.Height == frame->height) return true;
  // Textures are made on the event-loop thread: ask it for one and wait.
  Picture.Allocated = false;
  Picture.Width = frame->width;
  Picture.Height = frame->height;
  TPlayThread::Push(TPlayThread::Events().AllocPicture, Generation, 0);
  PictureCond.wait(lock, [&] { return Picture.Allocated || VideoQueue.Aborted(); });
  return !VideoQueue.Aborted();
}

int TPlayback::QueuePicture(const AVFrame* frame, double pts) {
  if (!WaitForSlot(frame)) return -1;
  // The slot is the decode thread's until it is counted in.
  if (!Picture.Planes[0]) return 0;  // no texture could be made: dropped
  if (!HookPicture(frame, pts)) {
    FScaler.reset(ff::sws_getCachedContext(FScaler.release(), frame->width, frame->height,
                                            AVPixelFormat(frame->format), frame->width, frame->height,
                                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!FScaler) {
      Sink.Log(TLogType::ltError, "Cannot initialize the conversion context.", false);
      return -1;
    }
    ff::sws_scale(FScaler.get(), frame->data, frame->linesize, 0, frame->height, Picture.Planes,
                  Picture.Pitches);
  }
  {
    std::lock_guard<std::mutex> lock(PictureMutex);
    Picture.Pts = pts;
    ++PictureCount;
  }
  return 0;
}

// The owner draws on the picture as a bitmap, which then fills the slot.
bool TPlayback::HookPicture(const AVFrame* frame, double pts) {
  if (!Sink.WantsPictures()) return false;
  if (!FHookConverter) FHookConverter = std::make_unique<TBitmapConverter>();
  if (!FHookConverter->FrameToBitmap(frame)) {
    Sink.Log(TLogType::ltError, "Cannot initialize the toRGB conversion context", false);
    return false;
  }
  if (!Sink.HookPicture(FHookConverter->Bitmap(), int64_t(std::nearbyint(pts * 1000000)) - FileStartTime))
    return false;
  if (!FHookConverter->BitmapToFrame(Picture.Planes, Picture.Pitches, AV_PIX_FMT_YUV420P)) {
    Sink.Log(TLogType::ltError, "Cannot initialize the fromRGB conversion context", false);
    return false;
  }
  return true;
}

}  // namespace pivora
