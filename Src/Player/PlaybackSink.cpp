/*
 * Converts the shared Style code to and from a picture transform, and puts a stream's own display
 * turn before the style when a picture is shown.
 */
#include "Player/PlaybackSink.h"

namespace pivora {

TPictureTransform TPlayerShared::StyleTransform() const {
  const int style = Style.load();
  // Style 6 gives Make(2, true), which is two turns with a mirror.
  return TPictureTransform::Make(style % 4, style >= 4);
}

bool TPlayerShared::SetStyleTransform(const TPictureTransform& value) {
  // The result is true only when the stored code actually changed, for example when setting a
  // style that is already in place.
  const int style = value.Turns + (value.Mirror ? 4 : 0);
  return Style.exchange(style) != style;
}

TPictureTransform TPlayerShared::ShownTransform(const AVStream* stream) const {
  TPictureTransform own;
  if (stream && !IgnoreDisplayRotation.load()) own = StreamDisplayTransform(stream).Transform;
  return own.Then(StyleTransform());
}

}  // namespace pivora
