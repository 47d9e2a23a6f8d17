// The embedded player: plays one media file at a time with sound into a
// native window (a panel of the owner's window), with pause, seek, volume
// and mute, and reports the file's duration, the playing position and its
// state changes through events. It holds no widget: the owner hands it a
// native window id (or 0) and forwards the panel's paint and resize.
//
// Calling order: LibrariesLoaded (LoadLibraries if not), Open, then any of
// Pause, Resume, TogglePause, Seek and property writes, then Stop or
// destruction. Failures leave their reason in LastError(); the player never
// throws to its owner.
//
// Threads and ownership:
// - the owner's thread (the main thread): every public operation, and the
//   events OnFileOpen, OnOpened, OnPosition and OnLog. OnPosition is a synchronous
//   hand-over: the event-loop thread waits until the handler returns, so the
//   main thread never waits for the player without serving such calls (Stop
//   does). OnLog from any other thread is posted, bounded, and never waits.
// - the event-loop thread (owned by the player, joined by Stop(true) within
//   its bound, by the next open and by the destructor): SDL's video and
//   timer subsystems, the window, renderer and textures, the display
//   refresh and the position it reports. It raises OnState for psPlay,
//   psEnd and psStop itself; psPause and psResume come from the
//   operation's caller. It is the only thread that closes a playback.
// - the playback's demux and video decode threads (owned and joined by the
//   playback; while a file opens, the playback is the owner thread's, and
//   cancelling the open joins them there) and SDL's audio and timer
//   threads. OnHook runs on the video decode thread; its handler must be
//   safe there.
// None of those threads reads the player's fields: a playback gets a copy
// of the settings (DisableAudio ... FFullScreen, the desktop size) when its
// file opens, and it, the event loop and the display report back through
// the player's IPlaybackSink (Player/PlaybackSink.h). What both sides change
// while a file plays (volume, mute, the picture's fitting, the video area,
// the counters) is held in atomics there.
#pragma once

#include "Binding/FFmpegLoader.h"
#include "Binding/PictureTransform.h"
#include "Log/FFmpegLogger.h"
#include "Player/PlaybackSettings.h"
#include "Player/PlaybackSink.h"
#include "Probe/AVProbe.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pivora {

class TPlayback;
class TPlayThread;
struct TPlayerEvents;

// Counters for tests and the benchmark; read at any time.
struct TPlayerStats {
  int64_t FramesShown = 0;    // pictures drawn by the refresh
  int64_t MaxAvGapUs = 0;     // largest |picture time - audio clock| at display
  int64_t AudioCallbacks = 0;
};

class TCustomPlayer : public ILogTarget {
 public:
  using TFileOpenEvent = std::function<void(TCustomPlayer* sender, int64_t duration, int frameWidth,
                                            int frameHeight, int& screenWidth, int& screenHeight)>;
  using THookEvent = std::function<void(TCustomPlayer* sender, QImage& bitmap, int64_t pts)>;
  using TLogEvent = std::function<void(TCustomPlayer* sender, TLogType type, const std::string& msg)>;
  using TPositionEvent = std::function<void(TCustomPlayer* sender, int64_t pts)>;
  using TPlayStateEvent = std::function<void(TCustomPlayer* sender, TPlayState state)>;
  using TOpenedEvent = std::function<void(TCustomPlayer* sender, bool opened)>;

  TCustomPlayer();
  ~TCustomPlayer() override;
  TCustomPlayer(const TCustomPlayer&) = delete;
  TCustomPlayer& operator=(const TCustomPlayer&) = delete;

  static constexpr const char* Version = "1.2c";
  std::string GetVersion() const { return Version; }
  // The reasons of an open the system refused memory or a thread.
  static constexpr const char* OutOfMemoryText = pivora::OutOfMemoryText;
  static constexpr const char* NoThreadText = pivora::NoThreadText;
  // Longest file name a playback takes, in characters.
  static constexpr int MaxFileNameLength = 1024;

  bool LibrariesLoaded() const;
  // Loads the player's library set from folder (then the system's search).
  bool LoadLibraries(const std::string& folder);

  // Starts playing fileName into the native window (0: a window of the
  // player's own, off screen). Stops any running playback first. Returns
  // once the file is open (or has failed).
  bool Open(const std::string& fileName, uintptr_t window);
  // The same without waiting for the file: false for what fails at once;
  // otherwise the file opens on the player's demux thread and OnOpened
  // tells the result on the owner's thread (after OnFileOpen when it
  // worked). Stop or another open meanwhile cancels it without OnOpened.
  bool BeginOpen(const std::string& fileName, uintptr_t window);
  bool Opening() const { return FOpening != nullptr; }
  // Ends the playback; with wait, returns when its threads have ended, or
  // after StopWait with an error in LastError() when they have not (they
  // are joined by the next Open or the destructor).
  void Stop(bool wait);
  static constexpr int StopWaitMs = 2000;
  void Pause();
  void Resume();
  void TogglePause();
  // Microseconds from the file's start; beyond the duration means the end.
  void Seek(int64_t position);

  // The owner's panel was painted or resized: the event-loop thread redraws.
  void Redraw();
  void Resize(int width, int height);

  bool Playing() const { return FPlayback.load() != nullptr; }
  bool IsPaused();
  std::string LastError() const;
  const std::string& FileName() const { return FFileName; }
  TPlayerStats Stats() const;
  // Describes the playing file while a playback exists (main thread only).
  TAVProbe& Probe() { return FProbe; }

  // Events; see Threads above for where each runs. Set them before Open:
  // the player's threads read them without a lock.
  TFileOpenEvent OnFileOpen;
  THookEvent OnHook;
  TLogEvent OnLog;
  TPositionEvent OnPosition;
  TPlayStateEvent OnState;
  TOpenedEvent OnOpened;

  // Properties. AudioVolume is SDL's mixing volume (128 = unchanged signal);
  // a value above 128 is kept and amplifies.
  float AspectRatio() const { return FShared.AspectRatio.load(); }
  void SetAspectRatio(float value);
  int AudioVolume() const { return FShared.AudioVolume.load(); }
  void SetAudioVolume(int value) { FShared.AudioVolume.store(uint8_t(value)); }
  bool Mute() const { return FShared.Mute.load(); }
  void SetMute(bool value) { FShared.Mute.store(value); }
  bool Hook() const { return FHook.load(); }
  void SetHook(bool value) { FHook.store(value); }
  // How pictures are drawn: turned as the clip's display matrix says (unless
  // IgnoreDisplayRotation), then by Style, so that the panel shows what a
  // conversion in that style writes. The renderer does the turning: decoding,
  // positions and the hook's pictures stay as stored. A change redraws.
  TPictureTransform Style() const { return FShared.StyleTransform(); }
  void SetStyle(const TPictureTransform& value);
  bool IgnoreDisplayRotation() const { return FShared.IgnoreDisplayRotation.load(); }
  void SetIgnoreDisplayRotation(bool value);
  // The clip's display turn and the style together, for a video stream.
  TPictureTransform ShownTransform(const AVStream* stream) const { return FShared.ShownTransform(stream); }
  // The settings below are the owner's thread's; each open copies them into
  // its playback, so a change takes effect with the next file.
  bool DisableAudio = false;
  bool DisableVideo = false;
  bool DisableDisplay = false;
  int FrameWidth = 0;
  int FrameHeight = 0;
  // The video area the owner gives (OnFileOpen, Resize); read at any time.
  std::atomic<int>& ScreenWidth;
  std::atomic<int>& ScreenHeight;
  // Master clock of new playbacks: 0 audio, 1 video, 2 external.
  int FSyncMode = TPlaybackSettings::SyncAudio;
  bool FFullScreen = false;
  std::string About;

  // Tests: the start of a player thread after skip more starts fails as
  // when the system refuses a thread (-1: none fails).
  static void FailThreadStartForTests(int skip);

  // ILogTarget: library lines while this player exists.
  void LibraryLogLine(std::thread::id tid, int level, const std::string& line) override;

 private:
  // The sink the playback, the event loop and the display report to. It is
  // a member rather than a base of the player so that a call through it
  // never races the start of the player's destruction, which stops and
  // joins those threads.
  class TSink final : public IPlaybackSink {
   public:
    explicit TSink(TCustomPlayer& player) : FPlayer(player) {}
    void Log(TLogType type, const std::string& text, bool setLastError) override {
      FPlayer.Log(type, text, setLastError);
    }
    bool WantsPictures() override { return FPlayer.WantsPictures(); }
    bool HookPicture(QImage& bitmap, int64_t pts) override { return FPlayer.HookPicture(bitmap, pts); }
    void PositionChanged(int64_t pts) override { FPlayer.PositionChanged(pts); }
    void StateChanged(TPlayState state) override { FPlayer.StateChanged(state); }
    TPlayback* CurrentPlayback() override { return FPlayer.FPlayback.load(); }
    void ClosePlayback() override { FPlayer.ClosePlayback(); }
    TPlayerShared& Shared() override { return FPlayer.FShared; }

   private:
    TCustomPlayer& FPlayer;
  };

  void Log(TLogType type, const std::string& text, bool setLastError);
  bool WantsPictures();
  bool HookPicture(QImage& bitmap, int64_t pts);
  void PositionChanged(int64_t pts);
  void StateChanged(TPlayState state);
  // Closes the playback, once, on the event-loop thread.
  void ClosePlayback();

  // The settings a playback opened now works with.
  TPlaybackSettings PlaybackSettings() const;
  void DoFileOpen();
  void DeliverLog(TLogType type, const std::string& text);
  // Joins a finished or finishing event-loop thread, serving main-thread
  // calls meanwhile.
  // With a limit, gives up after limitMs and keeps the thread; true when joined.
  bool JoinPlayThread(int limitMs = -1);
  // Opening, on the owner's thread: the checks, the event-loop thread and
  // the playback whose demux thread opens the file; then, once it has,
  // handing the playback to the event loop.
  bool StartOpening(const std::string& fileName, uintptr_t window, bool post);
  bool FinishOpening();
  void CancelOpening();
  // Runs an opening step; what the system refuses becomes a failed open.
  bool Guarded(const std::function<bool()>& step);
  // Pushes one of the event loop's events while the playback exists, so
  // that it never reaches an SDL that is being shut down.
  void PushToPlayback(Uint32 TPlayerEvents::*type, int a, int b);
  // Runs fn with the open playback under the lifetime lock; false when none.
  bool WithPlayback(const std::function<void(TPlayback&)>& fn);

  // Values shared with the playback's threads (ScreenWidth and ScreenHeight
  // above are two of them).
  TPlayerShared FShared;
  TSink FSink{*this};
  std::string FFileName;
  uintptr_t FWindowHandle = 0;
  std::atomic<TPlayback*> FPlayback{nullptr};
  std::atomic<int> FGeneration{0};  // of the current or last playback
  // Held by main-thread operations that use the playback and by the closer.
  std::mutex FPlaybackLock;
  std::unique_ptr<TPlayThread> FPlayThread;
  // While a file opens (owner's thread): its playback, event-loop thread,
  // window, and the number its posted result carries.
  std::unique_ptr<TPlayback> FOpening;
  std::unique_ptr<TPlayThread> FOpeningThread;
  uintptr_t FOpeningWindow = 0;
  int FOpeningId = 0;
  TAVProbe FProbe;

  std::atomic<bool> FHook{false};

  // Set by the destructor: no more events.
  std::atomic<bool> FEventsOff{false};
  // Library log lines reach OnLog from opening to closing.
  std::atomic<bool> FRouteLibraryLog{false};
  mutable std::mutex FErrorLock;
  std::string FLastError;

  // Posted OnLog deliveries not yet run; beyond the bound they are dropped.
  std::atomic<int> FPendingLogs{0};
  static constexpr int MaxPendingLogs = 256;
  // Lets posted calls find out that the player is gone.
  std::shared_ptr<TCustomPlayer*> FAnchor;
};

// The published player: a form carries this one.
class TFFPlayer : public TCustomPlayer {};

}  // namespace pivora
