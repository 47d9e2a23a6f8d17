/*
 * Runs one conversion through TZEraziVIV, with a TMainJob filled from the arguments and applied by
 * ConfigureMainJob, and blocks until the component reports that the batch is over. OnTerminate
 * records each item's result and, when called with a negative index, marks the batch as done; the
 * waiting loop serves pending events between short waits.
 */
#include "ComponentPipeline.h"

#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"
#include "Converter/MainJob.h"
#include "Converter/ZEraziVIV.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace pivora::bench {

std::string ConvertWithComponent(const std::string& input, const std::string& folder, int preset,
                                 TVideoCodec codec, bool lossless) {
  // Static, so the libraries are loaded once per process; a failed load also makes every later
  // call throw.
  static const bool loaded = Loader().LoadAll(ConverterLibraries);
  if (!loaded) throw std::runtime_error("cannot load the libraries: " + Loader().LastError());

  TZEraziVIV converter;
  std::mutex lock;
  std::condition_variable done;
  bool allDone = false, finished = false;
  std::string failure;
  // Runs under the same mutex as the waiting loop, so the flags are never read half-set.
  converter.OnTerminate = [&](int index, bool aFinished, bool aException, const std::string& msg) {
    std::lock_guard<std::mutex> guard(lock);
    if (index >= 0) {
      finished = aFinished;
      if (aException) failure = msg.empty() ? "conversion failed" : msg;
    } else {
      allDone = true;
      done.notify_all();
    }
  };

  TMainJob job;
  job.FileName = input;
  job.PresetIndex = preset;
  job.VideoCodec = codec;
  job.Lossless = lossless;
  std::string outPath;
  if (ConfigureMainJob(converter, job, folder, outPath) != TMainJobResult::mjReady)
    throw std::runtime_error(converter.LastError);
  converter.Start(1);
  // The window waits the same way: serving events until the batch is over.
  std::unique_lock<std::mutex> guard(lock);
  // The lock is released around PumpMessages, so OnTerminate, which takes the same lock, is not
  // blocked while events are served.
  while (!done.wait_for(guard, std::chrono::milliseconds(5), [&] { return allDone; })) {
    guard.unlock();
    PumpMessages();
    guard.lock();
  }
  // Checked before finished, so the component's own message wins over the generic text.
  if (!failure.empty()) throw std::runtime_error(failure);
  if (!finished) throw std::runtime_error("conversion did not finish");
  return outPath;
}

}  // namespace pivora::bench
