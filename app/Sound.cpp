#include "Sound.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/LibPtr.h"
#include "Binding/Stubs.h"
#include "Common/Support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace pivora {

namespace {

// The sound libraries print their own complaints on stderr when there is no
// sound device (ALSA's "cannot find card '0'" and more). The sound is only a
// courtesy, so while the device is looked for, opened and closed, stderr
// points at /dev/null.
class TQuietStderr {
 public:
  TQuietStderr() {
    std::fflush(stderr);
    FSaved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (FSaved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~TQuietStderr() {
    if (FSaved < 0) return;
    std::fflush(stderr);
    ::dup2(FSaved, STDERR_FILENO);
    ::close(FSaved);
  }
  TQuietStderr(const TQuietStderr&) = delete;
  TQuietStderr& operator=(const TQuietStderr&) = delete;

 private:
  int FSaved = -1;
};

bool EnsureSdl() {
  if (Loader().IsLoaded(TLibraryKind::lkSDL)) return true;
  return Loader().Load(TLibraryKind::lkSDL);
}

// The audio subsystem, held for one playing.
class TAudioSubsystem {
 public:
  TAudioSubsystem() {
    // Without this SDL turns SIGINT/SIGTERM into quit events nobody reads.
    ff::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    FInit = ff::SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }
  ~TAudioSubsystem() {
    if (FInit) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  TAudioSubsystem(const TAudioSubsystem&) = delete;
  TAudioSubsystem& operator=(const TAudioSubsystem&) = delete;
  bool Ready() const { return FInit; }

 private:
  bool FInit = false;
};

// An opened output device; SDL numbers devices from 2, 0 means none.
class TAudioDevice {
 public:
  explicit TAudioDevice(const SDL_AudioSpec& spec)
      : FId(ff::SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0)) {}
  ~TAudioDevice() {
    if (Opened()) ff::SDL_CloseAudioDevice(FId);
  }
  TAudioDevice(const TAudioDevice&) = delete;
  TAudioDevice& operator=(const TAudioDevice&) = delete;
  bool Opened() const { return FId >= 2; }
  SDL_AudioDeviceID Id() const { return FId; }

 private:
  SDL_AudioDeviceID FId;
};

}  // namespace

bool PlayWaveSync(const std::string& fileName) {
  if (!FileExists(fileName) || !EnsureSdl()) return false;
  SDL_AudioSpec spec{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  // SDL closes the file itself (freesrc = 1), also when loading fails.
  SDL_RWops* rw = ff::SDL_RWFromFile(fileName.c_str(), "rb");
  if (!rw || !ff::SDL_LoadWAV_RW(rw, 1, &spec, &samples, &length)) return false;
  const SDLWavePtr wave(samples);
  const TQuietStderr quiet;
  TAudioSubsystem audio;
  if (!audio.Ready()) return false;
  TAudioDevice device(spec);
  if (!device.Opened() || ff::SDL_QueueAudio(device.Id(), wave.get(), length) != 0) return false;
  ff::SDL_PauseAudioDevice(device.Id(), 0);
  // Wait for the queue to drain; bounded so that a stalled device cannot
  // hang the window.
  const int bytesPerSecond = spec.freq * spec.channels * int(SDL_AUDIO_BITSIZE(spec.format) / 8);
  const auto limit =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(1000 + (bytesPerSecond > 0 ? int64_t(length) * 1000 / bytesPerSecond : 0));
  while (ff::SDL_GetQueuedAudioSize(device.Id()) > 0 && std::chrono::steady_clock::now() < limit)
    ff::SDL_Delay(5);
  // The last queued chunk is still in the device's buffer.
  ff::SDL_Delay(spec.freq > 0 ? Uint32(spec.samples) * 1000 / Uint32(spec.freq) + 20 : 20);
  return true;
}

}  // namespace pivora
