// The sound stage of a split conversion run: the sound path (placement in
// time, resampling, the sound encoders) on a thread of its own, beside the
// decode stage and the output stage. Sound is about a tenth of the work of
// a run; on its own thread it fills whichever core the other two stages
// leave idle, instead of lengthening one of them.
//
// The bytes stay those of the single-stage run: the decode stage hands
// each block of samples to the sound stage as a job, and puts the job's
// slot into the stage queue where the samples would have gone. The sound
// stage runs the jobs in order and fills each slot with the packets and
// log lines the job made (or its failure); the output stage, reaching the
// slot, waits for it and writes its packets to the muxer at the same place
// in the stream of packets as the single-stage run does.
//
// Threads: Push comes from the decode stage, Pop from the sound stage,
// Abandon from the output stage (the run's thread), which owns the sound
// stage's thread through TStageThread and joins it before the run ends. A
// slot is filled on the sound stage's thread and read on the output
// stage's after Wait; its own mutex orders the two. The sound encoders and
// their output streams' sound state (the resampler, the sample counts) are
// the sound stage's while it runs; their packets are counted and muxed on
// the output stage. The sound stage never waits for the output stage, so
// the output stage's wait for a slot always ends.
#pragma once

#include "Binding/LibPtr.h"
#include "Engine/RunTables.h"
#include "Engine/StageQueue.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pivora {

// An encoded packet of output stream Output (index in the run's output
// table), in its encoder's time base.
struct TSoundPacket {
  int Output = -1;
  AVPacketPtr Packet;
};

// What one job of the sound stage made.
class TSoundSlot {
 public:
  // Sound stage: the job is over (error: how it failed).
  void Finish(std::exception_ptr error);
  // Output stage: waits until the job is over.
  void Wait();

  // Written by the sound stage before Finish, read by the output stage
  // after Wait.
  std::vector<TSoundPacket> Packets;
  std::vector<std::pair<int, std::string>> Notes;  // log lines: level, text
  std::exception_ptr Error;

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FFinished = false;
};

struct TSoundJob {
  enum TKind {
    sjEnd,      // no more jobs
    sjSamples,  // Frame: samples of Input for its sound outputs
    sjFlush,    // Input has ended: drain its sound encoders
  };
  TKind Kind = sjEnd;
  int Input = -1;
  AVFramePtr Frame;
  TInputTimes Times;  // the input's times when the samples were handed over
  std::shared_ptr<TSoundSlot> Slot;
  bool Heavy() const { return false; }  // a block of samples is small
};

using TSoundQueue = TStageQueue<TSoundJob>;

}  // namespace pivora
