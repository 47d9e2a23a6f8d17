#include "Sound.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Common/Support.h"

#include <chrono>

namespace pivora {

namespace {

bool EnsureSdl() {
  if (Loader().IsLoaded(TLibraryKind::lkSDL)) return true;
  return Loader().Load(TLibraryKind::lkSDL);
}

// Owns the audio subsystem and the device for one playing.
class TSoundDevice {
 public:
  bool Open(const SDL_AudioSpec& spec) {
    // Without this SDL turns SIGINT/SIGTERM into quit events nobody reads.
    ff::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (ff::SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    FInit = true;
    FDevice = ff::SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    return FDevice >= 2;
  }
  SDL_AudioDeviceID Device() const { return FDevice; }
  ~TSoundDevice() {
    if (FDevice >= 2) ff::SDL_CloseAudioDevice(FDevice);
    if (FInit) ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  bool FInit = false;
  SDL_AudioDeviceID FDevice = 0;
};

}  // namespace

bool PlayWaveSync(const std::string& fileName) {
  if (!FileExists(fileName) || !EnsureSdl()) return false;
  SDL_AudioSpec spec{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  SDL_RWops* rw = ff::SDL_RWFromFile(fileName.c_str(), "rb");
  if (!rw || !ff::SDL_LoadWAV_RW(rw, 1, &spec, &buffer, &length)) return false;
  bool played = false;
  {
    TSoundDevice device;
    if (device.Open(spec) && ff::SDL_QueueAudio(device.Device(), buffer, length) == 0) {
      ff::SDL_PauseAudioDevice(device.Device(), 0);
      // Wait for the queue to drain; bounded so that a stalled device cannot
      // hang the window.
      const int bytesPerSecond =
          spec.freq * spec.channels * int(SDL_AUDIO_BITSIZE(spec.format) / 8);
      const auto limit = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(1000 + (bytesPerSecond > 0
                                                               ? int64_t(length) * 1000 / bytesPerSecond
                                                               : 0));
      while (ff::SDL_GetQueuedAudioSize(device.Device()) > 0 &&
             std::chrono::steady_clock::now() < limit)
        ff::SDL_Delay(5);
      // The last queued chunk is still in the device's buffer.
      ff::SDL_Delay(spec.freq > 0 ? Uint32(spec.samples) * 1000 / Uint32(spec.freq) + 20 : 20);
      played = true;
    }
  }
  ff::SDL_FreeWAV(buffer);
  return played;
}

}  // namespace pivora
