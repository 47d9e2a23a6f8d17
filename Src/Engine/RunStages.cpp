// A conversion run split into two stages on two threads: the decode stage
// (read, decode, frame hooks, filter graph) on a thread of its own, the
// output stage (frame-rate control, encoders, previews, muxer, progress) on
// the run's thread. They overlap, so a run takes about as long as its
// longer stage; what is written is the same as in the single-stage run,
// because the output stage does the same work on the same frames in the
// same order, seeing the input times the decode stage had at each frame.
#include "Engine/StageQueue.h"
#include "Engine/Transcode.h"

#include <cstdlib>
#include <cstring>

namespace pivora {

namespace {

// Items in flight between the stages: a few pictures with their samples and
// packet marks.
constexpr size_t kStageQueueItems = 24;

}  // namespace

bool PipelineByDefault() {
  const char* value = std::getenv("PIVORA_PIPELINE");
  return !(value && std::strcmp(value, "0") == 0);
}

// ---- queue ----

void TStageQueue::Push(TStageItem item) {
  std::vector<AVFramePtr> spent;
  std::unique_lock<std::mutex> lock(FMutex);
  spent.swap(FSpent);
  lock.unlock();
  spent.clear();  // on this thread, outside the lock
  lock.lock();
  FRoom.wait(lock, [this] { return FAbandoned || FQueue.size() < FCapacity; });
  if (FAbandoned) return;
  FQueue.push_back(std::move(item));
  FItems.notify_one();
}

TStageItem TStageQueue::Pop() {
  std::unique_lock<std::mutex> lock(FMutex);
  FItems.wait(lock, [this] { return !FQueue.empty(); });
  TStageItem item = std::move(FQueue.front());
  FQueue.pop_front();
  FRoom.notify_one();
  return item;
}

void TStageQueue::Abandon() {
  std::deque<TStageItem> dropped;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FAbandoned = true;
    dropped.swap(FQueue);
  }
  FRoom.notify_all();
}

void TStageQueue::GiveBack(AVFramePtr frame) {
  if (!frame) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FSpent.push_back(std::move(frame));
}

bool TStageQueue::Abandoned() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FAbandoned;
}

// ---- decode stage thread ----

TStageThread::TStageThread(std::atomic<std::thread::id>& registry, TStageQueue& queue, std::function<void()> body)
    : FRegistry(registry), FQueue(queue), FThread([this, body = std::move(body)] {
        FRegistry = std::this_thread::get_id();
        body();
      }) {}

TStageThread::~TStageThread() {
  FQueue.Abandon();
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
  // Their handlers are promised the run's own thread.
  if (Engine.FPictureHooks->FOnCustomHook || Engine.FOnBeforeHook) return false;
  // Limits that the read loop checks against the outputs before each
  // packet: the decode stage reads ahead, so only the recording time (after
  // which every later frame is dropped anyway) is left to the output stage.
  if (Engine.FValues.FFileSizeLimit) return false;
  for (const int32_t limit : Engine.FValues.FMaxFrames)
    if (limit != INT32_MAX) return false;
  for (const auto& p : Outputs) {
    if (!p->Encode || !p->Encoder) return false;
    const AVMediaType type = p->Encoder->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) return false;
  }
  return true;
}

void TCustomFFmpeg::TRunState::RunStages() {
  TStageQueue queue(kStageQueueItems);
  Stages = &queue;
  struct TDetach {
    TRunState& Run;
    ~TDetach() { Run.Stages = nullptr; }
  } detach{*this};

  bool complete = OutputsComplete();
  {
    TStageThread decoder(Engine.FControl->StageThread, queue, [this] { DecodeStage(); });
    if (complete) queue.Abandon();
    while (!complete) {
      PassRunGate(Engine);  // a stop opens it; the decode stage then ends its input
      TStageItem item = queue.Pop();
      if (item.Kind == TStageItem::skEnd) break;
      complete = WriteStageItem(item);
      queue.GiveBack(std::move(item.Frame));
      if (complete) queue.Abandon();
    }
  }
  // Every output has all it takes: what the inputs still hold would be
  // dropped, so only the encoders are drained, as at the end of the inputs.
  if (complete)
    for (auto& ist : Inputs)
      if (ist->Decode) FlushEncoders(*ist);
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
}

bool TCustomFFmpeg::TRunState::WriteStageItem(TStageItem& item) {
  switch (item.Kind) {
    case TStageItem::skVideo:
      Seen = std::move(item.Times);
      WriteVideoToOutputs(*Inputs[size_t(item.Input)], item.Frame.get());
      break;
    case TStageItem::skAudio:
      Seen = std::move(item.Times);
      WriteAudioToOutputs(*Inputs[size_t(item.Input)], item.Frame.get());
      break;
    case TStageItem::skFlush:
      FlushEncoders(*Inputs[size_t(item.Input)]);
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
      WriteAudioToOutputs(ist, frame);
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
  if (!Stages) {
    Engine.Log(level, msg);
    return;
  }
  TStageItem item;
  item.Kind = TStageItem::skLog;
  item.Level = level;
  item.Text = msg;
  Stages->Push(std::move(item));
}

}  // namespace pivora
