// The sound system's library (ALSA's libasound), which SDL loads for its
// audio, prints its complaints on stderr, eight lines of them on a machine
// without a sound card. RouteSoundLibraryLog hands them to the library log
// instead, at debug level, where they are dropped unless debugging is on.
//
// Threads: call on any thread before SDL's audio starts; the first call
// installs the handler, later ones do nothing. The library calls the
// handler on whichever thread it fails on.
#pragma once

namespace pivora {

void RouteSoundLibraryLog();

}  // namespace pivora
