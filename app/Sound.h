// Plays a wave file to the end before returning (the completion sound).
//
// Threads: called on the GUI thread. While it plays, the process's stderr is
// sent to /dev/null so that a missing sound device stays off the terminal;
// lines other threads print in that second are lost as well.
#pragma once

#include <string>

namespace pivora {

// Loads SDL on first use and plays fileName on the default sound device.
// Returns false when the file or a sound device is missing; that is not an
// error for the caller, the sound is simply not heard.
bool PlayWaveSync(const std::string& fileName);

}  // namespace pivora
