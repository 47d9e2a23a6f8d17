// A thread-safe FIFO of demuxed packets between the demux thread (writer)
// and a decoder (reader: the video decode thread or SDL's audio thread).
// Besides packets it carries two markers: "FLUSH", put after a seek so the
// decoder drops what it holds, and the end of the file, so the decoder gives
// out its delayed pictures.
//
// Threads: any thread; every member takes the queue's own lock. Get with
// block waits until an item arrives or the queue is aborted.
#pragma once

#include "Binding/LibPtr.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace pivora {

class TPacketQueue {
 public:
  enum class TItem { Packet, Flush, EndOfFile };
  // What a queued node is counted as besides its payload.
  static constexpr int NodeSize = 72;

  TPacketQueue() = default;
  TPacketQueue(const TPacketQueue&) = delete;
  TPacketQueue& operator=(const TPacketQueue&) = delete;

  // Takes over the packet's reference (the packet is left blank); -1 when
  // the packet cannot be kept, and then it is dropped.
  int Put(AVPacket* packet);
  void PutFlush() { PutMarker(TItem::Flush); }
  void PutEndOfFile() { PutMarker(TItem::EndOfFile); }
  // 1 with an item (a packet is moved into packet), 0 when empty and not
  // blocking, -1 once aborted.
  int Get(AVPacket* packet, bool block, TItem& item);
  void Abort();
  // Drops every queued item; an abort stays in force.
  void Flush();
  bool Aborted() const;
  int PacketCount() const;
  int ByteSize() const;

 private:
  struct TNode {
    TItem Item;
    AVPacketPtr Packet;
  };
  void PutMarker(TItem item);

  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TNode> FNodes;
  int FByteSize = 0;
  bool FAbortRequest = false;
};

}  // namespace pivora
