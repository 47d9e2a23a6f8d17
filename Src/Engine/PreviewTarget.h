// Where a conversion shows its latest encoded picture while it runs (the
// preview-window post hook, flag 1). The engine owns this interface; a
// client that can show pictures (the converter component, with a window)
// implements it and gives the engine a way to create one.
//
// Threads: the engine creates its target on the run's thread, at the first
// picture due for a preview, and calls Show and Closed there (a split run
// shows previews from its output stage, which is the run's thread). The
// engine keeps the target under PreviewLock and shares it with the run, so
// a target being shown survives a switch-off meanwhile; the last owner may
// destroy it on any thread (the run's, or the thread that switches the
// previews off). Show may hand its work to another thread and wait for it;
// it is never called under PreviewLock.
#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>

namespace pivora {

class IPreviewTarget {
 public:
  virtual ~IPreviewTarget() = default;
  // Shows the picture (BGR888), frameNumber and pts (microseconds) describe
  // it. The bitmap is the engine's and is reused for the next picture: copy
  // what is kept. Returns false once the target is closed for good.
  virtual bool Show(const QImage& bitmap, int frameNumber, int64_t pts) = 0;
  // True once the user has closed the target (any thread).
  virtual bool Closed() const = 0;
};

// Creates the target of one run's previews; an empty function or a null
// result means previews cannot be shown, and the engine switches them off.
using TPreviewTargetFactory = std::function<std::shared_ptr<IPreviewTarget>()>;

}  // namespace pivora
