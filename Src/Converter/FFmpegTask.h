// One conversion task of the converter component: an engine with its input,
// its output and copies of the option records it was built from.
//
// Ownership: the task list owns its tasks; the component creates them in
// AddInput. Threads: configured on the component's thread; run on the
// worker thread the engine starts. TaskIndex and ThreadID are read by the
// log router on any thread, so they are atomic.
#pragma once

#include "Converter/OptionRecords.h"
#include "Engine/FFmpeg.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pivora {

class TAVProbe;

class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  ~TFFmpeg() override;

  // -1 until added to a list.
  int TaskIndex() const { return FTaskIndex.load(); }
  void SetTaskIndex(int index) { FTaskIndex = index; }
  // The thread that runs the task; a default id until started.
  std::thread::id ThreadID() const { return FThreadID.load(); }
  void SetThreadID(std::thread::id id) { FThreadID = id; }

  const TInputOptions& InputOptions() const { return FInputOptions; }
  const TOutputOptions& OutputOptions() const { return FOutputOptions; }
  void SetInputOptions(const TInputOptions& options) { FInputOptions = options; }
  void SetOutputOptions(const TOutputOptions& options) { FOutputOptions = options; }
  void ResetInputOptions() { InitInputOptions(FInputOptions); }
  void ResetOutputOptions() { InitOutputOptions(FOutputOptions); }

  // The "name=value" lines of text through SetOption; stream options
  // ("newvideo", "newaudio", "newsubtitle") only when streamOptions is
  // true, every other line only when it is false.
  void ApplyExtraOptions(const std::string& text, bool streamOptions);

  // The task's own probe; attached to the task's input while it is open.
  TAVProbe& Probe() { return *FProbe; }

 private:
  std::atomic<int> FTaskIndex{-1};
  std::atomic<std::thread::id> FThreadID{};
  TInputOptions FInputOptions;
  TOutputOptions FOutputOptions;
  std::unique_ptr<TAVProbe> FProbe;
};

}  // namespace pivora
