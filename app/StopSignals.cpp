#include "StopSignals.h"

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace pivora {

namespace {

constexpr int StopSignalList[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's ends: written by the handler, read on the GUI thread.
int GSignalPipe[2] = {-1, -1};

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : StopSignalList) sigaction(s, &action, nullptr);
}

extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a signal to act on.
  [[maybe_unused]] const ssize_t n = write(GSignalPipe[1], &number, 1);
  errno = saved;
}

// Reads the signal's number and ends the window with it.
void ServeSignal(QWidget& window) {
  unsigned char number = 0;
  if (read(GSignalPipe[0], &number, 1) != 1) return;
  // The next one ends the program outright, should stopping hang.
  SetHandler(SIG_DFL);
  window.close();
  QApplication::exit(128 + number);
}

}  // namespace

void StopOnSignals(QWidget& window) {
  if (GSignalPipe[0] < 0 && pipe2(GSignalPipe, O_CLOEXEC | O_NONBLOCK) < 0) return;
  auto* notifier = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] { ServeSignal(window); });
  // The handlers go with the window: a signal after it is gone ends the
  // program as usual.
  QObject::connect(&window, &QObject::destroyed, [] { SetHandler(SIG_DFL); });
  SetHandler(&OnStopSignal);
}

}  // namespace pivora
