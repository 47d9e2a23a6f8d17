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
// OpenInput is the one way the engine and the probe open an input: the
// source is resolved, a context allocated and prepared by the caller,
// opened and (when asked) its streams probed, with the error texts both
// report.
//
// Threads: plain functions, called on the caller's thread; the context they
// open belongs to the caller. Stream probing holds LibraryLock(). Prepare
// and BeforeProbe run on the calling thread before OpenInput returns; the
// interrupt callback runs on whichever thread reads the input later.
#pragma once

#include "Binding/LibPtr.h"

#include <functional>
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

// What may differ between those who open an input.
struct TInputRequest {
  const AVInputFormat* Format = nullptr;  // a forced demuxer, or none
  AVDictionaryPtr Options;                // demuxer options; what is left unread is dropped
  AVIOInterruptCB Interrupt{};            // ends reading (opening included) when it returns non-zero
  // Settings on the allocated context before it is opened (generic
  // options, forced codecs).
  std::function<void(AVFormatContext&)> Prepare;
  // Settings on the opened context that probing must already see (the
  // programs to skip).
  std::function<void(AVFormatContext&)> BeforeProbe;
  // A failed probe fails the open; otherwise it is ignored and the context
  // returned as it is.
  bool ProbeRequired = true;
};

// The input opened under its source's limits and its streams probed, or
// nullptr with error set: the refusal of ResolveInput, OpenErrorText of
// the library's code ("NAME: no such file or directory", ...) or
// "NAME: could not find codec parameters". Error is left alone on success.
AVInputContextPtr OpenInput(const std::string& fileName, TInputRequest request, std::string& error);

}  // namespace pivora
