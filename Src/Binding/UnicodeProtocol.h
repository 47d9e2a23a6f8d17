// The form in which file names reach the media library, and the "unicode"
// file protocol that reads and writes local files for it.
//
// Names here are the bytes the file system holds, whatever they are: UTF-8,
// another encoding, spaces, line breaks, ":" anywhere. The library reads the
// text before the first ":" as a protocol ("x:clip.mp4" is protocol "x"),
// so a name is handed over as it is only when the library reads it as
// meant: an address of one of the pass-through protocols, or a name without
// ":" whose bytes are valid UTF-8 text. Any other name becomes
// "unicode:utf8:" followed by its bytes, and FromLibraryName gives the bytes
// back exactly.
//
// This library generation cannot register a protocol, so the protocol is an
// I/O context of our own (avio_alloc_context) whose callbacks work on a
// POSIX descriptor; MediaFiles.h installs it for every local file. The
// callbacks keep the protocol's results: open 0 or -2, read and write the
// byte count or -1, seek the new position or -1, close the result of
// close(). Read gives AVERROR_EOF at the end (the library takes 0 as "try
// again"), and read and write give AVERROR_EXIT once the file's stop
// callback answers non-zero: the library does not consult a context's
// interrupt callback for I/O of our own.
//
// Threads: the name functions keep no state and run on any thread.
// RegisterUnicodeProtocol runs on the thread that loads the libraries. A
// file's callbacks run on the thread the library reads or writes it on;
// each open file has its own descriptor and state, shared with nothing.
#pragma once

#include "Binding/LibPtr.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pivora {

inline constexpr char UnicodeProtocolName[] = "unicode";
inline constexpr std::string_view UnicodeNamePrefix = "unicode:utf8:";
// Names whose text before the first ":" is one of these pass through.
inline constexpr std::string_view PassThroughProtocols = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
// A library name and its terminating zero fit in this many bytes; a name
// whose library form is longer is refused, never cut.
inline constexpr size_t LibraryNameBufferSize = 2048;

// Does the name need the "unicode" protocol.
bool NeedsUnicodeName(std::string_view name);
// What the library is given for a name: the name itself or
// UnicodeNamePrefix + its bytes; "" when that would not fit the buffer.
std::string ToLibraryName(std::string_view name);
// At least 14 bytes and starts with UnicodeNamePrefix.
bool IsUnicodeUrl(std::string_view name);
// The inverse of ToLibraryName: the bytes after the prefix of a "unicode"
// name, any other name unchanged.
std::string FromLibraryName(std::string_view name);
// An address for one of the pass-through protocols other than "unicode"
// itself ("http://host/x", "pipe:0"): the library opens it, not us.
bool IsPassThroughAddress(std::string_view name);
// A name given where a file is meant (a command-line argument) that names
// an existing local entry is that entry even when it reads like an
// address ("tcp:clip.mp4"): such a relative name gets "./" in front. Any
// other name is returned as it is.
std::string LocalFileFirst(const std::string& name);

// The open flags are the library's: AVIO_FLAG_READ, AVIO_FLAG_WRITE or
// AVIO_FLAG_READ_WRITE, and for writing UnicodeCreateNew: the file is
// created and must not exist yet, a link in its place included (a name is
// reserved atomically and never written through a link).
inline constexpr int UnicodeCreateNew = 0x10000;
struct TUnicodeFile {
  int Handle = -1;
  AVIOInterruptCB Stop{};  // consulted before every read and write
  int SystemError = 0;     // errno of the last call that failed
};

// Opens the file of a library name: write creates or truncates (or only
// creates, with UnicodeCreateNew), read takes an existing regular file. 0, or -2 when it cannot be opened.
int UnicodeOpen(TUnicodeFile& file, const char* name, int flags);
// The I/O context's callbacks; opaque is the TUnicodeFile.
int UnicodeRead(void* opaque, uint8_t* buffer, int size);
int UnicodeWrite(void* opaque, uint8_t* buffer, int size);
int64_t UnicodeSeek(void* opaque, int64_t position, int whence);
int UnicodeClose(TUnicodeFile& file);

// Prepares the protocol for this load of the demuxing library: called by
// the loader each time it has bound it; the preparation happens once.
// Asserts (source "Src/UnicodeProtocol") that the entry points the
// protocol's contexts need are bound.
void RegisterUnicodeProtocol();
bool UnicodeProtocolRegistered();

// An I/O context on the file of a library name, with stop as the file's
// stop callback. 0, or a negative AVERROR with the system's reason
// (ENAMETOOLONG for a name the buffer cannot hold, ENOSYS before
// registration).
int OpenUnicodeIO(std::string_view libraryName, int flags, const AVIOInterruptCB& stop, UnicodeIOPtr& io);
// Was the context made by OpenUnicodeIO.
bool IsUnicodeIO(const AVIOContext* io);
// For a failure code of the library on our context: the system's reason
// for the file's last failed call (a full disk is "No space left on
// device", not the protocol's bare -1); otherwise the code itself.
int UnicodeIOError(const AVIOContext* io, int code);

}  // namespace pivora
