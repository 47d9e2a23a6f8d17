/*
 * Runs the video area of one playback on the event-loop thread. OpenVideoMode makes the window and
 * the software renderer the first time they are needed. AllocatePicture builds a streaming IYUV
 * texture and a matching YUV420P buffer, and publishes the buffer under PictureMutex. Refresh is
 * fired by a one-shot SDL timer: it takes one queued picture, uploads and draws it, and arms the
 * next timer. Draw chooses between the waveform, the fitted picture and a black clear, and
 * ReportPosition passes the position and the end to the sink.
 */
#include "Player/Display.h"

#include "Binding/Stubs.h"
#include "Player/DisplayGeometry.h"
#include "Player/PlayThread.h"
#include "Player/Playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace pivora {

TVideoDisplay::TVideoDisplay(IPlaybackSink& sink, uintptr_t window)
    : FSink(sink), FShared(sink.Shared()), FNativeWindow(window) {}

// Members go in reverse order: texture, renderer, then the windows.
TVideoDisplay::~TVideoDisplay() = default;

void TVideoDisplay::ScheduleRefresh(const TPlayback& p, int ms) {
  // The generation rides in the timer's void* so the Refresh event names the playback it was
  // scheduled for. Returning 0 cancels the SDL timer after one firing.
  auto post = [](Uint32, void* generation) -> Uint32 {
    TPlayThread::Push(TPlayThread::Events().Refresh, int(reinterpret_cast<intptr_t>(generation)), 0);
    return 0;  // once
  };
  ff::SDL_AddTimer(Uint32(std::max(ms, 1)), post, reinterpret_cast<void*>(intptr_t(p.Generation)));
}

bool TVideoDisplay::MakeWindow(int width, int height) {
  // If SDL cannot adopt the native handle, FForeign stays false and the player's own hidden window
  // is made below instead.
  if (FNativeWindow) {
    FWindow.reset(ff::SDL_CreateWindowFrom(reinterpret_cast<const void*>(FNativeWindow)));
    FForeign = FWindow != nullptr;
    if (FForeign) FWakeWindow.reset(ff::SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN));
  }
  if (!FWindow)
    FWindow.reset(ff::SDL_CreateWindow("Pivora", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                       height, SDL_WINDOW_HIDDEN));
  // A window without a renderer counts as failure, and OpenVideoMode then drops everything.
  return FWindow && MakeRenderer();
}

bool TVideoDisplay::MakeRenderer() {
  // The software renderer works the same on every display and in tests.
  FRenderer.reset(ff::SDL_CreateRenderer(FWindow.get(), -1, SDL_RENDERER_SOFTWARE));
  return FRenderer != nullptr;
}

int TVideoDisplay::OpenVideoMode(TPlayback& p) {
  // Size priority is the desktop size when full screen, else the owner's ScreenWidth/Height, else
  // the codec size, else 640x480. For example, windowed with no owner size and a 1920x1080 codec
  // gives 1920x1080.
  int w = 640, h = 480;
  const TPlaybackSettings& settings = p.Settings;
  if (settings.FullScreen && settings.DesktopWidth > 0) {
    w = settings.DesktopWidth;
    h = settings.DesktopHeight;
  } else if (!settings.FullScreen && FShared.ScreenWidth.load() > 0) {
    w = FShared.ScreenWidth.load();
    h = FShared.ScreenHeight.load();
  } else if (p.HasVideo() && p.VideoCodec->width > 0) {
    w = p.VideoCodec->width;
    h = p.VideoCodec->height;
  }
  // Everything is reset on failure, so a later Draw, which calls OpenVideoMode while FRenderer is
  // null, retries from scratch.
  if (!FWindow && !MakeWindow(w, h)) {
    FRenderer.reset();
    FWindow.reset();
    FWakeWindow.reset();
    FSink.Log(TLogType::ltError, "SDL: could not set video mode.", false);
    return -1;
  }
  if (FForeign && FShared.ScreenWidth.load() <= 0) {
    // No size from the owner: the video area is the whole window.
    ff::SDL_GetWindowSize(FWindow.get(), &w, &h);
    FShared.ScreenWidth.store(w);
    FShared.ScreenHeight.store(h);
  } else {
    // Reached also for a foreign window whose owner gave a size: the window is set to that size.
    ff::SDL_SetWindowSize(FWindow.get(), w, h);
  }
  p.DisplayWidth = w;
  p.DisplayHeight = h;
  return 0;
}

void TVideoDisplay::Resize(TPlayback& p, int width, int height) {
  if (width <= 0 || height <= 0) return;
  if (FWindow) ff::SDL_SetWindowSize(FWindow.get(), width, height);
  p.DisplayWidth = width;
  p.DisplayHeight = height;
  Draw(p);
}

void TVideoDisplay::AllocatePicture(TPlayback& p) {
  int w, h;
  {
    // The size is read under the lock, the SDL work is done unlocked, and the result is published
    // under the lock again.
    std::lock_guard<std::mutex> lock(p.PictureMutex);
    w = p.Picture.Width;
    h = p.Picture.Height;
  }
  if (!FRenderer) OpenVideoMode(p);
  FTexture.reset();
  FHasPicture = false;
  if (FRenderer)
    FTexture.reset(ff::SDL_CreateTexture(FRenderer.get(), SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h));
  FTextureWidth = w;
  FTextureHeight = h;
  uint8_t* planes[4] = {};
  int pitches[4] = {};
  AVMemPtr buffer;
  // av_image_alloc makes one block; planes[0] is its start, so Buffer owns all the planes. The
  // planes are aligned to 32 bytes.
  if (FTexture && ff::av_image_alloc(planes, pitches, w, h, AV_PIX_FMT_YUV420P, 32) >= 0) buffer.reset(planes[0]);
  // If the texture or the buffer fails, the planes are null but Allocated is still set so the
  // waiter wakes. ShowPicture then skips the upload.
  if (!buffer) std::fill(std::begin(planes), std::end(planes), nullptr);
  {
    std::lock_guard<std::mutex> lock(p.PictureMutex);
    p.Picture.Buffer = std::move(buffer);
    std::copy(std::begin(planes), std::end(planes), p.Picture.Planes);
    std::copy(std::begin(pitches), std::end(pitches), p.Picture.Pitches);
    p.Picture.Allocated = true;
  }
  p.PictureCond.notify_all();
}

void TVideoDisplay::Refresh(TPlayback& p) {
  // Paused video polls every 10 ms. Audio-only polls every 40 ms and redraws. With neither stream
  // it polls every 100 ms.
  if (p.HasVideo() && p.Paused()) {
    // The picture on screen stays, and so does the position.
    ScheduleRefresh(p, 10);
  } else if (p.HasVideo()) {
    bool ready;
    double pts = 0;
    {
      std::lock_guard<std::mutex> lock(p.PictureMutex);
      // PictureCount > 0 means a decoded picture is waiting in Picture.
      ready = p.PictureCount > 0;
      if (ready) pts = p.Picture.Pts;
    }
    if (!ready) {
      ScheduleRefresh(p, 1);
    } else {
      p.VideoCurrentPts.store(pts);
      p.VideoCurrentPtsTime.store(ff::av_gettime());
      p.PictureShown = true;
      NoteTiming(p, pts);
      // The timer is armed before the upload and draw, so their time does not lengthen the
      // interval. FrameDelay is in seconds and is turned into milliseconds here.
      ScheduleRefresh(p, int(std::nearbyint(p.FrameDelay(pts) * 1000 + 0.5)));
      ShowPicture(p);
      {
        std::lock_guard<std::mutex> lock(p.PictureMutex);
        // The slot is released only after ShowPicture has copied it into the texture, and then the
        // waiters on PictureCond are woken.
        --p.PictureCount;
      }
      p.PictureCond.notify_all();
    }
    ReportPosition(p);
  } else if (p.HasAudio()) {
    ScheduleRefresh(p, 40);
    Draw(p);
    ReportPosition(p);
  } else {
    ScheduleRefresh(p, 100);
  }
}

void TVideoDisplay::NoteTiming(TPlayback& p, double pts) {
  // Only this thread writes these two counters.
  const int64_t shown = FShared.FramesShown.load() + 1;
  FShared.FramesShown.store(shown);
  if (p.HasAudio() && !p.Paused()) {
    // The gap is |pts − audio clock| in microseconds. For example, pts 10.020 against an audio
    // clock of 10.000 gives 20000. Only the largest gap is kept.
    const int64_t gap = std::llabs(int64_t(std::nearbyint((pts - p.GetAudioClock()) * 1000000)));
    // The first pictures after opening or a seek wait for the sound to start.
    if (shown > 5 && gap > FShared.MaxAvGapUs.load()) FShared.MaxAvGapUs.store(gap);
  }
}

void TVideoDisplay::ReportPosition(TPlayback& p) {
  if (p.IsImageSequence) return;
  int64_t pos;
  // Until the first picture the video clock only counts the time since
  // opening: reporting it would make the position jump back.
  if (p.HasVideo() && !p.PictureShown) return;
  if (p.HasVideo()) {
    // Positions are in microseconds relative to the file's start time.
    pos = int64_t(std::nearbyint(p.GetVideoClock() * 1000000)) - p.FileStartTime;
  } else if (p.HasAudio()) {
    pos = int64_t(std::nearbyint(p.GetAudioClock() * 1000000)) - p.FileStartTime;
    // The sound has played out before the file's end: report the end.
    if (p.AudioDuration > 0 && p.AudioDuration <= pos && p.FileDuration > pos) pos = p.FileDuration;
  } else {
    return;
  }
  if (p.FileDuration > 0 && pos >= p.FileDuration) {
    pos = p.FileDuration;
    // Setting FLastPosition to 0 makes the change test below pass, so the end position is reported
    // once it differs from the last one.
    if (FLastPosition != pos) FLastPosition = 0;
  }
  // Only the first position, or a move of more than 10 ms, is sent to the sink.
  if (FLastPosition == AV_NOPTS_VALUE || std::llabs(pos - FLastPosition) > 10000) {
    FLastPosition = pos;
    FSink.PositionChanged(pos);
  }
  const bool queuesEmpty = p.VideoQueue.PacketCount() == 0 && p.AudioQueue.PacketCount() == 0;
  // The end needs both packet queues empty, a source that is not a capture device, and either
  // reading finished or the position at the file's end.
  if (queuesEmpty && !p.IsCaptureDevice && (!p.Reading.load() || pos == p.FileDuration))
    FSink.StateChanged(TPlayState::psEnd);
}

void TVideoDisplay::ShowPicture(TPlayback& p) {
  const TQueuedPicture& picture = p.Picture;
  if (FTexture && picture.Planes[0]) {
    ff::SDL_UpdateYUVTexture(FTexture.get(), nullptr, picture.Planes[0], picture.Pitches[0], picture.Planes[1],
                             picture.Pitches[1], picture.Planes[2], picture.Pitches[2]);
    FHasPicture = true;
  }
  Draw(p);
}

void TVideoDisplay::Draw(TPlayback& p) {
  if (p.Settings.DisableDisplay) return;
  if (!FRenderer && OpenVideoMode(p) < 0) return;
  // The waveform takes precedence over the picture when the file has audio and ShowWaveform is
  // set.
  if (p.HasAudio() && p.ShowWaveform) {
    DrawWaveform(p);
  } else if (p.HasVideo()) {
    DrawPicture(p);
  } else {
    ff::SDL_SetRenderDrawColor(FRenderer.get(), 0, 0, 0, 255);
    ff::SDL_RenderClear(FRenderer.get());
    ff::SDL_RenderPresent(FRenderer.get());
  }
}

void TVideoDisplay::DrawPicture(TPlayback& p) {
  if (!FHasPicture) return;
  AVRational sar = p.VideoStream->sample_aspect_ratio;
  // A zero numerator in the stream's sample aspect falls back to the codec's.
  if (sar.num == 0) sar = p.VideoCodec->sample_aspect_ratio;
  // The picture is fitted as it is shown: a quarter turn exchanges its width
  // and height, and with them the sides of its samples.
  const TPictureTransform shown = FShared.ShownTransform(p.VideoStream);
  int w = FTextureWidth, h = FTextureHeight;
  if (shown.SwapsSize()) {
    std::swap(w, h);
    std::swap(sar.num, sar.den);
  }
  const TDisplayRect r = FitPicture(FShared.AspectRatio.load(), p.DisplayWidth, p.DisplayHeight, w, h, sar.num, sar.den);
  SDL_Renderer* renderer = FRenderer.get();
  // The back buffer is undefined after a present: draw everything each time.
  ff::SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  ff::SDL_RenderClear(renderer);
  if (shown.IsIdentity()) {
    const SDL_Rect target{p.DisplayLeft + r.X, p.DisplayTop + r.Y, r.W, r.H};
    ff::SDL_RenderCopy(renderer, FTexture.get(), nullptr, &target);
  } else {
    // The renderer mirrors the texture, then turns it clockwise about the
    // centre of the rectangle it is drawn into: for a quarter turn that is
    // the fitted place with its sides exchanged, about the same centre.
    const int drawnW = shown.SwapsSize() ? r.H : r.W, drawnH = shown.SwapsSize() ? r.W : r.H;
    const SDL_Rect target{p.DisplayLeft + r.X + (r.W - drawnW) / 2, p.DisplayTop + r.Y + (r.H - drawnH) / 2,
                          drawnW, drawnH};
    ff::SDL_RenderCopyEx(renderer, FTexture.get(), nullptr, &target, 90.0 * shown.Turns, nullptr,
                         shown.Mirror ? SDL_FLIP_HORIZONTAL : SDL_FLIP_NONE);
  }
  ff::SDL_RenderPresent(renderer);
}

int TVideoDisplay::WaveformDelay(TPlayback& p) const {
  const int c = p.AudioChannels;
  // The bytes left in the audio buffer divided by 2·c give 16-bit sample frames not yet played.
  // The time since the last audio callback, scaled by AudioRate, is added to them.
  int delay = (p.AudioBufSize.load() - p.AudioBufIndex.load()) / (2 * c);
  const int64_t callbackTime = FShared.AudioCallbackTime.load();
  if (callbackTime != 0)
    delay += int(int64_t(int16_t(ff::av_gettime() - callbackTime)) * p.AudioRate / 1000000);
  delay -= p.DisplayWidth / 2;
  // For example, 4096 bytes left in stereo is 1024 frames; with width 800 and no callback time,
  // 1024 − 400 = 624, raised to 800.
  return std::max(delay, p.DisplayWidth);
}

void TVideoDisplay::DrawWaveform(TPlayback& p) {
  const int c = p.AudioChannels;
  const int width = p.DisplayWidth, height = p.DisplayHeight;
  if (c <= 0 || width <= 0 || height <= 0) return;
  const int h = height / c;
  // Each channel gets a lane of h pixels, and the amplitude reaches 45% of it. For example, a 200
  // px lane gives h2 = 90, and sample 16384 gives y = 45.
  const int h2 = h * 9 / 20;
  std::vector<SDL_Rect> bars;
  bars.reserve(size_t(width) * size_t(c) + size_t(c));
  {
    std::lock_guard<std::mutex> lock(p.WaveLock);
    const int16_t* ring = p.SampleArray.data();
    const int ringSize = TPlayback::WaveformSamples;
    int start = p.LastWaveformStart;
    // While paused the last start is reused, so the drawn waveform stands still.
    if (!p.Paused()) {
      start = WaveformStart(ring, ringSize, p.SampleArrayIndex, c, WaveformDelay(p));
      p.LastWaveformStart = start;
    }
    for (int ch = 0; ch < c; ++ch) {
      int i = (start + ch) % ringSize;
      const int centre = p.DisplayTop + ch * h + h / 2;
      for (int x = 0; x < width; ++x) {
        const int y = (ring[i] * h2) >> 15;
        // Positive samples are drawn as bars below the lane's centre line and negative ones above
        // it. Zero samples draw nothing.
        const int top = y < 0 ? centre - std::abs(y) : centre;
        if (y != 0) bars.push_back({p.DisplayLeft + x, top, 1, std::abs(y)});
        // Stepping by c keeps every read on the same channel of the interleaved ring.
        i = (i + c) % ringSize;
      }
    }
  }
  // One-pixel separators between the lanes, c − 1 of them, which the reserve above allowed for.
  for (int ch = 1; ch < c; ++ch) bars.push_back({p.DisplayLeft, p.DisplayTop + ch * h, width, 1});
  SDL_Renderer* renderer = FRenderer.get();
  ff::SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  ff::SDL_RenderClear(renderer);
  ff::SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
  if (!bars.empty()) ff::SDL_RenderFillRects(renderer, bars.data(), int(bars.size()));
  ff::SDL_RenderPresent(renderer);
}

}  // namespace pivora
