// The packet queue between the demux thread and a decoder.
#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Player/PacketQueue.h"

#include "PlayerTestSupport.h"

namespace pivora::test {

namespace {

// A payload of exactly size bytes makes the queue's byte count predictable in the tests.
AVPacketPtr MakePacket(int size, int64_t pts) {
  AVPacketPtr p(ff::av_packet_alloc());
  ff::av_new_packet(p.get(), size);
  p->pts = pts;
  return p;
}

}  // namespace

// Every node, the flush marker included, adds NodeSize to ByteSize on top of its payload. Here
// that is 100 + 28 + 3 nodes. After the packet and the flush are taken, only b's 28 + NodeSize
// remain. Get returns 1 for an item and 0 when empty without blocking; Flush drops the rest.
TEST_F(PlayerTest, PacketQueueCountsBytesKeepsOrderAndFlushes) {
  TPacketQueue q;
  AVPacketPtr a = MakePacket(100, 1), b = MakePacket(28, 2);
  ASSERT_EQ(q.Put(a.get()), 0);
  EXPECT_EQ(a->size, 0) << "the queue takes the packet's reference";
  q.PutFlush();
  ASSERT_EQ(q.Put(b.get()), 0);
  EXPECT_EQ(q.PacketCount(), 3);
  EXPECT_EQ(q.ByteSize(), 100 + 28 + 3 * TPacketQueue::NodeSize);

  AVPacketPtr out(ff::av_packet_alloc());
  TPacketQueue::TItem item;
  ASSERT_EQ(q.Get(out.get(), false, item), 1);
  EXPECT_EQ(item, TPacketQueue::TItem::Packet);
  EXPECT_EQ(out->pts, 1);
  EXPECT_EQ(out->size, 100);
  ff::av_packet_unref(out.get());
  ASSERT_EQ(q.Get(out.get(), false, item), 1);
  EXPECT_EQ(item, TPacketQueue::TItem::Flush);
  EXPECT_EQ(q.ByteSize(), 28 + TPacketQueue::NodeSize);

  q.Flush();
  EXPECT_EQ(q.PacketCount(), 0);
  EXPECT_EQ(q.ByteSize(), 0);
  EXPECT_EQ(q.Get(out.get(), false, item), 0) << "empty and not blocking";
}

TEST_F(PlayerTest, PacketQueueAbortWakesABlockedReader) {
  TPacketQueue q;
  // 2 is not a return value Get gives here, so it means the reader is still blocked.
  std::atomic<int> result{2};
  std::thread reader([&] {
    AVPacketPtr out(ff::av_packet_alloc());
    TPacketQueue::TItem item;
    result = q.Get(out.get(), true, item);
  });
  // The pause gives the reader time to block in Get before Abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), 2) << "the reader waits for an item";
  q.Abort();
  reader.join();
  // Abort makes the blocked Get return -1. The queue stays aborted through Flush.
  EXPECT_EQ(result.load(), -1);
  // An aborted queue stays aborted, also after a flush.
  q.Flush();
  AVPacketPtr out(ff::av_packet_alloc());
  TPacketQueue::TItem item;
  EXPECT_EQ(q.Get(out.get(), false, item), -1);
}

}  // namespace pivora::test
