// The video display of a playback: the SDL window (the owner's native
// window taken over, or one of the player's own), its renderer and the
// picture texture; the refresh that paces the pictures; the fitting of the
// picture into the video area; the waveform of files without pictures.
//
// Threads: created, used and destroyed on the player's event-loop thread
// only, as SDL's video and renderer calls require. The refresh timer runs
// on SDL's timer thread and only pushes an event. After each refresh the
// display reports the playing position and the end through the sink.
#pragma once

#include "Binding/LibPtr.h"
#include "Player/PlaybackSink.h"

#include <cstdint>

namespace pivora {

class TPlayback;

class TVideoDisplay {
 public:
  TVideoDisplay(IPlaybackSink& sink, uintptr_t window);
  ~TVideoDisplay();
  TVideoDisplay(const TVideoDisplay&) = delete;
  TVideoDisplay& operator=(const TVideoDisplay&) = delete;

  // Makes or resizes the window and renderer for the video area; -1 when
  // no video mode can be set.
  int OpenVideoMode(TPlayback& p);
  // Answers the decode thread's request for a picture of a new size.
  void AllocatePicture(TPlayback& p);
  // Shows the next picture when due and schedules the next refresh.
  void Refresh(TPlayback& p);
  // Draws the current picture or the waveform again.
  void Draw(TPlayback& p);
  void Resize(TPlayback& p, int width, int height);

  // One-shot timer that posts a refresh of p after ms milliseconds.
  static void ScheduleRefresh(const TPlayback& p, int ms);

 private:
  bool MakeWindow(int width, int height);
  bool MakeRenderer();
  void ShowPicture(TPlayback& p);
  void DrawPicture(TPlayback& p);
  void DrawWaveform(TPlayback& p);
  int WaveformDelay(TPlayback& p) const;
  void NoteTiming(TPlayback& p, double pts);
  // Tells the owner the position when it has moved, and the end.
  void ReportPosition(TPlayback& p);

  IPlaybackSink& FSink;
  TPlayerShared& FShared;
  uintptr_t FNativeWindow;
  SDLWindowPtr FWindow;
  // Wakes SDL_WaitEvent when the window belongs to the owner (SDL sends its
  // wake-up message to its newest window, and a foreign one never answers).
  SDLWindowPtr FWakeWindow;
  bool FForeign = false;
  SDLRendererPtr FRenderer;
  SDLTexturePtr FTexture;
  int FTextureWidth = 0, FTextureHeight = 0;
  bool FHasPicture = false;  // the texture holds a shown picture
  int64_t FLastPosition = AV_NOPTS_VALUE;  // the last one reported
};

}  // namespace pivora
