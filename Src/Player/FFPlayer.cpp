// The player's control layer: libraries, opening, stopping, pause and seek,
// properties and log delivery.
#include "Player/FFPlayer.h"

#include "Common/Support.h"
#include "Player/PlayThread.h"
#include "Player/Playback.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <system_error>
#include <thread>

namespace pivora {

namespace {

// Tells a posted open result from that of an open cancelled since.
std::atomic<int> NextOpening{1};

// Characters of a UTF-8 text (continuation bytes are not counted).
int CharacterCount(const std::string& text) {
  int n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

TCustomPlayer::TCustomPlayer()
    : ScreenWidth(FShared.ScreenWidth), ScreenHeight(FShared.ScreenHeight),
      FAnchor(std::make_shared<TCustomPlayer*>(this)) {
  RegisterLogTarget(this);
}

TCustomPlayer::~TCustomPlayer() {
  UnregisterLogTarget(this);
  // No event reaches the dying owner; the handlers themselves are cleared
  // only once no thread of the player can be calling them.
  FEventsOff.store(true);
  Stop(true);
  JoinPlayThread();
  FAnchor.reset();
  OnPosition = nullptr;
  OnState = nullptr;
  OnLog = nullptr;
  OnHook = nullptr;
}

void TCustomPlayer::FailThreadStartForTests(int skip) { FailPlayerThreadStartsAfter(skip); }

bool TCustomPlayer::LibrariesLoaded() const { return Loader().AllLoaded(PlayerLibraries); }

bool TCustomPlayer::LoadLibraries(const std::string& folder) {
  Loader().SetLibraryFolder(folder);
  if (!Loader().LoadAll(PlayerLibraries)) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FLastError = Loader().LastError();
    return false;
  }
  SetLibraryLogLevel(2);
  return true;
}

bool TCustomPlayer::Open(const std::string& fileName, uintptr_t window) {
  return Guarded([&] { return StartOpening(fileName, window, false) && FinishOpening(); });
}

bool TCustomPlayer::BeginOpen(const std::string& fileName, uintptr_t window) {
  return Guarded([&] { return StartOpening(fileName, window, true); });
}

bool TCustomPlayer::Guarded(const std::function<bool()>& step) {
  // Nothing is thrown to the owner: what the system refuses becomes the
  // reason of the failed open.
  const char* reason;
  try {
    return step();
  } catch (const std::bad_alloc&) {
    reason = OutOfMemoryText;
  } catch (const std::system_error&) {
    reason = NoThreadText;
  }
  CancelOpening();
  Log(TLogType::ltError, reason, true);
  return false;
}

bool TCustomPlayer::StartOpening(const std::string& fileName, uintptr_t window, bool post) {
  if (!LibrariesLoaded()) {
    Log(TLogType::ltError, "libav or libsdl not loaded.", true);
    return false;
  }
  Stop(true);
  JoinPlayThread();
  if (CharacterCount(fileName) > MaxFileNameLength) {
    Log(TLogType::ltError,
        fileName + ": the file name is longer than " + std::to_string(MaxFileNameLength) + " characters.",
        true);
    return false;
  }

  FRouteLibraryLog.store(true);
  FOpeningThread = std::make_unique<TPlayThread>(FSink, window);
  std::string sdlError;
  if (!FOpeningThread->Start(sdlError)) {
    CancelOpening();
    Log(TLogType::ltError, "Could not initialize SDL: " + sdlError, true);
    return false;
  }
  if (DisableDisplay) DisableVideo = true;
  TPlaybackSettings settings = PlaybackSettings();
  settings.DesktopWidth = FOpeningThread->DesktopWidth();
  settings.DesktopHeight = FOpeningThread->DesktopHeight();
  FOpeningWindow = window;

  std::function<void()> whenOpened;
  if (post) {
    // The demux thread hands the result to the owner's thread, where the
    // open is finished, unless it was cancelled meanwhile.
    std::weak_ptr<TCustomPlayer*> anchor = FAnchor;
    const int generation = NextOpening.fetch_add(1);
    FOpeningId = generation;
    whenOpened = [anchor, generation] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [anchor, generation] {
            auto player = anchor.lock();
            if (!player || (*player)->FOpeningId != generation || !(*player)->FOpening) return;
            const bool ok = (*player)->Guarded([&] { return (*player)->FinishOpening(); });
            if (!(*player)->FEventsOff.load() && (*player)->OnOpened) (*player)->OnOpened(*player, ok);
          },
          Qt::QueuedConnection);
    };
  }
  FOpening = TPlayback::Start(FSink, settings, fileName, std::move(whenOpened));
  return true;
}

bool TCustomPlayer::FinishOpening() {
  std::unique_ptr<TPlayback> playback = std::move(FOpening);
  std::unique_ptr<TPlayThread> thread = std::move(FOpeningThread);
  if (!playback->WaitOpened()) {
    playback.reset();  // joins the demux thread
    thread.reset();    // ends the thread without a loop: SDL is shut down again
    FRouteLibraryLog.store(false);
    return false;
  }
  FFileName = playback->FileName;
  FWindowHandle = FOpeningWindow;
  FProbe.AttachContext(playback->FormatContext);
  FGeneration.store(playback->Generation);
  FPlayback.store(playback.release());
  // From here the event loop closes the playback, whatever the handler does.
  FPlayThread = std::move(thread);
  struct TRunLoop {
    TPlayThread& Thread;
    ~TRunLoop() { Thread.Run(true); }
  } run{*FPlayThread};
  DoFileOpen();
  return true;
}

void TCustomPlayer::CancelOpening() {
  // The abort flag ends the open; the demux thread is joined.
  FOpening.reset();
  FOpeningThread.reset();
  FRouteLibraryLog.store(false);
}

void TCustomPlayer::Stop(bool wait) {
  if (FOpening || FOpeningThread) CancelOpening();
  if (!FPlayback.load()) {
    if (wait && FPlayThread && FPlayThread->Finished()) JoinPlayThread();
    return;
  }
  PushToPlayback(&TPlayerEvents::Quit, FGeneration.load(), 0);
  if (wait && !JoinPlayThread(StopWaitMs))
    Log(TLogType::ltError, FFileName + ": the player did not stop within " + std::to_string(StopWaitMs / 1000) +
                               " s", true);
}

bool TCustomPlayer::JoinPlayThread(int limitMs) {
  // Taken out first: a handler run while serving may call Stop again.
  std::unique_ptr<TPlayThread> thread = std::move(FPlayThread);
  if (!thread) return true;
  // The loop may be waiting for the main thread (OnPosition): keep serving
  // such calls, and repeat the quit request now and then in case the queue
  // dropped it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (int i = 1; !thread->Finished(); ++i) {
    if (limitMs >= 0 && std::chrono::steady_clock::now() > limit) {
      if (!FPlayThread) FPlayThread = std::move(thread);  // joined later
      return false;
    }
    if (IsMainThread()) ServeMainThreadCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (i % 20 == 0) PushToPlayback(&TPlayerEvents::Quit, FGeneration.load(), 0);
  }
  return true;
}

void TCustomPlayer::PushToPlayback(Uint32 TPlayerEvents::*type, int a, int b) {
  // The event numbers exist once SDL does: asked for only with a playback.
  WithPlayback([&](TPlayback&) { TPlayThread::Push(TPlayThread::Events().*type, a, b); });
}

void TCustomPlayer::ClosePlayback() {
  std::unique_ptr<TPlayback> playback;
  {
    std::lock_guard<std::mutex> lock(FPlaybackLock);
    playback.reset(FPlayback.exchange(nullptr));
    if (playback) FProbe.AttachContext(nullptr);
  }
  playback.reset();  // aborts and joins the playback's threads
  FRouteLibraryLog.store(false);
}

bool TCustomPlayer::WithPlayback(const std::function<void(TPlayback&)>& fn) {
  std::lock_guard<std::mutex> lock(FPlaybackLock);
  TPlayback* playback = FPlayback.load();
  if (!playback) return false;
  fn(*playback);
  return true;
}

bool TCustomPlayer::IsPaused() {
  bool paused = false;
  WithPlayback([&](TPlayback& p) { paused = p.Paused(); });
  return paused;
}

void TCustomPlayer::Pause() {
  bool paused = false;
  WithPlayback([&](TPlayback& p) {
    if (p.Paused()) return;
    p.TogglePause();
    paused = true;
  });
  if (paused) StateChanged(TPlayState::psPause);
}

void TCustomPlayer::Resume() {
  bool resumed = false;
  WithPlayback([&](TPlayback& p) {
    if (!p.Paused()) return;
    p.TogglePause();
    resumed = true;
  });
  if (resumed) StateChanged(TPlayState::psResume);
}

void TCustomPlayer::TogglePause() {
  bool paused = false;
  if (!WithPlayback([&](TPlayback& p) {
        p.TogglePause();
        paused = p.Paused();
      }))
    return;
  StateChanged(paused ? TPlayState::psPause : TPlayState::psResume);
}

void TCustomPlayer::Seek(int64_t position) {
  WithPlayback([&](TPlayback& p) {
    const AVFormatContext* ic = p.FormatContext;
    int64_t target = position;
    // A file of unknown duration is not clamped.
    if (ic->duration != AV_NOPTS_VALUE && target > ic->duration) target = ic->duration;
    if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
    p.RequestSeek(target, position == 0);
  });
}

void TCustomPlayer::SetAspectRatio(float value) {
  if (FShared.AspectRatio.exchange(value) == value) return;
  PushToPlayback(&TPlayerEvents::Redisplay, 0, 0);
}

void TCustomPlayer::SetStyle(const TPictureTransform& value) {
  if (!FShared.SetStyleTransform(value)) return;
  PushToPlayback(&TPlayerEvents::Redisplay, 0, 0);
}

void TCustomPlayer::SetIgnoreDisplayRotation(bool value) {
  if (FShared.IgnoreDisplayRotation.exchange(value) == value) return;
  PushToPlayback(&TPlayerEvents::Redisplay, 0, 0);
}

void TCustomPlayer::Redraw() {
  PushToPlayback(&TPlayerEvents::Expose, 0, 0);
}

void TCustomPlayer::Resize(int width, int height) {
  ScreenWidth.store(width);
  ScreenHeight.store(height);
  PushToPlayback(&TPlayerEvents::Resize, width, height);
}

std::string TCustomPlayer::LastError() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FLastError;
}

TPlayerStats TCustomPlayer::Stats() const {
  TPlayerStats stats;
  stats.FramesShown = FShared.FramesShown.load();
  stats.MaxAvGapUs = FShared.MaxAvGapUs.load();
  stats.AudioCallbacks = FShared.AudioCallbacks.load();
  return stats;
}

TPlaybackSettings TCustomPlayer::PlaybackSettings() const {
  TPlaybackSettings s;
  s.DisableAudio = DisableAudio;
  s.DisableVideo = DisableVideo;
  s.DisableDisplay = DisableDisplay;
  s.FrameWidth = FrameWidth;
  s.FrameHeight = FrameHeight;
  s.SyncMode = FSyncMode;
  s.FullScreen = FFullScreen;
  return s;
}

void TCustomPlayer::StateChanged(TPlayState state) {
  if (!FEventsOff.load() && OnState) OnState(this, state);
}

void TCustomPlayer::Log(TLogType type, const std::string& text, bool setLastError) {
  if (OnLog && !FEventsOff.load()) {
    if (IsMainThread()) {
      DeliverLog(type, text);
    } else if (FPendingLogs.fetch_add(1) < MaxPendingLogs) {
      // Never wait for the main thread here: it may be waiting for this
      // thread. The anchor tells the posted call whether the player is alive.
      std::weak_ptr<TCustomPlayer*> anchor = FAnchor;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [anchor, type, text] {
            if (auto player = anchor.lock()) {
              (*player)->FPendingLogs.fetch_sub(1);
              (*player)->DeliverLog(type, text);
            }
          },
          Qt::QueuedConnection);
    } else {
      FPendingLogs.fetch_sub(1);
    }
  }
  if ((type == TLogType::ltError && !OnLog) || setLastError) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FLastError = text;
  }
}

void TCustomPlayer::DeliverLog(TLogType type, const std::string& text) {
  if (!FEventsOff.load() && OnLog) OnLog(this, type, text);
}

void TCustomPlayer::LibraryLogLine(std::thread::id, int level, const std::string& line) {
  // Only from opening to closing: other components' lines are theirs.
  if (!FRouteLibraryLog.load() || FEventsOff.load()) return;
  const TLogType type = level <= 0 ? TLogType::ltError : TLogType::ltInfo;
  if (OnLog && IsMainThread()) {
    // The router's lock is held: hand the line over instead of calling out.
    std::weak_ptr<TCustomPlayer*> anchor = FAnchor;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [anchor, type, line] {
          if (auto player = anchor.lock()) (*player)->DeliverLog(type, line);
        },
        Qt::QueuedConnection);
    return;
  }
  Log(type, line, false);
}

void TCustomPlayer::DoFileOpen() {
  TPlayback& p = *FPlayback.load();
  if (OnFileOpen) {
    int width = -1, height = -1;
    if (p.HasVideo() && p.VideoCodec->width > 0) {
      width = p.VideoCodec->width;
      height = p.VideoCodec->height;
    }
    int screenWidth = ScreenWidth.load(), screenHeight = ScreenHeight.load();
    OnFileOpen(this, p.IsImageSequence ? 0 : p.FileDuration, width, height, screenWidth, screenHeight);
    ScreenWidth.store(screenWidth);
    ScreenHeight.store(screenHeight);
  }
  // Without a size from the owner the video area becomes the whole window
  // when the event-loop thread takes the window over.
}

void TCustomPlayer::PositionChanged(int64_t pts) {
  if (!OnPosition) return;
  RunOnMainThread([this, pts] {
    if (!FEventsOff.load() && OnPosition) OnPosition(this, pts);
  });
}

bool TCustomPlayer::WantsPictures() { return FHook.load() && OnHook && !FEventsOff.load(); }

bool TCustomPlayer::HookPicture(QImage& bitmap, int64_t pts) {
  try {
    OnHook(this, bitmap, pts);
    return true;
  } catch (const std::exception& e) {
    Log(TLogType::ltError, std::string("Error occurs OnHook: ") + e.what(), false);
  } catch (...) {
    Log(TLogType::ltError, "Error occurs OnHook: ", false);
  }
  return false;
}

}  // namespace pivora
