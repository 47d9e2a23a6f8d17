// Opening a decoder: the one place where a codec context meets the library
// lock. The media libraries' codec open touches process-wide tables, so
// every opener in the program (the engine's run, the probe's frame grabber,
// the player) goes through here.
//
// Threads: any thread; the open itself runs under LibraryLock().
#pragma once

#include "Binding/LibPtr.h"

#include <functional>

namespace pivora {

// Opens dec with codec under the library lock, reading packets in
// packetTimeBase. The library's result (negative on failure).
int OpenDecoder(AVCodecContext* dec, const AVCodec* codec, AVRational packetTimeBase);

// A decoder for stream st, with its own context filled from the stream's
// parameters; tune (when set) adjusts the context before it opens. Nullptr
// with the library's result in result when no decoder is known (then
// AVERROR_DECODER_NOT_FOUND), the context cannot be made or the open fails.
AVCodecContextPtr OpenStreamDecoder(const AVStream* st, int& result,
                                    const std::function<void(AVCodecContext&)>& tune = {});

}  // namespace pivora
