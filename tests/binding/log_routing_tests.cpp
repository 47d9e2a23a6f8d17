/*
 * Checks how log callbacks from the libraries become whole lines for registered targets. Fragments
 * are held per thread until a line feed arrives, and the first fragment's context supplies the
 * line's prefix. The tests also cover the level threshold, the cutting of over-long text and the
 * dropping of held text by `ClearLogLines`. `RecordingTarget` registers in its constructor and
 * unregisters in its destructor. It keeps lines under a mutex, because callbacks arrive from
 * several threads.
 */
#include "Log/FFmpegLogger.h"
#include "Binding/Stubs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pivora;

namespace {

struct Line {
  std::thread::id tid;
  int level;
  std::string text;
};

class RecordingTarget : public ILogTarget {
 public:
  RecordingTarget() { RegisterLogTarget(this); }
  ~RecordingTarget() override { UnregisterLogTarget(this); }
  void LibraryLogLine(std::thread::id tid, int level, const std::string& line) override {
    std::lock_guard<std::mutex> g(FLock);
    FLines.push_back({tid, level, line});
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }

 private:
  std::mutex FLock;
  std::vector<Line> FLines;
};

// `LibraryLogCallback` takes a `va_list`, the form the library hands to a log callback, so this
// wrapper builds one from its own arguments.
void Log(void* ctx, int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  LibraryLogCallback(ctx, level, fmt, args);
  va_end(args);
}

const char* ItemName(void*) { return "tester"; }

// A library object: its first field points to its class description.
struct FakeContext {
  const AVClass* cls;
};

const AVClass FakeClass = [] {
  AVClass c{};
  c.class_name = "tester";
  c.item_name = ItemName;
  return c;
}();

// The expected prefix is the item name and the address of `FakeClass` in at least eight upper-case
// hex digits, in brackets.
std::string Prefix() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[tester @ %08" PRIXPTR "]", uintptr_t(&FakeClass));
  return buf;
}

class LogRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLogLines(); }
  void TearDown() override { ClearLogLines(); }
};

TEST_F(LogRoutingTest, FragmentsOfOneThreadBecomeOneLineWithTheFirstPrefix) {
  RecordingTarget target;
  FakeContext ctx{&FakeClass};
  Log(&ctx, 0, "first %d", 1);
  EXPECT_TRUE(target.Lines().empty());  // held until a line feed
  Log(&ctx, 1, " and %s\nrest", "second");
  auto lines = target.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, Prefix() + "first 1 and second");
  EXPECT_EQ(lines[0].tid, std::this_thread::get_id());
  // The line carries level 1, the level of the fragment that finished it, not the 0 of the first
  // fragment.
  EXPECT_EQ(lines[0].level, 1);
  // "rest" is pending; the next fragment completes it without a new prefix.
  Log(&ctx, 0, "!\n");
  lines = target.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "rest!");
}

TEST_F(LogRoutingTest, SeveralLinesInOneMessageAndNoContext) {
  RecordingTarget target;
  // A null context adds no prefix. The empty text between the two line feeds is still sent as a
  // line, and the trailing "c" stays held, so three lines come out.
  Log(nullptr, 0, "a\nb\n\nc");
  auto lines = target.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_EQ(lines[2].text, "");
}

TEST_F(LogRoutingTest, ThreadsKeepSeparatePendingText) {
  RecordingTarget target;
  std::thread a([] {
    for (int i = 0; i < 200; ++i) {
      Log(nullptr, 0, "a%d", i);
      Log(nullptr, 0, "-A\n");
    }
  });
  std::thread b([] {
    for (int i = 0; i < 200; ++i) {
      Log(nullptr, 0, "b%d", i);
      Log(nullptr, 0, "-B\n");
    }
  });
  a.join();
  b.join();
  const auto lines = target.Lines();
  // 200 lines per thread. If held text were shared between threads, some lines would end with the
  // other thread's suffix.
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& l : lines) {
    ASSERT_GE(l.text.size(), 3u);
    const char who = l.text[0];
    EXPECT_EQ(l.text.substr(l.text.size() - 2), who == 'a' ? "-A" : "-B") << l.text;
  }
}

TEST_F(LogRoutingTest, MessagesAboveTheThresholdAreDropped) {
  RecordingTarget target;
  // A higher level number means a less severe message; here levels 2 and `AV_LOG_INFO` both lie
  // above the threshold of 1.
  ASSERT_EQ(LibraryLogThreshold(), 1);
  Log(nullptr, 2, "debug\n");
  Log(nullptr, AV_LOG_INFO, "info\n");
  EXPECT_TRUE(target.Lines().empty());
}

TEST_F(LogRoutingTest, LongMessagesAreCutInsideTheBuffer) {
  RecordingTarget target;
  const std::string big(5000, 'x');
  Log(nullptr, 0, "%s", big.c_str());
  Log(nullptr, 0, "next\n");
  const auto lines = target.Lines();
  // The part that fits goes out as a line; the thread's log goes on.
  ASSERT_FALSE(lines.empty());
  // The 5000 characters do not fit the buffer; the kept part, between 2000 and 2048 characters,
  // goes out as its own line.
  EXPECT_LT(lines[0].text.size(), 2048u);
  EXPECT_GT(lines[0].text.size(), 2000u);
  EXPECT_EQ(lines.back().text, "next");
}

TEST_F(LogRoutingTest, ClearingForgetsPendingFragments) {
  RecordingTarget target;
  Log(nullptr, 0, "stale");
  // The held "stale" is dropped, so the next line is only "fresh".
  ClearLogLines();
  Log(nullptr, 0, "fresh\n");
  const auto lines = target.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "fresh");
}

}  // namespace
