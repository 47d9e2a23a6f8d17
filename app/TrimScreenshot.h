// A picture of the "Settings" dialog's "Trim" page while it plays the
// window's first file, for a person to look at (main's --screenshot-trim).
//
// Threads: GUI thread.
#pragma once

#include <QString>

namespace pivora {

class TfrmMain;

// Opens the dialog on the trim page, lets it play for about 1.5 s, saves
// what the screen shows of it (the panel's video included) to png, then
// closes the window and ends the application (exit code 1 when nothing was
// saved).
void CaptureTrimPage(TfrmMain& window, const QString& png);

}  // namespace pivora
