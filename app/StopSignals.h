// The window's answer to SIGINT, SIGTERM and SIGHUP (Ctrl-C in its
// terminal, a shutdown, a closed terminal): it ends as its close button
// ends it (a running conversion stopped like with Stop, its partial output
// removed), then the application quits with 128 + the signal's number. A
// second signal while that is under way ends the program at once.
//
// Threads: the handler only writes the signal's number into a pipe; a
// socket notifier reads it on the GUI thread, where the window is closed.
#pragma once

class QWidget;

namespace pivora {

// Installs the handlers for window, for as long as window lives.
void StopOnSignals(QWidget& window);

}  // namespace pivora
