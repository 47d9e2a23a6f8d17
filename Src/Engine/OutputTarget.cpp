/*
 * Writes an output to a hidden temporary file beside the final name and moves it into place only
 * when it is complete. Open creates the temporary and builds a library I/O context whose write and
 * seek callbacks work straight on the file descriptor, so the muxer writes through FIO. Close
 * flushes that context, syncs the data and closes the descriptor. Commit closes and renames, and
 * any failure there, like an explicit Discard, closes the descriptor and deletes the temporary.
 * The order is Open, the muxer's writes, then Commit or Discard.
 */
#include "Engine/OutputTarget.h"

#include "Common/Support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pivora {

namespace {
constexpr int IOBufferSize = 1 << 16;
}

std::string TemporaryOutputName(const std::string& finalName) {
  // The temporary keeps the final name's folder, so the rename in Commit does not cross file
  // systems.
  return ExtractFilePath(finalName) + "." + ExtractFileName(finalName) + ".part";
}

int TOutputTarget::Open(const std::string& finalName) {
  // Any earlier unfinished target is dropped first, and its temporary is deleted.
  Discard();
  const std::string temporary = TemporaryOutputName(finalName);
  // O_EXCL fails if a leftover temporary already exists. O_NOFOLLOW refuses a symbolic link placed
  // at that name.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);
  FFd = fd;
  FFinal = finalName;
  FTemporary = temporary;
  AVMemPtr buffer(ff::av_malloc(IOBufferSize));
  if (buffer)
    FIO.reset(ff::avio_alloc_context(static_cast<unsigned char*>(buffer.get()), IOBufferSize, 1, this,
                                     nullptr, &WritePacket, &Seek));
  // This is also reached when av_malloc fails, because Discard above left FIO empty. Discard then
  // deletes the temporary created just now.
  if (!FIO) {
    Discard();
    return AVERROR(ENOMEM);
  }
  buffer.release();  // the context's now
  return 0;
}

int TOutputTarget::WritePacket(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<TOutputTarget*>(opaque);
  int done = 0;
  while (done < size) {
    // write may take fewer bytes than asked, so the loop goes on until the whole packet is
    // written. An EINTR is retried.
    const ssize_t n = write(self->FFd, data + done, size_t(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The system's own reason (a full disk says so) reaches the muxer.
      return AVERROR(errno);
    }
    done += int(n);
  }
  return done;
}

int64_t TOutputTarget::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TOutputTarget*>(opaque);
  // AVSEEK_SIZE asks for the file's size and does not move.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(self->FFd, &st) < 0 ? AVERROR(errno) : int64_t(st.st_size);
  }
  // AVSEEK_FORCE is stripped so that lseek gets a plain whence.
  const off_t r = lseek(self->FFd, off_t(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : int64_t(r);
}

int TOutputTarget::Close() {
  if (FFd < 0) return 0;
  int r = 0;
  if (FIO) {
    ff::avio_flush(FIO.get());
    // A write error that the context recorded earlier is reported here.
    if (FIO->error < 0) r = FIO->error;
  }
  // Durable before the rename, so that after a power loss the final name
  // holds either nothing or the whole file.
  if (fdatasync(FFd) < 0 && r == 0 && errno != EINVAL) r = AVERROR(errno);
  if (close(FFd) < 0 && r == 0) r = AVERROR(errno);
  FFd = -1;
  return r;
}

int TOutputTarget::Commit() {
  // Commit without an open file returns EINVAL.
  if (FFd < 0) return AVERROR(EINVAL);
  int r = Close();
  if (r == 0 && std::rename(FTemporary.c_str(), FFinal.c_str()) < 0) r = AVERROR(errno);
  if (r < 0) {
    Discard();
    return r;
  }
  FTemporary.clear();
  FFinal.clear();
  FIO.reset();
  return 0;
}

void TOutputTarget::Discard() {
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
  if (!FTemporary.empty()) unlink(FTemporary.c_str());
  FTemporary.clear();
  FFinal.clear();
  FIO.reset();
}

}  // namespace pivora
