// A conversion run split into stages on threads of their own: the decode
// stage (read, decode, frame hooks, filter graph), the sound stage (the
// sound path and its encoders, when the run has sound; Engine/SoundStage.h)
// and the output stage (frame-rate control, picture encoders, previews,
// muxer, progress) on the run's thread. They overlap, so a run takes about
// as long as its longest stage; what is written is the same as in the
// single-stage run, because each stage does the same work on the same
// frames in the same order, seeing the input times the decode stage had at
// each frame, and the muxer gets the packets in the same order.
#include "Engine/StageQueue.h"
#include "Engine/Transcode.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace pivora {

namespace {

// Pictures in flight between the stages: enough that frames costing the
// stages unequal time (key frames, busy scenes) even out, few
// enough to keep the memory of a run close to a single-stage one's. The
// small items around them (samples, packet marks, log lines) have a bound
// of their own, so that they do not take the pictures' places.
constexpr size_t kStagePictures = 6;
constexpr size_t kStageQueueItems = 96;
// Blocks of samples waiting for the sound stage: the decode stage reads on
// while the sound stage catches up.
constexpr size_t kSoundQueueJobs = 32;

}  // namespace

bool PipelineByDefault() {
  const char* value = std::getenv("PIVORA_PIPELINE");
  return !(value && std::strcmp(value, "0") == 0);
}

// ---- stage threads ----

TStageThread::TStageThread(std::atomic<std::thread::id>& registry, std::function<void()> abandon,
                           std::function<void()> body)
    : FRegistry(registry), FAbandon(std::move(abandon)), FThread([this, body = std::move(body)] {
        FRegistry = std::this_thread::get_id();
        body();
      }) {}

TStageThread::~TStageThread() {
  FAbandon();
  Join();
}

void TStageThread::Join() {
  if (!FThread.joinable()) return;
  FThread.join();
  FRegistry = std::thread::id();
}

// ---- the split run ----

bool TCustomFFmpeg::TRunState::CanSplitStages() const {
  if (!Engine.FPipelined || Engine.FInputFileCount != 1) return false;
  // Their handlers are promised the run's own thread, one callback at a
  // time: on the decode stage they would run beside the output stage's
  // progress and preview callbacks.
  if (Engine.FPictureHooks->FOnCustomHook || Engine.FOnBeforeHook) return false;
  for (const auto& p : Outputs) {
    if (!p->Encode) continue;  // stream copies are handed over as packets
    if (!p->Encoder) return false;
    const AVMediaType type = p->Encoder->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
  }
  return true;
}

void TCustomFFmpeg::TRunState::RunStages() {
  TItemQueue queue(kStageQueueItems, kStagePictures);
  TSoundQueue sounds(kSoundQueueJobs, 0);
  Stages = &queue;
  if (CanSplitSound()) Sound = &sounds;
  struct TDetach {
    TRunState& Run;
    ~TDetach() { Run.Stages = nullptr, Run.Sound = nullptr; }
  } detach{*this};

  bool complete = OutputsComplete();
  {
    TRunControl& control = *Engine.FControl;
    std::optional<TStageThread> sound;
    if (Sound) sound.emplace(control.SoundThread, [&sounds] { sounds.Abandon(); }, [this] { SoundStage(); });
    // Abandoned, the decode stage may wait for room in either queue.
    TStageThread decoder(
        control.StageThread, [&] { queue.Abandon(), sounds.Abandon(); }, [this] { DecodeStage(); });
    if (complete) queue.Abandon();
    while (!complete) {
      PassRunGate(Engine);  // a stop opens it; the decode stage then ends its input
      TStageItem item = queue.Pop();
      if (item.Kind == TStageItem::skEnd) break;
      complete = WriteStageItem(item);
      item.Packet.reset();  // with the muxer's references, on this thread
      queue.GiveBack(std::move(item));
      if (complete) queue.Abandon();
    }
  }
  if (complete) DrainEncoders();
}

void TCustomFFmpeg::TRunState::DecodeStage() {
  try {
    ReadLoop();
    if (!Stages->Abandoned()) FlushInputs();
    Stages->Push(TStageItem{});
  } catch (...) {
    TStageItem failed;
    failed.Kind = TStageItem::skError;
    failed.Error = std::current_exception();
    Stages->Push(std::move(failed));
  }
  if (Sound) Sound->Push(TSoundJob{});
}

bool TCustomFFmpeg::TRunState::WriteStageItem(TStageItem& item) {
  switch (item.Kind) {
    case TStageItem::skVideo:
      Seen = std::move(item.Times);
      WriteVideoToOutputs(*Inputs[size_t(item.Input)], item.Frame.get());
      break;
    case TStageItem::skAudio:
      Seen = std::move(item.Times);
      WriteAudioToOutputs(*Inputs[size_t(item.Input)], item.Frame.get(), Seen);
      break;
    case TStageItem::skSound:
      WriteSoundPackets(*item.Slot, -1);
      break;
    case TStageItem::skCopy:
      Seen = std::move(item.Times);
      CopyToOutputs(*Inputs[size_t(item.Input)], item.Packet.get());
      break;
    case TStageItem::skFlush:
      FlushEncoders(*Inputs[size_t(item.Input)], item.Slot.get());
      break;
    case TStageItem::skLog:
      Engine.Log(item.Level, item.Text);
      break;
    case TStageItem::skPacketEnd:
      if (item.Report) ReportIfDue();
      return OutputsComplete();
    case TStageItem::skError:
      std::rethrow_exception(item.Error);
    case TStageItem::skEnd:
      break;
  }
  return false;
}

// ---- hand-over from the decode side ----

void TCustomFFmpeg::TRunState::TakeFrame(TStageItem::TKind kind, AVFrame* to, AVFrame* from) {
  // Pictures keep the decoder's buffer through a reference of their own.
  // Sound is copied: some audio decoders keep pointers into the buffer of
  // the frame they returned last and write through them while decoding the
  // next packet (on damaged input), which the other stage would read.
  // Samples are small; pictures are not worth copying unless the decoder
  // lent a buffer that no reference keeps.
  if (kind == TStageItem::skVideo && from->buf[0]) {
    ff::av_frame_move_ref(to, from);
    return;
  }
  to->format = from->format;
  to->width = from->width;
  to->height = from->height;
  to->nb_samples = from->nb_samples;
  if (ff::av_channel_layout_copy(&to->ch_layout, &from->ch_layout) < 0 || ff::av_frame_get_buffer(to, 0) < 0 ||
      ff::av_frame_copy(to, from) < 0 || ff::av_frame_copy_props(to, from) < 0)
    Fail("av_mallocz fail");
  ff::av_frame_unref(from);
}

TInputTimes TCustomFFmpeg::TRunState::CaptureTimes() const {
  TInputTimes t;
  t.Streams.reserve(Inputs.size());
  for (const auto& ist : Inputs) {
    TInputClock c;
    c.Pts = ist->Pts;
    c.Quality = ist->Quality;
    if (ist->Decoder) {
      c.Width = ist->Decoder->width;
      c.Height = ist->Decoder->height;
      c.PixFmt = ist->Decoder->pix_fmt;
      c.SampleRate = ist->Decoder->sample_rate;
    }
    t.Streams.push_back(c);
  }
  t.HookFrameNumber = Engine.FResult.HookFrameCount;
  return t;
}

const TInputClock& TCustomFFmpeg::TRunState::SeenOf(const TInputStreamState& ist) const {
  return Seen.Streams[size_t(IndexOf(ist))];
}

void TCustomFFmpeg::TRunState::HandOver(TStageItem::TKind kind, TInputStreamState& ist, AVFrame* frame) {
  if (!Stages) {
    Seen = CaptureTimes();
    if (kind == TStageItem::skVideo)
      WriteVideoToOutputs(ist, frame);
    else
      WriteAudioToOutputs(ist, frame, Seen);
    return;
  }
  if (kind == TStageItem::skAudio && Sound) {
    HandOverSamples(ist, frame);
    return;
  }
  TStageItem item;
  item.Kind = kind;
  item.Input = IndexOf(ist);
  item.Frame.reset(ff::av_frame_alloc());
  if (!item.Frame) Fail("av_mallocz fail");
  TakeFrame(kind, item.Frame.get(), frame);
  item.Times = CaptureTimes();
  Stages->Push(std::move(item));
}

void TCustomFFmpeg::TRunState::HandOverFlush(TInputStreamState& ist) {
  if (!Stages) {
    FlushEncoders(ist);
    return;
  }
  TStageItem item;
  item.Kind = TStageItem::skFlush;
  item.Input = IndexOf(ist);
  if (Sound) item.Slot = QueueSoundJob(TSoundJob{TSoundJob::sjFlush, item.Input});
  Stages->Push(std::move(item));
}

void TCustomFFmpeg::TRunState::HandOverCopy(TInputStreamState& ist, const AVPacket* pkt) {
  if (!Stages) {
    Seen = CaptureTimes();
    CopyToOutputs(ist, pkt);
    return;
  }
  TStageItem item;
  item.Kind = TStageItem::skCopy;
  item.Input = IndexOf(ist);
  // The data is copied: the muxer may keep a reference to it after the item
  // has gone back, so the demuxer's buffer is not shared with it.
  item.Packet.reset(ff::av_packet_alloc());
  if (!item.Packet || ff::av_new_packet(item.Packet.get(), pkt->size) < 0 ||
      ff::av_packet_copy_props(item.Packet.get(), pkt) < 0)
    Fail("av_mallocz fail");
  if (pkt->size > 0) std::memcpy(item.Packet->data, pkt->data, size_t(pkt->size));
  item.Times = CaptureTimes();
  Stages->Push(std::move(item));
}

void TCustomFFmpeg::TRunState::PacketEnd(bool decoded) {
  if (!Stages) {
    if (decoded) ReportIfDue();
    return;
  }
  TStageItem item;
  item.Kind = TStageItem::skPacketEnd;
  item.Report = decoded;
  Stages->Push(std::move(item));
}

void TCustomFFmpeg::TRunState::Note(int level, const std::string& msg) {
  if (OnSoundStage()) {
    SoundSlot->Notes.emplace_back(level, msg);
  } else if (OnDecodeStage()) {
    TStageItem item;
    item.Kind = TStageItem::skLog;
    item.Level = level;
    item.Text = msg;
    Stages->Push(std::move(item));
  } else {
    Engine.Log(level, msg);
  }
}

bool TCustomFFmpeg::TRunState::OnDecodeStage() const {
  return Stages && Engine.FControl->StageThread.load() == std::this_thread::get_id();
}

}  // namespace pivora
