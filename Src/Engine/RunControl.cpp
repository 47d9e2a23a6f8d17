// Starting, pausing, resuming, stopping and ending a conversion run, the
// worker thread, and the post-hook switches.
#include "Engine/Transcode.h"

#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"
#include "Engine/EngineAccess.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace pivora {

namespace {

// Waits on the run's condition until done() holds. On the main thread the
// wait keeps serving events, so that a worker handing something to the
// main thread (a preview, a log line for a window) can go on and end.
template <typename Done>
void WaitServingEvents(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done) {
  while (!done()) {
    if (IsMainThread()) {
      lock.unlock();
      PumpMessages();
      lock.lock();
      if (done()) break;
      cv.wait_for(lock, std::chrono::milliseconds(10));
    } else {
      cv.wait(lock);
    }
  }
}

// The converter's priorities: idle, lowest, lower, normal.
void ApplyPriority(int priority) {
  if (priority >= 3) return;
  if (priority <= 0) {
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    return;
  }
  // On Linux a thread's nice value is its own.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), priority == 1 ? 10 : 5);
}

}  // namespace

// A start that cannot run: the files go, the failure is logged and kept,
// and the termination is delivered on the calling thread.
void TCustomFFmpeg::RefuseRun(const std::string& msg) {
  ReleaseFiles();
  Log(-1, msg);
  FResult.HasError = true;
  FResult.ErrorMessage = msg;
  FResult.Finished = false;
  ConversionEnded();
}

std::mutex& PreviewLock() {
  static std::mutex lock;
  return lock;
}

// ---- records ----

TCustomFFmpeg::TPictureHooks::TPictureHooks() = default;
TCustomFFmpeg::TPictureHooks::~TPictureHooks() = default;

TCustomFFmpeg::TRunControl* TCustomFFmpeg::NewRunControl() { return new TRunControl(); }
TCustomFFmpeg::TPictureHooks* TCustomFFmpeg::NewPictureHooks() { return new TPictureHooks(); }

void TCustomFFmpeg::TRunDeleter::operator()(TPictureHooks* p) const noexcept { delete p; }

void TCustomFFmpeg::TRunDeleter::operator()(TRunControl* p) const noexcept { delete p; }

TCustomFFmpeg::TRunControl::~TRunControl() { StopWorker(); }

void TCustomFFmpeg::TRunControl::StopWorker() {
  if (!Thread) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    StopRequested = true;
    Paused = false;
  }
  Changed.notify_all();
  Thread.reset();  // joins it
}

// ---- worker ----

TCustomFFmpeg::TConvertThread::TConvertThread(TCustomFFmpeg* engine, int priority)
    : FEngine(engine), FPriority(priority), FThread(&TConvertThread::Body, this) {}

TCustomFFmpeg::TConvertThread::~TConvertThread() {
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id()) {
    FThread.detach();
    return;
  }
  Resume();
  FThread.join();
}

void TCustomFFmpeg::TConvertThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStarted = true;
  }
  FStart.notify_all();
}

void TCustomFFmpeg::TConvertThread::Join() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TCustomFFmpeg::TConvertThread::Body() {
  {
    std::unique_lock<std::mutex> lock(FMutex);
    FStart.wait(lock, [this] { return FStarted; });
  }
  ApplyPriority(FPriority);
  FEngine->RunConversion();
}

// ---- control ----

bool TCustomFFmpeg::Running() const {
  std::lock_guard<std::mutex> lock(FControl->Mutex);
  return FControl->Running;
}

bool TCustomFFmpeg::Ended() const {
  std::lock_guard<std::mutex> lock(FControl->Mutex);
  return FControl->Ended;
}

bool TCustomFFmpeg::Paused() const {
  std::lock_guard<std::mutex> lock(FControl->Mutex);
  return FControl->Paused;
}

bool TCustomFFmpeg::StopRequested() const { return FControl->StopRequested.load(); }

int TCustomFFmpeg::InterruptRequested(void* engine) {
  return static_cast<const TCustomFFmpeg*>(engine)->StopRequested() ? 1 : 0;
}

bool TCustomFFmpeg::IsStageThread(std::thread::id id) const {
  return id != std::thread::id() && (FControl->StageThread.load() == id || FControl->SoundThread.load() == id);
}

TCustomFFmpeg::TConvertThread* TCustomFFmpeg::ConvertThread() const {
  std::lock_guard<std::mutex> lock(FControl->Mutex);
  return FControl->ThreadActive ? FControl->Thread.get() : nullptr;
}

void TCustomFFmpeg::ClearRunFlags() {
  TRunControl& c = *FControl;
  {
    std::lock_guard<std::mutex> lock(c.Mutex);
    if (c.Running || c.Delivering) return;
    c.Ended = false;
    c.Paused = false;
    c.StopRequested = false;
  }
  if (c.Thread) c.Thread.reset();
  FResult.Finished = false;
  FResult.HasError = false;
  FResult.ErrorMessage.clear();
}

TCustomFFmpeg::TConvertThread* TCustomFFmpeg::StartConversion(bool threaded, int priority) {
  if (!FControl->ClaimStart()) return nullptr;
  if (FOutputFileCount == 0 || FInputFileCount == 0) {
    RefuseRun(FOutputFileCount == 0 ? "At least one output file must be specified"
                                           : "At least one input file must be specified");
    return nullptr;
  }
  FResult = TRunResult{};
  FHookAction = haContinue;
  if (!threaded) {
    RunConversion();
    return nullptr;
  }
  FControl->JoinEndedWorker();
  std::unique_ptr<TConvertThread> worker;
  try {
    worker = std::make_unique<TConvertThread>(this, priority);
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(FControl->Mutex);
      FControl->Running = false;
    }
    RefuseRun(std::string("Cannot create the conversion thread: ") + e.what());
    return nullptr;
  }
  return FControl->HandOut(std::move(worker));
}

bool TCustomFFmpeg::TRunControl::ClaimStart() {
  // Checked and claimed in one step: an EndConversion racing with this
  // start (a Stop while an ending task starts the next) either sees the
  // run or has claimed the termination itself, never both.
  std::lock_guard<std::mutex> lock(Mutex);
  if (Running || Ended || Delivering) return false;
  Running = true;
  Ended = false;
  Paused = false;
  StopRequested = false;
  return true;
}

void TCustomFFmpeg::TRunControl::JoinEndedWorker() {
  std::unique_ptr<TConvertThread> old;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    old = std::move(Thread);
  }
  old.reset();  // the worker of an earlier run, long ended: joined here
}

TCustomFFmpeg::TConvertThread* TCustomFFmpeg::TRunControl::HandOut(std::unique_ptr<TConvertThread> worker) {
  std::lock_guard<std::mutex> lock(Mutex);
  Thread = std::move(worker);
  ThreadActive = true;
  // Stopped before it was handed out: nobody waits to record its id, and
  // the stop waits for it, so it is let go at once (it only ends the run).
  if (StopRequested) Thread->Resume();
  return Thread.get();
}

void TCustomFFmpeg::RunConversion() {
  {
    std::lock_guard<std::mutex> lock(FControl->Mutex);
    FControl->RunThread = std::this_thread::get_id();
  }
  FResult.Finished = false;
  try {
    // A worker stopped before it ever ran converts nothing.
    if (!StopRequested()) Transcode();
  } catch (const std::exception& e) {
    FResult.ErrorMessage = e.what();
    FResult.HasError = true;
    Log(-1, FResult.ErrorMessage);
  }
  if (FRun) {
    FRun->CloseCodecs();
    CleanupRun();
  }
  // A run that did not end well removes its temporary files here; what is
  // under the final names was never touched.
  ReleaseFiles();
  ConversionEnded();
}

void TCustomFFmpeg::ConversionEnded() {
  TRunControl& c = *FControl;
  {
    std::lock_guard<std::mutex> lock(c.Mutex);
    c.Running = false;
    c.Ended = true;
    c.Paused = false;
    c.ThreadActive = false;
    c.Delivering = true;
    // A stop from inside the termination handler only requests.
    c.RunThread = std::this_thread::get_id();
  }
  auto delivered = [&c] {
    {
      std::lock_guard<std::mutex> lock(c.Mutex);
      c.Delivering = false;
      c.RunThread = std::thread::id();
    }
    c.Changed.notify_all();
  };
  try {
    if (FOnTerminate) FOnTerminate(this);
  } catch (...) {
    delivered();
    throw;
  }
  delivered();
}

void TCustomFFmpeg::PauseConversion() {
  std::lock_guard<std::mutex> lock(FControl->Mutex);
  if (FControl->Running && !FControl->StopRequested) FControl->Paused = true;
}

void TCustomFFmpeg::ResumeConversion() {
  {
    std::lock_guard<std::mutex> lock(FControl->Mutex);
    FControl->Paused = false;
  }
  FControl->Changed.notify_all();
}

void TCustomFFmpeg::StopConversion() {
  TRunControl& c = *FControl;
  bool own;
  TConvertThread* worker;
  {
    std::lock_guard<std::mutex> lock(c.Mutex);
    if (!c.Running && !c.Delivering) return;
    c.StopRequested = true;
    c.Paused = false;
    own = c.RunThread == std::this_thread::get_id();
    worker = c.ThreadActive ? c.Thread.get() : nullptr;
  }
  c.Changed.notify_all();
  if (own) return;
  // A worker that was never let go runs now, sees the request and ends.
  if (worker) worker->Resume();
  std::unique_lock<std::mutex> lock(c.Mutex);
  WaitServingEvents(lock, c.Changed, [&c] { return !c.Running && !c.Delivering; });
}

void TCustomFFmpeg::EndConversion() {
  TRunControl& c = *FControl;
  bool running, ended;
  {
    std::lock_guard<std::mutex> lock(c.Mutex);
    running = c.Running || c.Delivering;
    ended = c.Ended;
    // Claimed here, so a start racing with this end is refused.
    if (!running && !ended) c.Delivering = true;
  }
  if (running) {
    StopConversion();
    return;
  }
  if (ended) return;
  // A run that never started still delivers its termination once, from a
  // thread of its own as a worker would.
  bool done = false;
  std::thread terminator([this, &c, &done] {
    ApplyPriority(0);
    ConversionEnded();
    {
      std::lock_guard<std::mutex> lock(c.Mutex);
      done = true;
    }
    c.Changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(c.Mutex);
    WaitServingEvents(lock, c.Changed, [&done] { return done; });
  }
  terminator.join();
}

bool PassRunGate(TCustomFFmpeg& engine) {
  TCustomFFmpeg::TRunControl& c = TEngineAccess::Control(engine);
  std::unique_lock<std::mutex> lock(c.Mutex);
  c.Changed.wait(lock, [&c] { return !c.Paused || c.StopRequested; });
  return !c.StopRequested;
}

void WaitRunGate(TCustomFFmpeg& engine, int64_t us) {
  TCustomFFmpeg::TRunControl& c = TEngineAccess::Control(engine);
  std::unique_lock<std::mutex> lock(c.Mutex);
  c.Changed.wait_for(lock, std::chrono::microseconds(us), [&c] { return c.StopRequested.load(); });
  c.Changed.wait(lock, [&c] { return !c.Paused || c.StopRequested; });
}

// ---- post hooks ----

void TCustomFFmpeg::SetPostHooks(int flags) {
  std::shared_ptr<IPreviewTarget> closing;
  {
    std::lock_guard<std::mutex> lock(PreviewLock());
    if ((FPictureHooks->FPostHooks & 1) && !(flags & 1)) closing = std::move(FPictureHooks->FPreviewTarget);
    FPictureHooks->FPostHooks = flags;
  }
  // A target may hand its closing to another thread: not under the lock.
  closing.reset();
}

int TCustomFFmpeg::PostHooks() const {
  std::lock_guard<std::mutex> lock(PreviewLock());
  return FPictureHooks->FPostHooks;
}

std::shared_ptr<IPreviewTarget> TCustomFFmpeg::PreviewTarget() const {
  std::lock_guard<std::mutex> lock(PreviewLock());
  return FPictureHooks->FPreviewTarget;
}

// ---- picture callbacks (before the run) ----

void TCustomFFmpeg::SetOnCustomHook(TEngineCustomHookEvent onCustomHook) {
  FPictureHooks->FOnCustomHook = std::move(onCustomHook);
}

void TCustomFFmpeg::SetOnPreviewBitmap(TEnginePreviewBitmapEvent onPreviewBitmap) {
  FPictureHooks->FOnPreviewBitmap = std::move(onPreviewBitmap);
}

void TCustomFFmpeg::SetPreviewTargetFactory(TPreviewTargetFactory factory) {
  FPictureHooks->FNewPreviewTarget = std::move(factory);
}

}  // namespace pivora
