// The sound stage of a split run: its jobs, and the output stage's side of
// its slots.
#include "Engine/SoundStage.h"
#include "Engine/Transcode.h"

namespace pivora {

void TSoundSlot::Finish(std::exception_ptr error) {
  std::lock_guard<std::mutex> lock(FMutex);
  Error = std::move(error);
  FFinished = true;
  FDone.notify_all();
}

void TSoundSlot::Wait() {
  std::unique_lock<std::mutex> lock(FMutex);
  FDone.wait(lock, [this] { return FFinished; });
}

bool TCustomFFmpeg::TRunState::CanSplitSound() const {
  // A frame or size limit is judged on what was written when each packet
  // ends, and the sound stage would by then have encoded samples of later
  // packets: their packets could be dropped, but not the encoder's memory
  // of them.
  if (Engine.FValues.FFileSizeLimit) return false;
  for (const int32_t limit : Engine.FValues.FMaxFrames)
    if (limit != INT32_MAX) return false;
  for (const auto& p : Outputs)
    if (p->Encode && p->Encoder && p->Encoder->codec_type == AVMEDIA_TYPE_AUDIO) return true;
  return false;
}

bool TCustomFFmpeg::TRunState::OnSoundStage() const {
  return Sound && Engine.FControl->SoundThread.load() == std::this_thread::get_id();
}

// ---- on the decode stage ----

void TCustomFFmpeg::TRunState::HandOverSamples(TInputStreamState& ist, AVFrame* frame) {
  TSoundJob job{TSoundJob::sjSamples, IndexOf(ist)};
  job.Frame.reset(ff::av_frame_alloc());
  if (!job.Frame) Fail("av_mallocz fail");
  TakeFrame(TStageItem::skAudio, job.Frame.get(), frame);
  job.Times = CaptureTimes();
  TStageItem item;
  item.Kind = TStageItem::skSound;
  item.Input = job.Input;
  item.Slot = QueueSoundJob(std::move(job));
  Stages->Push(std::move(item));
}

std::shared_ptr<TSoundSlot> TCustomFFmpeg::TRunState::QueueSoundJob(TSoundJob job) {
  std::shared_ptr<TSoundSlot> slot = std::make_shared<TSoundSlot>();
  job.Slot = slot;
  Sound->Push(std::move(job));
  return slot;
}

// ---- on the sound stage ----

void TCustomFFmpeg::TRunState::SoundStage() {
  // After a failure the later jobs fail alike: the output stage ends the
  // run at the first of them it reaches.
  std::exception_ptr failed;
  for (;;) {
    TSoundJob job = Sound->Pop();
    if (job.Kind == TSoundJob::sjEnd) return;
    PassRunGate(Engine);  // a stop opens it; what was handed over is still written
    if (!failed) {
      SoundSlot = job.Slot.get();
      try {
        RunSoundJob(job);
      } catch (...) {
        failed = std::current_exception();
      }
      SoundSlot = nullptr;
    }
    job.Slot->Finish(failed);
  }
}

void TCustomFFmpeg::TRunState::RunSoundJob(TSoundJob& job) {
  TInputStreamState& ist = *Inputs[size_t(job.Input)];
  if (job.Kind == TSoundJob::sjFlush)
    FlushSoundEncoders(ist);
  else
    WriteAudioToOutputs(ist, job.Frame.get(), job.Times);
}

// ---- on the output stage ----

void TCustomFFmpeg::TRunState::TakeSoundSlot(TSoundSlot& slot) {
  slot.Wait();
  for (const auto& [level, text] : slot.Notes) Engine.Log(level, text);
  slot.Notes.clear();
}

void TCustomFFmpeg::TRunState::WriteSoundPackets(TSoundSlot& slot, int output) {
  TakeSoundSlot(slot);
  for (TSoundPacket& p : slot.Packets)
    if (p.Packet && (output < 0 || p.Output == output)) {
      WriteEncodedPacket(*Outputs[size_t(p.Output)], p.Packet.get());
      p.Packet.reset();
    }
  if (slot.Error) std::rethrow_exception(slot.Error);
}

}  // namespace pivora
