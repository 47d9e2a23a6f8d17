// Opening media by name: every local file through the "unicode" protocol
// (UnicodeProtocol.h), every address of a pass-through protocol by the
// library itself. The engine, the probe and the player open their inputs
// here, so a file opens by its own name whatever bytes the name holds
// (outputs are written through Media/OutputTarget).
//
// Threads: plain functions; a context belongs to the caller, who may use it
// on any one thread at a time. The callbacks of a local file run on the
// thread that reads or writes the context.
#pragma once

#include "Binding/LibPtr.h"

#include <string>

namespace pivora {

// avformat_open_input for a name. The context (already allocated, or null)
// is freed and cleared on failure, as the library does; on success it owns
// the local file's I/O and is freed with AVInputContextPtr. An interrupt
// callback set on the context before is also the local file's stop flag.
// Demuxers that open further files (an image sequence, a reference) open
// local ones through the protocol too. A name whose library form does not
// fit gives AVERROR(ENAMETOOLONG).
// With onlyItself the file may open nothing besides itself (no list,
// playlist or reference reaches another file).
int OpenMediaInput(AVFormatContext** context, const std::string& name, const AVInputFormat* format,
                   AVDictionary** options, bool onlyItself = false);

// Frees an output context with its byte stream, whichever opened it.
void CloseMediaOutput(AVFormatContext* context);

}  // namespace pivora
