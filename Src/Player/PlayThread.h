// The player's event-loop thread: it initialises SDL's video and timer
// subsystems (and sound, where a device exists), owns the display, and
// dispatches SDL's events until the playback is closed.
//
// Threads: created, started and joined by the player on its owner's thread.
// Start returns once SDL is up on the new thread; Run(true) lets the loop
// begin (after the playback exists and OnFileOpen ran), Run(false) ends the
// thread without a loop. Push may be called from any thread; the player's
// own events reach only this thread. Everything else here runs on it,
// including the calls into the player's sink (the playback served, its
// closing, the states psPlay and psStop).
#pragma once

#include "Binding/MediaHeaders.h"
#include "Player/PlaybackSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pivora {

class TVideoDisplay;

// The player's own SDL event numbers, registered once per process.
struct TPlayerEvents {
  Uint32 AllocPicture = 0;  // the decode thread needs a picture of a new size
  Uint32 Refresh = 0;       // time to show the next picture
  Uint32 Quit = 0;          // close the playback
  Uint32 Redisplay = 0;     // the aspect ratio changed: new mode, redraw
  Uint32 Expose = 0;        // the owner's panel was painted
  Uint32 Resize = 0;        // the owner's panel has a new size (a, b)
};

// Starts one of the player's threads; throws std::system_error when the
// system refuses (or a test has asked it to fail).
std::thread StartPlayerThread(std::function<void()> body);
// Tests: the start after skip more starts fails (-1: none fails).
void FailPlayerThreadStartsAfter(int skip);

class TPlayThread {
 public:
  TPlayThread(IPlaybackSink& sink, uintptr_t window);
  ~TPlayThread();  // Run(false) if never run, then joins
  TPlayThread(const TPlayThread&) = delete;
  TPlayThread& operator=(const TPlayThread&) = delete;

  // Starts the thread; false with SDL's error text when SDL cannot start.
  bool Start(std::string& sdlError);
  void Run(bool loop);
  bool Finished() const { return FFinished.load(); }
  int DesktopWidth() const { return FDesktopWidth; }
  int DesktopHeight() const { return FDesktopHeight; }

  static const TPlayerEvents& Events();
  // Pushes one of the player's events with two numbers; thread-safe.
  static void Push(Uint32 type, int a, int b);

 private:
  enum class TGo { Waiting, Loop, End };
  void Main();
  bool InitSdl();
  void QuitSdl();
  void Loop();
  void Dispatch(const SDL_Event& event);
  void Signal(bool started, bool ok);

  IPlaybackSink& FSink;
  uintptr_t FWindow;
  std::unique_ptr<TVideoDisplay> FDisplay;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FStarted = false;  // guarded by FMutex, as are the three below
  bool FStartOk = false;
  std::string FSdlError;
  TGo FGo = TGo::Waiting;
  bool FAudioInit = false;
  int FDesktopWidth = 0, FDesktopHeight = 0;  // written before Start returns
  std::atomic<bool> FFinished{false};
};

}  // namespace pivora
