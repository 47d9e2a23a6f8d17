// A main job's whole life through the library object both clients use: the
// name reserved by Configure, the output kept after a run that ended well,
// and whatever a stopped or abandoned job left under its name removed.
#include "ConverterTestSupport.h"

#include "Common/Support.h"
#include "Converter/MainJobRun.h"

#include <atomic>
#include <filesystem>

namespace pivora::test {
namespace {

namespace fs = std::filesystem;

TMainJob JobFor(const std::string& file) {
  TMainJob job;
  job.FileName = file;
  job.PresetIndex = 1;
  return job;
}

// Starts the job and serves events until the converter has ended it;
// stopAtOnce stops it right after the start.
void RunToTheEnd(TZEraziVIV& converter, TMainJobRun& run, bool stopAtOnce) {
  std::atomic<bool> allDone{false};
  converter.OnTerminate = [&allDone](int index, bool, bool, const std::string&) {
    if (index < 0) allDone = true;
  };
  run.Start();
  if (stopAtOnce) converter.Stop();
  ASSERT_TRUE(PumpUntil([&] { return allDone.load(); }));
}

size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST(MainJobRun, KeepsAFinishedOutputAndRemovesAStoppedOne) {
  const std::string folder = ScratchFolder("job_run_end");
  TZEraziVIV converter;
  {
    TMainJobRun run(converter);
    ASSERT_EQ(run.Configure(JobFor(SmallClip(0.5)), folder), TMainJobResult::mjReady) << converter.LastError;
    RunToTheEnd(converter, run, false);
    run.Finish(true);
    EXPECT_GT(FileSizeByName(run.OutputPath()), 0);
  }
  {
    TMainJobRun run(converter);
    ASSERT_EQ(run.Configure(JobFor(SmallClip(8.0)), folder), TMainJobResult::mjReady) << converter.LastError;
    RunToTheEnd(converter, run, true);
    run.Finish(false);
    EXPECT_FALSE(fs::exists(run.OutputPath()));
  }
  // The finished output, and nothing else: no reservation, no ".part".
  EXPECT_EQ(EntriesIn(folder), 1u);
}

TEST(MainJobRun, AJobThatNeverRanOrWasRefusedLeavesNothing) {
  const std::string folder = ScratchFolder("job_run_abandoned");
  TZEraziVIV converter;
  std::string reserved;
  {
    TMainJobRun run(converter);
    ASSERT_EQ(run.Configure(JobFor(SmallClip(0.5)), folder), TMainJobResult::mjReady) << converter.LastError;
    reserved = run.OutputPath();
    EXPECT_TRUE(fs::exists(reserved));  // the name is held while the job lives
  }
  EXPECT_FALSE(fs::exists(reserved));
  TMainJobRun refused(converter);
  EXPECT_EQ(refused.Configure(JobFor(folder + "missing.avi"), folder), TMainJobResult::mjInputFailed);
  EXPECT_TRUE(refused.OutputPath().empty());
  EXPECT_EQ(EntriesIn(folder), 0u);
}

}  // namespace
}  // namespace pivora::test
