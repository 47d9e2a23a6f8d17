#include "Media/OutputTarget.h"

#include "Common/Support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pivora {

namespace {
constexpr int IOBufferSize = 1 << 16;
}

std::string TemporaryOutputName(const std::string& finalName) {
  return ExtractFilePath(finalName) + "." + ExtractFileName(finalName) + ".part";
}

namespace {

// The descriptor still stands for the file under name: no other run has
// taken the name away.
bool StillNamed(int fd, const std::string& name) {
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && lstat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

bool RemoveAbandonedTemporary(const std::string& finalName) {
  const std::string temporary = TemporaryOutputName(finalName);
  const int fd = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Removed while holding the lock, so no writer can take it meanwhile.
  const bool abandoned = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         StillNamed(fd, temporary);
  const bool removed = abandoned && unlink(temporary.c_str()) == 0;
  close(fd);
  return removed;
}

int TOutputTarget::Open(const std::string& finalName) {
  Discard();
  const std::string temporary = TemporaryOutputName(finalName);
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return AVERROR(errno);
  // Between the creation and the lock another run may have found the file
  // unlocked and removed it: then the name is not ours.
  if (flock(fd, LOCK_EX) < 0 || !StillNamed(fd, temporary)) {
    close(fd);
    return AVERROR(EEXIST);
  }
  FFd = fd;
  FWriteError = 0;
  const std::string folder = ExtractFilePath(finalName);
  FFolder = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  FFinal = finalName;
  FTemporary = temporary;
  AVMemPtr buffer(ff::av_malloc(IOBufferSize));
  if (buffer)
    FIO.reset(ff::avio_alloc_context(static_cast<unsigned char*>(buffer.get()), IOBufferSize, 1, this,
                                     nullptr, &WritePacket, &Seek));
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
    const ssize_t n = write(self->FFd, data + done, size_t(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The system's own reason (a full disk says so) reaches the muxer.
      if (!self->FWriteError) self->FWriteError = AVERROR(errno);
      return AVERROR(errno);
    }
    done += int(n);
  }
  return done;
}

int64_t TOutputTarget::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TOutputTarget*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return fstat(self->FFd, &st) < 0 ? AVERROR(errno) : int64_t(st.st_size);
  }
  const off_t r = lseek(self->FFd, off_t(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : int64_t(r);
}

void TOutputTarget::ServeReadBack(AVFormatContext* oc) {
  FLibraryOpen = oc->io_open;
  FLibraryClose = oc->io_close2;
  oc->opaque = this;
  oc->io_open = &OpenForMuxer;
  oc->io_close2 = &CloseForMuxer;
}

int TOutputTarget::OpenForMuxer(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                                AVDictionary** options) {
  auto* self = static_cast<TOutputTarget*>(s->opaque);
  const bool ownName = url && s->url && std::strcmp(url, s->url) == 0;
  if (!ownName || flags != AVIO_FLAG_READ)
    return self->FLibraryOpen ? self->FLibraryOpen(s, pb, url, flags, options) : AVERROR(ENOSYS);
  if (self->FFd < 0 || self->FReader) return AVERROR(EBUSY);
  // What the muxer wrote so far must be in the file before it reads it.
  ff::avio_flush(self->FIO.get());
  AVMemPtr buffer(ff::av_malloc(IOBufferSize));
  if (buffer)
    self->FReader.reset(ff::avio_alloc_context(static_cast<unsigned char*>(buffer.get()), IOBufferSize, 0,
                                               self, &ReadPacket, nullptr, &ReadSeek));
  if (!self->FReader) return AVERROR(ENOMEM);
  buffer.release();  // the context's now
  self->FReadPos = 0;
  self->FReadError = 0;
  *pb = self->FReader.get();
  return 0;
}

int TOutputTarget::CloseForMuxer(AVFormatContext* s, AVIOContext* pb) {
  auto* self = static_cast<TOutputTarget*>(s->opaque);
  if (pb && pb == self->FReader.get()) {
    self->FReader.reset();
    return 0;
  }
  return self->FLibraryClose ? self->FLibraryClose(s, pb) : 0;
}

int TOutputTarget::ReadPacket(void* opaque, uint8_t* data, int size) {
  auto* self = static_cast<TOutputTarget*>(opaque);
  // Its own position: the writer shares the descriptor and moves its offset.
  ssize_t n;
  do n = pread(self->FFd, data, size_t(size), off_t(self->FReadPos));
  while (n < 0 && errno == EINTR);
  if (n < 0) return self->FReadError = AVERROR(errno);
  if (n == 0) return AVERROR_EOF;
  self->FReadPos += n;
  if (self->OnReadBack) {
    struct stat st {};
    const int64_t fileSize = fstat(self->FFd, &st) == 0 ? int64_t(st.st_size) : self->FReadPos;
    const int r = self->OnReadBack(self->FReadPos, fileSize);
    if (r < 0) return self->FReadError = r;
  }
  return int(n);
}

int64_t TOutputTarget::ReadSeek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TOutputTarget*>(opaque);
  struct stat st {};
  if (fstat(self->FFd, &st) < 0) return AVERROR(errno);
  const int64_t fileSize = int64_t(st.st_size);
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return fileSize;
    case SEEK_SET: break;
    case SEEK_CUR: offset += self->FReadPos; break;
    case SEEK_END: offset += fileSize; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  self->FReadPos = offset;
  return offset;
}

int TOutputTarget::Sync() {
  int r = 0;
  if (FIO) {
    ff::avio_flush(FIO.get());
    if (FIO->error < 0) r = FIO->error;
  }
  // Durable before the rename, so that after a power loss the final name
  // holds either nothing or the whole file.
  if (fdatasync(FFd) < 0 && r == 0 && errno != EINVAL) r = AVERROR(errno);
  return r;
}

int TOutputTarget::Commit() {
  if (FFd < 0) return AVERROR(EINVAL);
  // A folder moved or removed during the run took the file along: the
  // final name there would not be the one asked for.
  int r = StillNamed(FFd, FTemporary) ? Sync() : AVERROR(ENOENT);
  if (r == 0 && std::rename(FTemporary.c_str(), FFinal.c_str()) < 0) r = AVERROR(errno);
  if (r < 0) {
    Discard();
    return r;
  }
  // The lock goes with the descriptor, once the temporary name is gone.
  r = close(FFd) < 0 ? AVERROR(errno) : 0;
  FFd = -1;
  if (r < 0) {
    std::remove(FFinal.c_str());
    FTemporary.clear();
    Discard();
    return r;
  }
  FTemporary.clear();
  FFinal.clear();
  FReader.reset();
  FIO.reset();
  if (FFolder >= 0) close(FFolder);
  FFolder = -1;
  return 0;
}

void TOutputTarget::DiscardInMovedFolder() {
  if (FFolder < 0) return;
  unlinkat(FFolder, ExtractFileName(FTemporary).c_str(), 0);
  const std::string finalName = ExtractFileName(FFinal);
  struct stat st {};
  if (fstatat(FFolder, finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    unlinkat(FFolder, finalName.c_str(), 0);
}

void TOutputTarget::Discard() {
  // Removed while still locked: no other run can have taken the name. A
  // folder moved meanwhile took the file along; it is removed there.
  if (!FTemporary.empty() && FFd >= 0) {
    if (StillNamed(FFd, FTemporary))
      unlink(FTemporary.c_str());
    else
      DiscardInMovedFolder();
  }
  if (FFd >= 0) {
    close(FFd);
    FFd = -1;
  }
  if (FFolder >= 0) {
    close(FFolder);
    FFolder = -1;
  }
  FTemporary.clear();
  FFinal.clear();
  FReader.reset();
  FIO.reset();
}

}  // namespace pivora
