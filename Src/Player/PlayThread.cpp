#include "Player/PlayThread.h"

#include "Binding/Stubs.h"
#include "Log/SoundLibraryLog.h"
#include "Player/Display.h"
#include "Player/Playback.h"

#include <system_error>

namespace pivora {

namespace {

std::atomic<int> ThreadStartsBeforeFailure{-1};

}  // namespace

void FailPlayerThreadStartsAfter(int skip) { ThreadStartsBeforeFailure.store(skip); }

std::thread StartPlayerThread(std::function<void()> body) {
  int left = ThreadStartsBeforeFailure.load();
  while (left >= 0 && !ThreadStartsBeforeFailure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}

TPlayThread::TPlayThread(IPlaybackSink& sink, uintptr_t window) : FSink(sink), FWindow(window) {}

TPlayThread::~TPlayThread() {
  Run(false);
  if (FThread.joinable()) FThread.join();
}

const TPlayerEvents& TPlayThread::Events() {
  static const TPlayerEvents events = [] {
    TPlayerEvents e;
    const Uint32 base = ff::SDL_RegisterEvents(6);
    e.AllocPicture = base;
    e.Refresh = base + 1;
    e.Quit = base + 2;
    e.Redisplay = base + 3;
    e.Expose = base + 4;
    e.Resize = base + 5;
    return e;
  }();
  return events;
}

void TPlayThread::Push(Uint32 type, int a, int b) {
  SDL_Event event{};
  event.type = type;
  event.user.code = a;
  event.user.data1 = reinterpret_cast<void*>(intptr_t(b));
  ff::SDL_PushEvent(&event);
}

bool TPlayThread::Start(std::string& sdlError) {
  FThread = StartPlayerThread([this] { Main(); });
  std::unique_lock<std::mutex> lock(FMutex);
  FCond.wait(lock, [this] { return FStarted; });
  sdlError = FSdlError;
  return FStartOk;
}

void TPlayThread::Run(bool loop) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FGo != TGo::Waiting) return;
    FGo = loop ? TGo::Loop : TGo::End;
  }
  FCond.notify_all();
}

void TPlayThread::Signal(bool started, bool ok) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStarted = started;
    FStartOk = ok;
  }
  FCond.notify_all();
}

void TPlayThread::Main() {
  const bool ok = InitSdl();
  Signal(true, ok);
  if (!ok) {
    ff::SDL_TLSCleanup();
    FFinished.store(true);
    return;
  }
  TGo go;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FCond.wait(lock, [this] { return FGo != TGo::Waiting; });
    go = FGo;
  }
  if (go == TGo::Loop) Loop();
  QuitSdl();
  if (go == TGo::Loop) FSink.StateChanged(TPlayState::psStop);
  // SDL keeps its error text per thread and frees it only for its own threads.
  ff::SDL_TLSCleanup();
  FFinished.store(true);
}

bool TPlayThread::InitSdl() {
  ff::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A player without a native window draws off screen; the variable
  // SDL_VIDEODRIVER still wins over this.
  ff::SDL_SetHint(SDL_HINT_VIDEODRIVER, FWindow ? nullptr : "dummy");
  // Pictures are drawn by SDL's software renderer into the window's own
  // framebuffer. Without this SDL would first load the OpenGL driver (and
  // start its worker threads) only to decide whether to back that
  // framebuffer with a texture.
  ff::SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (ff::SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
    std::lock_guard<std::mutex> lock(FMutex);
    FSdlError = ff::SDL_GetError();
    return false;
  }
  // No sound device is not fatal: the file then plays without sound (and
  // the sound library's complaints go to the log, not the terminal).
  RouteSoundLibraryLog();
  FAudioInit = ff::SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  SDL_DisplayMode mode{};
  if (ff::SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    FDesktopWidth = mode.w;
    FDesktopHeight = mode.h;
  }
  ff::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  ff::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  Events();
  FDisplay = std::make_unique<TVideoDisplay>(FSink, FWindow);
  return true;
}

void TPlayThread::QuitSdl() {
  FDisplay.reset();
  // The timer thread pushes into the event queue that quitting the video
  // subsystem destroys: it ends first (SDL joins it here unless another
  // player still uses it).
  ff::SDL_QuitSubSystem(SDL_INIT_TIMER);
  if (FAudioInit) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
  ff::SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void TPlayThread::Loop() {
  FSink.StateChanged(TPlayState::psPlay);
  if (TPlayback* p = FSink.CurrentPlayback()) TVideoDisplay::ScheduleRefresh(*p, 40);
  SDL_Event event;
  for (;;) {
    // A timeout rather than a plain wait: the loop also notices a playback
    // that is gone without an event.
    const bool got = ff::SDL_WaitEventTimeout(&event, 50) != 0;
    TPlayback* p = FSink.CurrentPlayback();
    if (!p) break;
    if (!got) continue;
    const bool ours = event.user.code == p->Generation;
    if (event.type == SDL_QUIT || (event.type == Events().Quit && ours)) {
      FSink.ClosePlayback();
      break;
    }
    Dispatch(event);
  }
}

void TPlayThread::Dispatch(const SDL_Event& event) {
  TPlayback& p = *FSink.CurrentPlayback();
  const TPlayerEvents& e = Events();
  const bool ours = event.user.code == p.Generation;
  if (event.type == e.AllocPicture && ours) {
    FDisplay->AllocatePicture(p);
  } else if (event.type == e.Refresh && ours) {
    FDisplay->Refresh(p);
  } else if (event.type == e.Redisplay) {
    FDisplay->OpenVideoMode(p);
    FDisplay->Draw(p);
  } else if (event.type == e.Expose) {
    FDisplay->Draw(p);
  } else if (event.type == e.Resize) {
    FDisplay->Resize(p, event.user.code, int(reinterpret_cast<intptr_t>(event.user.data1)));
  } else if (event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
    FDisplay->Draw(p);
  }
}

}  // namespace pivora
