/*
 * Turns file names into the form the media library reads, and serves the "unicode" protocol
 * through an I/O context of its own. NeedsUnicodeName and ToLibraryName prefix names that are not
 * valid UTF-8 or carry an unlisted protocol. UnicodeOpen strips that prefix again through
 * FromLibraryName. OpenUnicodeIO refuses until RegisterUnicodeProtocol has set the flag, then
 * wraps the open descriptor in a buffer and the read, write and seek callbacks; FreeUnicodeIO
 * recovers the file from the context. Each failed system call leaves its errno in the file, where
 * UnicodeIOError finds it.
 */
#include "Binding/UnicodeProtocol.h"

#include "Common/Assert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace pivora {

namespace {

const char* const ProtocolUnit = "Src/UnicodeProtocol";
// The library's own buffer size for file I/O.
constexpr int IOBufferSize = 32768;

// Set by RegisterUnicodeProtocol and read by OpenUnicodeIO; atomic since the two may run on
// different threads.
std::atomic<bool> GRegistered{false};

// The text before the first ":" is a pass-through protocol.
bool HasListedPrefix(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  // Colons on both sides make the match whole-word: "pipe:0" looks for ":pipe:", which is listed,
  // while "tt:x" looks for ":tt:", which is not. An empty prefix (":x") looks for "::", which is
  // never found.
  const std::string framed = ":" + std::string(name.substr(0, colon)) + ":";
  return PassThroughProtocols.find(framed) != std::string_view::npos;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra;
    uint32_t code, least;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The continuation bytes must lie inside the text: a lone "\xC3" at the end has i=0, extra=1,
    // size=1, and 1 >= 1 rejects it.
    if (i + size_t(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + size_t(k)]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // C0 80 decodes to 0, below least 0x80, so it is overlong and rejected; ED A0 80 decodes to
    // 0xD800, a surrogate, and is rejected too.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

bool StopRequested(const TUnicodeFile& file) {
  // Without a callback a file is never stopped.
  return file.Stop.callback && file.Stop.callback(file.Stop.opaque) != 0;
}

int Failed(TUnicodeFile& file, int result) {
  // errno is saved at once, before any later call can change it; the result passes through
  // unchanged.
  file.SystemError = errno;
  return result;
}

// The file behind one of our contexts.
TUnicodeFile* FileOf(const AVIOContext* io) {
  return IsUnicodeIO(io) ? static_cast<TUnicodeFile*>(io->opaque) : nullptr;
}

}  // namespace

bool NeedsUnicodeName(std::string_view name) {
  // A colon decides on its own: a listed prefix passes through even when its bytes are not UTF-8.
  if (name.find(':') != std::string_view::npos) return !HasListedPrefix(name);
  // The name must come through the program's text and back unchanged;
  // bytes that are not UTF-8 do not.
  return !IsValidUtf8(name);
}

std::string ToLibraryName(std::string_view name) {
  std::string text = NeedsUnicodeName(name) ? std::string(UnicodeNamePrefix) + std::string(name)
                                            : std::string(name);
  // The size must leave room for the terminating zero, so at most 2047 bytes pass.
  if (text.size() >= LibraryNameBufferSize) return {};
  return text;
}

bool IsUnicodeUrl(std::string_view name) {
  // Strictly longer, so the bare prefix with nothing after it is not a unicode name.
  return name.size() > UnicodeNamePrefix.size() && name.substr(0, UnicodeNamePrefix.size()) == UnicodeNamePrefix;
}

std::string FromLibraryName(std::string_view name) {
  return std::string(IsUnicodeUrl(name) ? name.substr(UnicodeNamePrefix.size()) : name);
}

bool IsPassThroughAddress(std::string_view name) {
  return HasListedPrefix(name) && name.substr(0, name.find(':')) != UnicodeProtocolName;
}

std::string LocalFileFirst(const std::string& name) {
  struct stat st {};
  // lstat also finds a dangling link, so "tcp:clip.mp4" naming any existing entry becomes
  // "./tcp:clip.mp4".
  if (!HasListedPrefix(name) || lstat(name.c_str(), &st) != 0) return name;
  return "./" + name;
}

int UnicodeOpen(TUnicodeFile& file, const char* name, int flags) {
  const std::string path = FromLibraryName(name);
  int mode = O_RDONLY;
  if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
    mode = O_RDWR | O_CREAT | O_TRUNC;
  else if (flags & AVIO_FLAG_WRITE)
    mode = O_WRONLY | O_CREAT | O_TRUNC;
  // O_CREAT is already set for both write modes, so O_EXCL makes the open fail on any existing
  // entry. O_NOFOLLOW refuses a link in the final component.
  if ((flags & AVIO_FLAG_WRITE) && (flags & UnicodeCreateNew)) mode = (mode & ~O_TRUNC) | O_EXCL | O_NOFOLLOW;
  // Not blocking while opening: a named pipe without a writer would hang
  // here. Only regular files are read or written.
  const int fd = open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return Failed(file, -2);
  struct stat st {};
  int error = 0;
  if (fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = ENXIO;  // a pipe, device or socket
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  // On every rejection the descriptor is closed, and the chosen reason replaces errno.
  if (error != 0) {
    close(fd);
    file.SystemError = error;
    return -2;
  }
  file.Handle = fd;
  return 0;
}

int UnicodeRead(void* opaque, uint8_t* buffer, int size) {
  auto& file = *static_cast<TUnicodeFile*>(opaque);
  if (StopRequested(file)) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = read(file.Handle, buffer, size_t(size));
    if (n > 0) return int(n);
    if (n == 0) return AVERROR_EOF;
    // An interrupted read is retried; any other error records errno.
    if (errno != EINTR) return Failed(file, -1);
  }
}

int UnicodeWrite(void* opaque, uint8_t* buffer, int size) {
  auto& file = *static_cast<TUnicodeFile*>(opaque);
  if (StopRequested(file)) return AVERROR_EXIT;
  int done = 0;
  // write may take fewer bytes than asked, so it loops. A write of zero bytes counts as a failure
  // rather than spinning.
  while (done < size) {
    const ssize_t n = write(file.Handle, buffer + done, size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(file, -1);
    done += int(n);
  }
  return done;
}

int64_t UnicodeSeek(void* opaque, int64_t position, int whence) {
  auto& file = *static_cast<TUnicodeFile*>(opaque);
  // AVSEEK_SIZE asks for the total size, not a move, so it is answered by fstat.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (fstat(file.Handle, &st) != 0) return Failed(file, -1);
    return int64_t(st.st_size);
  }
  // AVSEEK_FORCE is a library bit that lseek does not know, so it is masked off.
  const off_t r = lseek(file.Handle, off_t(position), whence & ~AVSEEK_FORCE);
  if (r < 0) return Failed(file, -1);
  return int64_t(r);
}

int UnicodeClose(TUnicodeFile& file) {
  // A second close is harmless, since the handle is reset to -1.
  if (file.Handle < 0) return 0;
  const int r = close(file.Handle);
  file.Handle = -1;
  return r;
}

void RegisterUnicodeProtocol() {
  PIVORA_ASSERT(ff::avio_alloc_context, "Assertion failure", ProtocolUnit);
  PIVORA_ASSERT(ff::avio_context_free, "Assertion failure", ProtocolUnit);
  GRegistered.store(true);
}

bool UnicodeProtocolRegistered() { return GRegistered.load(); }

int OpenUnicodeIO(std::string_view libraryName, int flags, const AVIOInterruptCB& stop, UnicodeIOPtr& io) {
  io.reset();
  if (!UnicodeProtocolRegistered()) return AVERROR(ENOSYS);
  if (libraryName.empty()) return AVERROR(ENOENT);
  if (libraryName.size() >= LibraryNameBufferSize) return AVERROR(ENAMETOOLONG);
  auto file = std::make_unique<TUnicodeFile>();
  file->Stop = stop;
  if (UnicodeOpen(*file, std::string(libraryName).c_str(), flags) != 0) return AVERROR(file->SystemError);
  AVMemPtr buffer(ff::av_malloc(IOBufferSize));
  if (buffer)
    io.reset(ff::avio_alloc_context(static_cast<unsigned char*>(buffer.get()), IOBufferSize,
                                    (flags & AVIO_FLAG_WRITE) ? 1 : 0, file.get(), &UnicodeRead,
                                    &UnicodeWrite, &UnicodeSeek));
  // On either allocation failure, AVMemPtr frees the buffer and the unique_ptr frees the file when
  // this returns.
  if (!io) {
    UnicodeClose(*file);
    return AVERROR(ENOMEM);
  }
  // Ownership is released only once the context exists; FreeUnicodeIO takes both back.
  buffer.release();  // the context's now
  file.release();    // freed with the context
  return 0;
}

bool IsUnicodeIO(const AVIOContext* io) {
  // A context counts as ours when its callbacks are these very functions.
  return io && io->read_packet == &UnicodeRead && io->seek == &UnicodeSeek;
}

int UnicodeIOError(const AVIOContext* io, int code) {
  const TUnicodeFile* file = FileOf(io);
  // Success codes, foreign contexts and files with no recorded errno return the code unchanged.
  if (code >= 0 || !file || file->SystemError == 0) return code;
  return AVERROR(file->SystemError);
}

namespace detail {

void FreeUnicodeIO(AVIOContext* io) {
  // The file is taken from io before the context is freed, since io is nulled by the free; for a
  // foreign context it is null.
  std::unique_ptr<TUnicodeFile> file(FileOf(io));
  if (ff::av_freep) ff::av_freep(&io->buffer);
  if (ff::avio_context_free) ff::avio_context_free(&io);
  if (file) UnicodeClose(*file);
}

}  // namespace detail

}  // namespace pivora
