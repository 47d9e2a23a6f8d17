// Where an output file is written while its run is under way: a hidden
// temporary file beside the final name (".NAME.part"), created exclusively
// and never through a link, written through an I/O context of our own on
// that descriptor. Only a run that ended well renames it onto the final
// name; anything else removes it. So a file under the final name is always
// finished, whatever kills the process meanwhile, and no name in a hostile
// folder (a planted link, a leftover ".part") is ever written through.
//
// The temporary file is locked (flock) for as long as its run writes it,
// and renamed onto the final name before the lock goes; so a temporary file
// whose lock is free was left by a run that is gone (killed, or the power
// failed), and the next run may remove it.
//
// A muxer that rewrites its file at the end (the MP4 muxer moving its index
// before the data) reads the file back while it writes the trailer: it asks
// for its output by name, and the target answers with a reader on the
// temporary file, never with whatever is under the final name.
//
// Threads: one target belongs to one output file of one engine; it is
// opened on the configuring thread and written, read back, committed or
// discarded on the run's thread, never at the same time.
#pragma once

#include "Binding/LibPtr.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pivora {

// The hidden temporary name for a final name: ".NAME.part" in the same folder.
std::string TemporaryOutputName(const std::string& finalName);

// Removes finalName's temporary file when its run is gone (its lock is
// free); true when it did. One whose writer still runs, and anything that
// is not a regular file (a planted link), stays.
bool RemoveAbandonedTemporary(const std::string& finalName);

class TOutputTarget {
 public:
  TOutputTarget() = default;
  ~TOutputTarget() { Discard(); }
  TOutputTarget(const TOutputTarget&) = delete;
  TOutputTarget& operator=(const TOutputTarget&) = delete;

  // Creates and locks the temporary file for finalName. 0, or a negative
  // AVERROR of the system's error (EEXIST for a temporary file in the way).
  int Open(const std::string& finalName);
  bool IsOpen() const { return FFd >= 0; }
  // The I/O context for the muxer (AVFMT_FLAG_CUSTOM_IO); owned here.
  AVIOContext* IO() const { return FIO.get(); }
  const std::string& TemporaryName() const { return FTemporary; }

  // Lets the muxer of oc read this target back under oc's own name; other
  // names it opens go the library's usual way. oc must be writing to IO().
  void ServeReadBack(AVFormatContext* oc);
  // Called on the run's thread for each block the muxer reads back: the
  // bytes read so far and the file's size then. A negative result (such as
  // AVERROR_EXIT) fails the read, and with it the trailer.
  std::function<int(int64_t done, int64_t size)> OnReadBack;
  // The first failure of a read-back (its own or OnReadBack's), 0 when
  // none: the muxer ends its pass early on one without saying so, leaving
  // a file that is neither layout.
  int ReadBackError() const { return FReadError; }

  // The first failure of a write to the file (a full disk, a read-only or
  // vanished folder), 0 when none.
  int WriteError() const { return FWriteError; }

  // Makes the written data durable and renames it onto the final name
  // (replacing what is there, a link too, never writing through it).
  // 0 or a negative AVERROR; on failure the temporary file is removed.
  // AVERROR(ENOENT) when the folder was moved or removed meanwhile.
  int Commit();
  // Closes and removes the temporary file; nothing once committed. When
  // the folder was moved meanwhile, the temporary file is removed where the
  // folder went, with an empty file under the final name (a reservation of
  // that name: no finished output is empty).
  void Discard();

 private:
  static int WritePacket(void* opaque, uint8_t* data, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
  static int ReadPacket(void* opaque, uint8_t* data, int size);
  static int64_t ReadSeek(void* opaque, int64_t offset, int whence);
  static int OpenForMuxer(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary** options);
  static int CloseForMuxer(AVFormatContext* s, AVIOContext* pb);
  // Writes out what is buffered and makes it durable; 0 or an AVERROR.
  int Sync();
  // What a moved folder leaves behind, found through the folder itself.
  void DiscardInMovedFolder();

  int FFd = -1;
  int FFolder = -1;  // the output's folder (O_PATH), wherever it goes
  int FWriteError = 0;
  std::string FFinal;
  std::string FTemporary;
  AVIOContextPtr FIO;
  // The read-back context while the muxer has it open, and its position.
  AVIOContextPtr FReader;
  int64_t FReadPos = 0;
  int FReadError = 0;
  // What the context did before ServeReadBack, for the names it passes on.
  decltype(AVFormatContext::io_open) FLibraryOpen = nullptr;
  decltype(AVFormatContext::io_close2) FLibraryClose = nullptr;
};

}  // namespace pivora
