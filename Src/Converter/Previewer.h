// The preview window of a conversion: a small always-on-top tool window that
// shows the latest encoded picture of one task, captioned with its time. It
// is the converter's preview target (Engine/PreviewTarget.h).
//
// Threads: an engine creates its previewer on the run's thread and calls
// Show there; the window itself lives on the main (GUI) thread, and every
// window operation is handed over with RunOnMainThread (the caller waits).
// The destructor may run on any thread; it destroys the window on the main
// thread. A main thread that waits for the worker must keep serving events
// (the converter's waits do), or Show cannot return.
//
// Without a GUI application object there is nothing to show: Show returns
// false and the previewer counts as closed.
#pragma once

#include "Engine/PreviewTarget.h"

#include <QImage>

#include <atomic>
#include <cstdint>
#include <string>

namespace pivora {

class TPreviewWindow;

// "hh:mm:ss.zzz" of a time stamp in microseconds (hours not reduced modulo
// 24); "N/A" for the no-time-stamp value.
std::string FormatPTS(int64_t pts);

class TPreviewer : public IPreviewTarget {
 public:
  TPreviewer() = default;
  ~TPreviewer() override;
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Paints the picture (creating and showing the window on first use).
  // Returns false once the user has closed the window.
  bool Show(const QImage& bitmap, int frameNumber, int64_t pts) override;
  bool Closed() const override { return FClosed.load(); }

  // Main thread only; null until the first Show. For tests.
  TPreviewWindow* Form() const { return FForm; }
  // Last picture handed in (any thread, for tests).
  int LastFrameNumber() const { return FFrameNumber.load(); }

 private:
  void Paint(const QImage& bitmap, int64_t pts);  // main thread

  std::atomic<bool> FClosed{false};
  std::atomic<int> FFrameNumber{0};
  std::atomic<bool> FHasForm{false};
  TPreviewWindow* FForm = nullptr;  // touched on the main thread only
};

}  // namespace pivora
