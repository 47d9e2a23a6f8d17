/*
 * Implements the packet queue under its one mutex: Put and PutMarker append and wake one waiting
 * reader, and Get takes from the front or waits until an item arrives or Abort wakes all waiters.
 * Each node counts NodeSize bytes plus its packet's size.
 */
#include "Player/PacketQueue.h"

namespace pivora {

int TPacketQueue::Put(AVPacket* packet) {
  AVPacketPtr node(ff::av_packet_alloc());
  // On either failure the caller's packet is still unreferenced, so it is left blank just as on
  // success.
  if (!node || ff::av_packet_make_refcounted(packet) < 0) {
    ff::av_packet_unref(packet);
    return -1;
  }
  ff::av_packet_move_ref(node.get(), packet);
  // A 1000-byte packet adds 1072 to the count; Get subtracts the same.
  const int size = node->size + NodeSize;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FNodes.push_back({TItem::Packet, std::move(node)});
    FByteSize += size;
  }
  FCond.notify_one();
  return 0;
}

void TPacketQueue::PutMarker(TItem item) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FNodes.push_back({item, nullptr});
    FByteSize += NodeSize;
  }
  FCond.notify_one();
}

int TPacketQueue::Get(AVPacket* packet, bool block, TItem& item) {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    // Checked before the nodes: once aborted, queued items are no longer handed out.
    if (FAbortRequest) return -1;
    if (!FNodes.empty()) {
      TNode node = std::move(FNodes.front());
      FNodes.pop_front();
      FByteSize -= (node.Packet ? node.Packet->size : 0) + NodeSize;
      item = node.Item;
      if (node.Packet) ff::av_packet_move_ref(packet, node.Packet.get());
      return 1;
    }
    if (!block) return 0;
    FCond.wait(lock);
  }
}

void TPacketQueue::Abort() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FAbortRequest = true;
  }
  FCond.notify_all();
}

void TPacketQueue::Flush() {
  std::deque<TNode> dropped;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Swapped out so the packets are freed after the lock is released.
    dropped.swap(FNodes);
    FByteSize = 0;
  }
}

bool TPacketQueue::Aborted() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FAbortRequest;
}

int TPacketQueue::PacketCount() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return int(FNodes.size());
}

int TPacketQueue::ByteSize() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FByteSize;
}

}  // namespace pivora
