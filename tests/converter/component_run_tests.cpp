// Running tasks through the component: event order, threads, stop, pause,
// resume and the preview-bitmap hand-over.
#include "ConverterTestSupport.h"

#include "Binding/Stubs.h"
#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/PreviewWindow.h"
#include "Converter/Previewer.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <Fixtures.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pivora {
namespace {

using test::PumpUntil;
using test::ScratchFolder;
using test::SmallClip;

struct TTermination {
  int Index;
  bool Finished, Exception;
  std::string Message;
  std::thread::id Thread;
};

// Records the terminations and progress reports of a component.
struct TEventLog {
  std::mutex Lock;
  std::vector<TTermination> Terminations;
  std::vector<int> ProgressIndexes;
  std::atomic<bool> AllDone{false};

  void Attach(TZEraziVIV& c) {
    c.OnTerminate = [this](int index, bool finished, bool exception, const std::string& msg) {
      std::lock_guard<std::mutex> g(Lock);
      Terminations.push_back({index, finished, exception, msg, std::this_thread::get_id()});
      if (index == -1) AllDone = true;
    };
    c.OnProgress = [this](int index, int, int, int, float, float, int64_t, int) {
      std::lock_guard<std::mutex> g(Lock);
      ProgressIndexes.push_back(index);
    };
  }
  std::vector<int> Order() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<int> order;
    for (const auto& t : Terminations) order.push_back(t.Index);
    return order;
  }
};

// A task set up as the window sets up its job, with the program's own
// input and output settings and the preset of that short name.
void AddJob(TZEraziVIV& c, const std::string& input, const std::string& output,
            const std::string& preset = "rotate-cw") {
  TMainJob job;
  job.FileName = input;
  job.PresetIndex = FindPreset(preset);
  ASSERT_GE(job.PresetIndex, 0) << preset;
  TInputOptions in;
  FillMainInputOptions(job, in);
  const int index = c.AddInput(input, &in);
  ASSERT_GE(index, 0) << c.LastError;
  TOutputOptions out;
  FillMainOutputOptions(job, out);
  ASSERT_TRUE(c.AddOutput(index, output, &out)) << c.LastError;
}

// A task whose output could not be created: its start fails at once.
void AddBrokenJob(TZEraziVIV& c) {
  const int index = c.AddInput(SmallClip(), nullptr);
  ASSERT_GE(index, 0);
  TOutputOptions out;
  out.AudioTag = "abc";
  ASSERT_FALSE(c.AddOutput(index, ScratchFolder("broken") + "x.mp4", &out));
}

TEST(ConverterRun, EmptyListRaisesNoEvent) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  c.Start(1);
  c.Start(0);
  EXPECT_TRUE(log.Order().empty());
}

// Failed starts chain inside the termination of the task before, on the
// same thread, re-entering the event lock; the all-done event comes last.
TEST(ConverterRun, FailedStartsReportAtOnceInOrder) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  for (int i = 0; i < 3; ++i) AddBrokenJob(c);
  c.Start(1);
  ASSERT_EQ(log.Order(), (std::vector<int>{0, 1, 2, -1}));
  for (int i = 0; i < 3; ++i) {
    const TTermination& t = log.Terminations[size_t(i)];
    EXPECT_FALSE(t.Finished);
    EXPECT_TRUE(t.Exception);
    EXPECT_EQ(t.Message, "At least one output file must be specified");
    EXPECT_EQ(t.Thread, std::this_thread::get_id());
  }
  EXPECT_TRUE(log.Terminations[3].Finished);
  EXPECT_FALSE(log.Terminations[3].Exception);
}

TEST(ConverterRun, UnthreadedRunsEverythingBeforeReturning) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  const std::string folder = ScratchFolder("unthreaded");
  AddJob(c, SmallClip(0.5), folder + "a.mp4");
  AddJob(c, SmallClip(0.5), folder + "b.mp4", "flip-h");
  c.Start(0);
  ASSERT_EQ(log.Order(), (std::vector<int>{0, 1, -1}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(log.Terminations[size_t(i)].Finished) << log.Terminations[size_t(i)].Message;
    EXPECT_FALSE(log.Terminations[size_t(i)].Exception);
    EXPECT_EQ(log.Terminations[size_t(i)].Thread, std::this_thread::get_id());
  }
  EXPECT_EQ(c.Task(0).ThreadID(), std::this_thread::get_id());
  // The last report of a run always comes.
  EXPECT_NE(std::count(log.ProgressIndexes.begin(), log.ProgressIndexes.end(), 1), 0);
  const auto info = test::Inspect(folder + "a.mp4");
  ASSERT_FALSE(info.streams.empty());
}

TEST(ConverterRun, OneThreadRunsTasksOneAfterAnother) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  const std::string folder = ScratchFolder("chained");
  for (int i = 0; i < 3; ++i) AddJob(c, SmallClip(0.5), folder + std::to_string(i) + ".mp4");
  c.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  ASSERT_EQ(log.Order(), (std::vector<int>{0, 1, 2, -1}));
  for (int i = 0; i < 3; ++i) {
    const TTermination& t = log.Terminations[size_t(i)];
    EXPECT_TRUE(t.Finished) << t.Message;
    EXPECT_NE(t.Thread, std::this_thread::get_id());
    EXPECT_TRUE(FileExists(folder + std::to_string(i) + ".mp4"));
  }
  // The all-done event comes from the thread that ended the last task.
  EXPECT_EQ(log.Terminations[3].Thread, log.Terminations[2].Thread);
}

TEST(ConverterRun, TwoThreadsEndEveryTaskOnce) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  const std::string folder = ScratchFolder("parallel");
  for (int i = 0; i < 3; ++i) AddJob(c, SmallClip(0.5), folder + std::to_string(i) + ".mp4");
  c.Start(2);
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  std::vector<int> order = log.Order();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), -1);
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2}));
}

// Holds the first task at its first progress report until the main thread
// has paused the component, so that pause, resume and stop act on a run
// that is certainly under way, whatever the machine's speed.
struct TFirstProgressGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Seen = false, Released = false;
  int FirstCurrent = 0, FirstTotal = 0;

  void Install(TZEraziVIV& c, TEventLog& log) {
    c.OnProgress = [this, &log](int index, int, int, int current, float, float, int64_t, int total) {
      {
        std::lock_guard<std::mutex> g(log.Lock);
        log.ProgressIndexes.push_back(index);
      }
      std::unique_lock<std::mutex> g(Lock);
      if (Seen) return;
      Seen = true;
      FirstCurrent = current;
      FirstTotal = total;
      Changed.notify_all();
      Changed.wait(g, [this] { return Released; });
    };
  }
  bool WaitSeen() {
    return PumpUntil([this] {
      std::lock_guard<std::mutex> g(Lock);
      return Seen;
    });
  }
  void Release() {
    std::lock_guard<std::mutex> g(Lock);
    Released = true;
    Changed.notify_all();
  }
};

// A component whose first task will be held at its first progress report;
// the test adds its tasks into Folder, then starts it on one worker.
struct TGatedComponent {
  TZEraziVIV C;
  TEventLog Log;
  TFirstProgressGate Gate;
  std::string Folder;

  explicit TGatedComponent(const std::string& name) : Folder(ScratchFolder(name)) {
    C.SetProgressInterval(100);
    Log.Attach(C);
    Gate.Install(C, Log);
  }
  // True once the first task is held.
  bool StartAndHold() {
    C.Start(1);
    return Gate.WaitSeen();
  }
};

TEST(ConverterRun, StopWhilePausedEndsEveryTaskUnfinished) {
  TGatedComponent g("stop");
  auto& [c, log, gate, folder] = g;
  AddJob(c, SmallClip(8.0), folder + "stopped.mp4");
  AddJob(c, SmallClip(0.5), folder + "never.mp4");
  ASSERT_TRUE(g.StartAndHold());
  c.Pause();
  gate.Release();
  c.Stop();  // returns once both tasks have passed their termination
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  ASSERT_EQ(log.Order(), (std::vector<int>{0, 1, -1}));
  const TTermination& first = log.Terminations[0];
  EXPECT_FALSE(first.Finished);
  EXPECT_FALSE(first.Exception) << first.Message;
  const TTermination& second = log.Terminations[1];
  EXPECT_FALSE(second.Finished);
  EXPECT_FALSE(second.Exception);
  EXPECT_TRUE(second.Message.empty());
  EXPECT_NE(second.Thread, std::this_thread::get_id());  // from a terminating thread
  EXPECT_NE(second.Thread, first.Thread);
  // The stopped run still wrote a complete, shorter file.
  const auto info = test::Inspect(folder + "stopped.mp4");
  EXPECT_GT(info.duration, 0.0);
  EXPECT_LT(info.duration, 8.0);
  EXPECT_FALSE(test::DecodeVideoFrames(folder + "stopped.mp4", 1).empty());
  // The task that never ran leaves no (empty) file once it is freed.
  c.ClearTasks();
  EXPECT_FALSE(FileExists(folder + "never.mp4"));
}

TEST(ConverterRun, PauseThenResumeFinishes) {
  TGatedComponent g("resume");
  auto& [c, log, gate, folder] = g;
  AddJob(c, SmallClip(8.0), folder + "resumed.mp4");
  ASSERT_TRUE(g.StartAndHold());
  c.Pause();
  gate.Release();
  c.Resume();
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  ASSERT_EQ(log.Order(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(log.Terminations[0].Finished) << log.Terminations[0].Message;
  // Reports go on after the resume: at least the last one of the run, unless
  // the first report already was that one.
  std::lock_guard<std::mutex> lock(log.Lock);
  if (gate.FirstCurrent < gate.FirstTotal) EXPECT_GE(log.ProgressIndexes.size(), 2u);
  EXPECT_GT(test::Inspect(folder + "resumed.mp4").duration, 7.0);
}

// The ending worker writes a library log line while the main thread is in
// Stop, holding the task list: the line still finds its task.
TEST(ConverterRun, StopDoesNotBlockTheEndingThreadsLogLines) {
  TGatedComponent g("stoplog");
  auto& [c, log, gate, folder] = g;
  std::mutex linesLock;
  std::vector<int> lineIndexes;
  c.OnLog = [&](int index, TLogLevel, const std::string& msg) {
    if (msg != "ending line") return;
    std::lock_guard<std::mutex> lock(linesLock);
    lineIndexes.push_back(index);
  };
  const auto terminate = c.OnTerminate;
  c.OnTerminate = [&, terminate](int index, bool finished, bool exception, const std::string& msg) {
    if (index == 0) ff::av_log(nullptr, AV_LOG_PANIC, "ending line\n");
    terminate(index, finished, exception, msg);
  };
  AddJob(c, SmallClip(8.0), folder + "a.mp4");
  ASSERT_TRUE(g.StartAndHold());
  gate.Release();
  c.Stop();
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  std::lock_guard<std::mutex> lock(linesLock);
  EXPECT_EQ(lineIndexes, std::vector<int>{0});
}

TEST(ConverterRun, PreviewBitmapsArriveOnTheMainThread) {
  TZEraziVIV c;
  TEventLog log;
  log.Attach(c);
  c.SetPreviewBitmap(true);
  std::atomic<int> bitmaps{0};
  std::atomic<bool> offMain{false};
  QSize size;
  c.OnPreviewBitmap = [&](int index, const QImage& bitmap, int, int64_t) {
    if (!IsMainThread() || index != 0) offMain = true;
    size = bitmap.size();
    ++bitmaps;
  };
  const std::string folder = ScratchFolder("previewbitmap");
  AddJob(c, SmallClip(1.0), folder + "p.mp4", "rotate-cw");
  c.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  EXPECT_GT(bitmaps.load(), 0);
  EXPECT_FALSE(offMain.load());
  EXPECT_EQ(size, QSize(120, 160));  // the encoded, turned picture
}

// Closing the preview window ends the previews of that task only; the
// conversion goes on to its end.
TEST(ConverterRun, ClosingThePreviewWindowKeepsConverting) {
  TGatedComponent g("previewwindow");
  auto& [c, log, gate, folder] = g;
  c.SetPreview(true);
  AddJob(c, SmallClip(8.0), folder + "w.mp4");
  EXPECT_EQ(c.Task(0).PostHooks() & PostHookPreview, PostHookPreview);
  ASSERT_TRUE(g.StartAndHold());
  // The worker waits in its progress report: the window (shown by an
  // earlier frame) can be closed safely from here.
  TPreviewWindow* form = nullptr;
  {
    const std::shared_ptr<IPreviewTarget> target = c.Task(0).PreviewTarget();
    if (auto* previewer = dynamic_cast<TPreviewer*>(target.get())) form = previewer->Form();
  }
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->title().isEmpty());
  QCloseEvent close;
  QCoreApplication::sendEvent(form, &close);
  gate.Release();
  ASSERT_TRUE(PumpUntil([&] { return log.AllDone.load(); }));
  EXPECT_TRUE(log.Terminations[0].Finished) << log.Terminations[0].Message;
  EXPECT_EQ(c.Task(0).PostHooks() & PostHookPreview, 0);
}

TEST(ConverterRun, ClearTasksWhileRunningStopsAndFrees) {
  TGatedComponent g("clear");
  auto& [c, log, gate, folder] = g;
  AddJob(c, SmallClip(8.0), folder + "a.mp4");
  AddJob(c, SmallClip(0.5), folder + "b.mp4");
  ASSERT_TRUE(g.StartAndHold());
  gate.Release();
  c.ClearTasks();
  EXPECT_EQ(c.TaskCount(), 0);
  const std::vector<int> order = log.Order();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(std::count(order.begin(), order.end(), 1), 0);  // the second never started
}

}  // namespace
}  // namespace pivora
