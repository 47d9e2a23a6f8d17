// Plays a wave file to the end before returning (the completion sound).
#pragma once

#include <string>

namespace pivora {

// Loads SDL on first use and plays fileName on the default sound device.
// Returns false when the file or a sound device is missing; that is not an
// error for the caller, the sound is simply not heard.
bool PlayWaveSync(const std::string& fileName);

}  // namespace pivora
