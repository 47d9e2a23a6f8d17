// The one way back from a playback to the player that owns it: the values
// both sides touch while a file plays, all atomics, and a small interface
// through which the playback's threads, the event loop and the display
// report to the player. Nothing of the player is reached otherwise.
//
// Threads: TPlayerShared may be read and written from any thread. Each
// method of IPlaybackSink says the thread that calls it; the player
// outlives every playback, event loop and display that holds its sink.
#pragma once

#include "Binding/PictureTransform.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <string>

namespace pivora {

enum class TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum class TLogType { ltInfo, ltError };

// The reasons of an open the system refused memory or a thread.
inline constexpr const char* OutOfMemoryText = "av_mallocz() failed.";
inline constexpr const char* NoThreadText = "SDL_CreateThread() failed.";

class TPlayback;

struct TPlayerShared {
  // Set by the owner at any time; the audio callback reads them for every
  // buffer. A volume above 128 amplifies.
  std::atomic<uint8_t> AudioVolume{128};
  std::atomic<bool> Mute{false};
  // How pictures are fitted and turned: set by the owner, read by the display.
  std::atomic<float> AspectRatio{0};
  std::atomic<int> Style{0};  // turns + 4 for a mirror
  std::atomic<bool> IgnoreDisplayRotation{false};
  // The owner's video area; the display takes the window's size when the
  // owner gave none.
  std::atomic<int> ScreenWidth{0};
  std::atomic<int> ScreenHeight{0};
  // When the audio callback last ran (library microseconds); the waveform
  // is placed by it.
  std::atomic<int64_t> AudioCallbackTime{0};
  // Counters for tests and the benchmark. FramesShown and MaxAvGapUs are
  // written by the event-loop thread, AudioCallbacks by the audio callback.
  std::atomic<int64_t> FramesShown{0};
  std::atomic<int64_t> MaxAvGapUs{0};
  std::atomic<int64_t> AudioCallbacks{0};

  TPictureTransform StyleTransform() const;
  // True when the style changed.
  bool SetStyleTransform(const TPictureTransform& value);
  // The stream's display turn (unless ignored) and then the style.
  TPictureTransform ShownTransform(const AVStream* stream) const;
};

class IPlaybackSink {
 public:
  // Any thread: a line for the owner's log; with setLastError it is also
  // the reason LastError() gives. Never waits for the owner's thread.
  virtual void Log(TLogType type, const std::string& text, bool setLastError) = 0;
  // Video decode thread: whether the owner wants each picture before it is
  // shown, and the hand-over of one as a bitmap it may draw on (pts in
  // microseconds from the file's start). False when the picture is to be
  // shown as decoded.
  virtual bool WantsPictures() = 0;
  virtual bool HookPicture(QImage& bitmap, int64_t pts) = 0;
  // Event-loop thread: the playing position (microseconds from the file's
  // start), a state the loop reached (psPlay, psEnd, psStop), the playback
  // it serves (null once closed) and the request to close it.
  virtual void PositionChanged(int64_t pts) = 0;
  virtual void StateChanged(TPlayState state) = 0;
  virtual TPlayback* CurrentPlayback() = 0;
  virtual void ClosePlayback() = 0;
  // Any thread.
  virtual TPlayerShared& Shared() = 0;

 protected:
  ~IPlaybackSink() = default;
};

}  // namespace pivora
