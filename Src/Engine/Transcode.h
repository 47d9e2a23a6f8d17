// The conversion run of TCustomFFmpeg: the nested types behind the run
// block of FFmpeg.h. Private to Engine/: clients drive a run through the
// engine's methods; only the tests of the run include this on purpose.
//
// A run maps the output streams onto input streams, opens the codecs and
// writes the headers (setup), then reads the inputs packet by packet,
// decodes, filters (the flip/rotate chain), encodes and muxes, flushes
// everything at the end and writes the trailers. A stopped run ends the same
// way, so its output is complete and playable, only shorter.
//
// Threads:
// - StartConversion, PauseConversion, ResumeConversion, StopConversion and
//   EndConversion come from the controlling thread (the converter's).
// - The run and every callback it raises (FOnLog, FOnProgress, FOnTerminate,
//   the hook callbacks) run on the run's thread: the TConvertThread of a
//   threaded run, or the caller of an inline run. So does the preview
//   target (Engine/PreviewTarget.h): the engine creates it and calls it
//   there; the converter's target hands its painting to the main thread
//   and waits.
// - A run that allows it (CanSplitStages) is split into stages: the decode
//   stage (read, decode, frame-hook plug-ins, filter graph) and, for a run
//   with sound (CanSplitSound), the sound stage (the sound path and its
//   encoders) run on threads that the run's thread starts and joins
//   (TStageThread); the output stage (frame-rate control, picture encoders,
//   previews, muxer, progress, trailers) on the run's thread.
//   Engine/StageQueue.h and Engine/SoundStage.h connect them. The other
//   stages hand their log lines and their failures over instead of raising
//   them (Note), so the callbacks above still come from the run's thread,
//   in order.
// - Pausing is a gate: every stage passes it between packets or items and
//   inside its waits; a paused run reads and writes nothing. Stop opens the
//   gate; the decode stage then ends its input and the output stage writes
//   what was handed over.
// - TRunControl's mutex guards the run flags; StopRequested is atomic.
//   The post-hook flags and the preview target are guarded by PreviewLock.
// - The engine must not be destroyed while its run is under way:
//   StopConversion first (it waits for the termination to be delivered).
#pragma once

#include "Engine/FFmpeg.h"
#include "Engine/PreviewTarget.h"
#include "Engine/RunTables.h"
#include "Engine/SoundStage.h"
#include "Engine/StageQueue.h"
#include "Media/BitmapConverter.h"

#include <QImage>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pivora {

// Why an output file could not be written ("write") or completed
// ("finish"), naming its folder: the target's first write failure when it
// had one, else error.
std::string OutputFailureText(const TOutputFile& file, const char* step, int error);

// Guards the post-hook flags and the preview targets of every engine.
std::mutex& PreviewLock();

// The pause gate, for the run's thread: returns when the run is not paused
// (false when a stop was requested). WaitRunGate sleeps up to us
// microseconds, waking early on a stop, and holds while paused.
bool PassRunGate(TCustomFFmpeg& engine);
void WaitRunGate(TCustomFFmpeg& engine, int64_t us);

struct TCustomFFmpeg::TPictureHooks {
  TPictureHooks();
  ~TPictureHooks();
  // Set through the engine's setters before the run.
  TEngineCustomHookEvent FOnCustomHook;
  TEnginePreviewBitmapEvent FOnPreviewBitmap;
  TPreviewTargetFactory FNewPreviewTarget;  // for the preview window (flag 1)
  // Post-hook flags (1 preview window, 2 preview bitmap) and the preview
  // target: under PreviewLock.
  int FPostHooks = 0;
  // Shared so that a preview being shown survives a switch-off meanwhile.
  std::shared_ptr<IPreviewTarget> FPreviewTarget;
  int64_t FLastPreviewTime = 0;
  TBitmapConverter FHookConverter;
  TBitmapConverter FPreviewConverter;
};

struct TCustomFFmpeg::TRunControl {
  TRunControl() = default;
  // Stops and joins a worker still running (see StopWorker).
  ~TRunControl();
  TRunControl(const TRunControl&) = delete;
  TRunControl& operator=(const TRunControl&) = delete;
  // Last resort when the owner did not stop its run: asks the worker to
  // stop, opens the pause gate and joins it, so that it ends before the
  // rest of the engine goes.
  void StopWorker();
  // Marks an idle engine running; false when a run is under way or ended.
  bool ClaimStart();
  void JoinEndedWorker();  // the worker of an earlier run
  // Keeps the new worker and returns it (let go at once when a stop came
  // in meanwhile).
  TConvertThread* HandOut(std::unique_ptr<TConvertThread> worker);

  mutable std::mutex Mutex;
  std::condition_variable Changed;
  bool Running = false;     // a run is under way
  bool Ended = false;       // the run is over (until ClearRunFlags)
  bool Delivering = false;  // the termination callback is running
  bool Paused = false;
  std::atomic<bool> StopRequested{false};
  std::unique_ptr<TConvertThread> Thread;  // the worker of the latest threaded run
  bool ThreadActive = false;
  std::thread::id RunThread;  // thread of the run under way
  std::atomic<std::thread::id> StageThread{};  // the decode stage's thread of a split run
  std::atomic<std::thread::id> SoundThread{};  // its sound stage's thread
};

// The per-run tables and the work the read loop, the video path and the
// audio path do on them.
struct TCustomFFmpeg::TRunState {
  explicit TRunState(TCustomFFmpeg& engine);
  ~TRunState();

  TCustomFFmpeg& Engine;  // the engine being run
  std::vector<TInputFileState> Files;
  std::vector<std::unique_ptr<TInputStreamState>> Inputs;
  std::vector<std::unique_ptr<TOutputStreamState>> Outputs;
  AVPacketPtr Packet;       // read from the input
  AVPacketPtr OutPacket;    // from an encoder or for a copy
  AVFramePtr Frame;         // from a decoder
  AVFramePtr Filtered;      // from a filter graph
  std::FILE* VStatsFile = nullptr;
  int64_t LastReportTime = 0;

  // Setup (Transcode, first half).
  void BuildInputTables();
  void BuildOutputTables();
  void CheckOutputStreams() const;  // every output file has streams
  void CheckStreamMaps() const;     // one valid map per output stream, or none
  void MapOutputStream(int index);  // its input stream and sync stream
  // The first unmapped input stream of the type, from the chosen program
  // when there is one; without a program, else the last stream of the
  // type. -1 when there is none.
  int FindInputStream(int type) const;
  void PrepareStreamCopy(TOutputStreamState& ost, TInputStreamState& ist);
  void PrepareEncoding(int index, TOutputStreamState& ost, TInputStreamState& ist);
  void PrepareAudioEncoding(TOutputStreamState& ost, const AVCodecContext& dec);
  void PrepareVideoEncoding(TOutputStreamState& ost, TInputStreamState& ist);
  // Whether the pictures are cropped, padded or rescaled on their way.
  void SetPictureGeometry(TOutputStreamState& ost, const AVCodecContext& dec);
  void OpenScaler(TOutputStreamState& ost, const AVCodecContext& dec);
  void AllocateOutputPicture(TOutputStreamState& ost);  // scaled or padded pictures
  void PreparePassLog(int index, TOutputStreamState& ost);
  void PrintMapping();
  void OpenEncoders();
  void OpenEncoder(TOutputStreamState& ost);
  void OpenBitstreamFilters(TOutputStreamState& ost);
  void OpenDecoders();
  void CopyMetadataMaps();
  void WriteHeaders();
  // How long the outputs may last, from the inputs' durations: a packet
  // beyond that fails the run (the input's time stamps are damaged).
  void BoundOutputLength();
  int64_t LongestOutput = INT64_MAX;  // microseconds
  int64_t LongestInput = 0;           // microseconds, the base of LongestOutput
  void CheckOutputLength(const TOutputStreamState& ost, const AVPacket& pkt) const;

  // Read loop (Transcode, second half).
  void StartClock();
  void ReadLoop();
  // Dumps the packet when asked; the run's index of its input stream, -1
  // when that is not mapped.
  int MapReadPacket(int file, const AVPacket* pkt) const;
  void ApplyInputTimeOffset(int file, const TInputStreamState& ist, AVPacket* pkt) const;  // and scale
  void FollowTimestampJump(int file, const TInputStreamState& ist, AVPacket* pkt);
  void DecodeReadPacket(int index, AVPacket* pkt);  // reports a failure; unreferences the packet
  int NextInput();  // the file to read next; -1: reading is over
  // Whether the outputs take nothing more: a frame limit reached, the
  // recording time covered, the size limit passed.
  bool OutputsComplete() const;
  void ReportIfDue();
  // The end of reading: once the outputs are complete, what the inputs
  // still hold would be dropped, so only the encoders are drained
  // (DrainEncoders); otherwise every decoded input is flushed (FlushInputs:
  // decoders, filters, encoders).
  void EndInputs();
  void DrainEncoders();
  void FlushInputs();
  bool Completed = false;  // reading ended because the outputs were complete
  void FinishRun();
  void WriteTrailer(TOutputFile& file);
  bool TrailerAbandoned = false;  // a stop cut a trailer short: nothing to keep
  // True when every output holds packets, and video when it has a video
  // stream: a file that plays. Otherwise fails the run, or (after a stop)
  // returns false.
  bool CheckOutputsPlay() const;
  void CloseCodecs();
  int DecodePacket(int index, AVPacket* pkt);
  void CopyToStreamCopies(int index, const AVPacket* pkt, int64_t duration);
  int RunDecoder(TInputStreamState& ist, const AVPacket* pkt);  // sends pkt, handles every frame
  void HandleDecodedFrame(TInputStreamState& ist, AVFrame* frame);
  void CopyToOutputs(TInputStreamState& ist, const AVPacket* pkt);  // every stream copy of ist
  void CopyPacket(TOutputStreamState& ost, TInputStreamState& ist, const AVPacket* pkt);
  // Whether a stream copy takes the packet: decoded before the recording
  // time (a later one marks the output past its end) and, for an input
  // opened at a start position, shown after that start.
  bool InCopiedSpan(TOutputStreamState& ost, const TInputStreamState& ist, const AVPacket* pkt);
  void FlushFilters(TInputStreamState& ist);
  // Drains the encoders fed by ist; with sound, the sound stage has drained
  // the sound encoders already and their packets are written from it.
  void FlushEncoders(TInputStreamState& ist, TSoundSlot* sound = nullptr);
  void FlushEncoder(TOutputStreamState& ost);  // and marks it drained
  void FlushSoundEncoders(TInputStreamState& ist);
  void ServeFilteredFrames(TInputStreamState& ist);
  // A picture or samples of ist to every re-encoding output it feeds.
  void WriteVideoToOutputs(TInputStreamState& ist, AVFrame* picture);
  // seen: the input's times when the samples were handed over.
  void WriteAudioToOutputs(TInputStreamState& ist, AVFrame* frame, const TInputTimes& seen);
  void WritePacket(TOutputStreamState& ost, AVPacket* pkt, AVRational sourceTimeBase);
  void WriteToMuxer(TOutputStreamState& ost, AVPacket* pkt);
  int DecodeSubtitle(TInputStreamState& ist, const AVPacket* pkt);
  void WriteSubtitle(TOutputStreamState& ost, TInputStreamState& ist, AVSubtitle& sub, int64_t pts);
  void WaitUntil(int64_t target, const TInputStreamState& ist);

  // Video path.
  int ConfigureVideoFilters(TInputStreamState& ist, TOutputStreamState& ost);
  void PreprocessVideoFrame(TInputStreamState& ist, AVFrame* frame);
  void RunCustomHook(AVFrame* frame, int64_t pts);
  void WriteVideoFrame(TOutputStreamState& ost, AVFrame* in, int& frameSize);
  // The picture the encoder takes: cropped, scaled and padded as the
  // output asks (our own buffers); null when that failed (logged, or a
  // failure with xerror).
  AVFrame* PreparePicture(TOutputStreamState& ost, AVFrame* in);
  AVFrame* PictureFailed(const char* text);
  AVFrame* CropView(TOutputStreamState& ost, AVFrame* in);  // null: failed
  // Sets the scaler up when the picture needs it; false when that failed.
  bool FitScaler(TOutputStreamState& ost, const AVFrame& picture);
  void EncodeVideo(TOutputStreamState& ost, AVFrame* frame, int& frameSize);
  void ReceivePackets(TOutputStreamState& ost, int* frameSize);
  // An encoded packet, counted and muxed; on the sound stage, kept for the
  // output stage to do that.
  void PassOnPacket(TOutputStreamState& ost, AVPacket* pkt);
  void WriteEncodedPacket(TOutputStreamState& ost, AVPacket* pkt);
  void RunPostHooks(const AVFrame* picture, int64_t pts);

  // Audio path.
  void WriteAudio(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* frame, const TInputTimes& seen);
  void PrepareAudioConversion(TOutputStreamState& ost, const AVFrame& frame, int inRate);
  // Where a block of input samples goes: input samples dropped from its
  // start, output samples of silence written before it.
  struct TAudioPlacement {
    int Skip = 0;
    int64_t Silence = 0;
  };
  double AudioSyncTime(const TOutputStreamState& ost, const TInputTimes& seen) const;  // seconds
  // Audio sync on: the output follows the input's timestamps by dropping
  // samples, adding silence or compensating drift. Off: it follows them
  // without any of that, cutting what comes before the start. Both return
  // false when the whole block is dropped.
  bool KeepAudioInStep(TOutputStreamState& ost, TInputStreamState& ist, const AVFrame& frame, int inRate,
                       double syncTime, TAudioPlacement& place);
  bool PlaceAudioByTime(TOutputStreamState& ost, const AVFrame& frame, int inRate, double syncTime,
                        TAudioPlacement& place);
  void WriteAudioSamples(TOutputStreamState& ost, AVFrame* frame, int inRate, const TAudioPlacement& place);
  void EncodeAudioFrames(TOutputStreamState& ost, bool last);

  // Progress and statistics.
  void ReportProgress(bool isLast);
  // What a progress report says of the first video stream, and its text.
  struct TProgressFigures {
    std::string Text;
    int FrameNumber = -1, Fps = -1;
    float Quality = -1.0f;
  };
  void DescribeVideo(const TOutputStreamState& ost, bool isLast, TProgressFigures& figures) const;
  double EarliestEndTime() const;  // seconds; 1e10 when no stream has one
  int64_t WrittenSize() const;     // bytes in the first output file so far
  void SendProgress(TProgressFigures& figures, int64_t total, double tOut, int currentMs);
  // The reported duration, in milliseconds of the total, when an output is
  // rewritten at the end (its index moved before its data): that last pass
  // gets its share of the total, estimated from the bytes it copies against
  // the time encoding them took, so the report does not reach the end
  // before the file does. Never goes back.
  int WorkDoneMs(int mediaMs, bool isLast);
  double ReadBackShare() const;
  bool RewritesAtEnd = false;  // an output's muxer was asked to move its index
  double ReadBackDone = -1;    // 0..1 during that pass; -1 before it
  double FrozenShare = -1;     // the pass's share, fixed when it starts
  int LastReportedMs = 0;
  void WriteVideoStats(TOutputStreamState& ost, int frameSize);

  // The hand-over from the decode side to the output side: direct calls in
  // a single-stage run, items of the stage queue in a split one. The frame's
  // reference is taken (the caller unreferences an empty frame).
  bool CanSplitStages() const;
  void RunStages();    // on the run's thread: the output stage
  void DecodeStage();  // on the decode stage's thread
  bool WriteStageItem(TStageItem& item);  // true: the outputs are complete
  void HandOver(TStageItem::TKind kind, TInputStreamState& ist, AVFrame* frame);
  // Moves a decoded frame into the item's own: a reference of its own, or
  // a copy where the decoder may still write into the buffer.
  void TakeFrame(TStageItem::TKind kind, AVFrame* to, AVFrame* from);
  void HandOverFlush(TInputStreamState& ist);
  void HandOverCopy(TInputStreamState& ist, const AVPacket* pkt);  // for its stream copies
  void PacketEnd(bool decoded);
  // An engine log line from any stage: handed over from the decode and
  // sound stages, so that it reaches the log on the run's thread in order.
  void Note(int level, const std::string& msg);
  bool OnDecodeStage() const;
  bool OnSoundStage() const;
  // The sound stage (Engine/SoundStage.h): when the run has sound outputs
  // and nothing ends it early by counting what was written.
  bool CanSplitSound() const;
  void SoundStage();  // on the sound stage's thread
  void RunSoundJob(TSoundJob& job);
  void HandOverSamples(TInputStreamState& ist, AVFrame* frame);
  std::shared_ptr<TSoundSlot> QueueSoundJob(TSoundJob job);  // the slot it will fill
  // Output stage: waits for the slot and logs its lines; then writes the
  // packets of one output (-1: all) and fails with the job's failure.
  void TakeSoundSlot(TSoundSlot& slot);
  void WriteSoundPackets(TSoundSlot& slot, int output);
  TInputTimes CaptureTimes() const;
  // The input stream's state when the frame being written was handed over.
  const TInputClock& SeenOf(const TInputStreamState& ist) const;
  TItemQueue* Stages = nullptr;   // while the run is split into stages
  TSoundQueue* Sound = nullptr;   // while it has a sound stage
  TSoundSlot* SoundSlot = nullptr;  // sound stage: the slot of the job under way
  TInputTimes Seen;               // output side: the times of the frame being written

  // Helpers.
  TInputStreamState& InputOf(const TOutputStreamState& ost) { return *Inputs[ost.InputIndex]; }
  int IndexOf(const TInputStreamState& ist) const { return Files[ist.FileIndex].FirstStream + ist.StreamIndex; }
  AVFormatContext* OutputContext(const TOutputStreamState& ost) const;
  double OutputTime(const TOutputStreamState& ost) const;
  std::string TypeName(const TOutputStreamState& ost) const;
  [[noreturn]] void Fail(const std::string& msg) const;
  // Fails with the folder and the system's reason when a write of file's
  // target failed (the library's own error r says less); else returns.
  void FailOnWriteError(const TOutputFile& file, int r) const;
};

}  // namespace pivora
