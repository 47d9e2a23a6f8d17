// How a name given as an input reaches the demuxing library.
//
// A local file is opened as that file alone: handed over as "file:" + the
// name (so a name such as "file:x.avi" is the local file of that name,
// never another file), with the file protocol as the only one allowed, no
// demuxer that reads other files named in its data (lists, playlists,
// manifests) and no second open from it (an external reference, an image
// sequence). Only regular files are taken: a named pipe, a device, a
// socket or a folder is refused before it is opened, since reading one can
// block forever. A name that begins with one of the pass-through protocols
// ("pipe:", "http:", ...) is an address for that protocol, which it is
// limited to.
//
// Threads: plain functions; the context they open belongs to the caller.
#pragma once

#include "Binding/LibPtr.h"

#include <string>

namespace pivora {

struct TInputSource {
  std::string Name;        // as given, for messages
  std::string LibraryName; // what the library opens
  std::string Protocols;   // the protocols it may use
  bool Local = true;
};

// The source for a name, or an empty LibraryName with error set
// ("NAME: a named pipe is not a regular file") for a local entry that is
// not a regular file. A missing file is left to the open call to report.
TInputSource ResolveInput(const std::string& fileName, std::string& error);

// avformat_open_input under the source's limits. The context is freed and
// cleared on failure, as the library does.
int OpenInputSource(AVFormatContext** context, const TInputSource& source, const AVInputFormat* format,
                    AVDictionary** options);

}  // namespace pivora
