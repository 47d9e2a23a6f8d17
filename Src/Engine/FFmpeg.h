// The transcoding engine: one TCustomFFmpeg holds the whole state of one
// conversion job. It is configured like a command-line transcoder: option
// names and values arrive in command-line order through SetOption (or the
// direct setters), inputs through AddInputFile and outputs through
// AddOutputFile; then the run (the block marked below) maps, decodes,
// filters, encodes and muxes.
//
// The option values and the tables they fill are one record the engine
// holds (Engine/EngineOptionValues.h, which also says how options are
// positional); the files and their streams are records of
// Engine/EngineRecords.h; the exceptions and error texts are in
// Engine/EngineErrors.h.
//
// Ownership: the engine owns every input and output context, every codec
// context and every buffer listed here; ReleaseFiles frees them all in one
// step (and deletes an output file that is still empty).
//
// Threads: configuration (options, setters, callbacks, AddInputFile,
// AddOutputFile) runs on the thread that owns the converter component,
// before the run starts. The run reads the state on the conversion's worker
// thread; nothing here is locked and nothing may change while a run is in
// progress. RunResult is read in the termination callback or once the
// termination has been delivered; the post-hook flags and PreviewTarget may
// be used from any thread. Library calls that the process shares (stream
// probing, codec open/close) take LibraryLock().
//
// The state is private: clients read it through the accessors (the option
// values, the files, the run's result) and change it only through the
// engine's operations and setters. The engine's own helpers reach it through
// Engine/EngineAccess.h; the run's nested types (Engine/Transcode.h) are
// members. Both headers are private to Engine/.
#pragma once

#include "Binding/LibPtr.h"
#include "Engine/EngineErrors.h"
#include "Engine/EngineOptionValues.h"
#include "Engine/EngineRecords.h"
#include "Engine/PreviewTarget.h"
#include "Hooks/FrameHook.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pivora {

// Whether runs are split into stages unless told otherwise: true, except
// with PIVORA_PIPELINE=0 in the environment.
bool PipelineByDefault();

class TCustomFFmpeg;

// The engine's own option names in dispatch order.
std::vector<std::string> EngineOptionNames();

// Log sink: Level -1 failure report, 0 error, 1 warning or notice, 2 and up
// debug. Called on the thread that configures or runs the engine.
using TEngineLogEvent = std::function<void(TCustomFFmpeg* sender, int level, const std::string& msg)>;

// Callbacks that hand a run's picture as a bitmap (BGR888), on the run's
// thread. The custom hook may paint into the bitmap and set update to
// write it back into the picture, or set stopHook to end the hooks.
using TEngineCustomHookEvent = std::function<void(TCustomFFmpeg* sender, QImage& bitmap, int frameNumber,
                                                  int64_t pts, bool& update, bool& stopHook)>;
using TEnginePreviewBitmapEvent =
    std::function<void(TCustomFFmpeg* sender, const QImage& bitmap, int frameNumber, int64_t pts)>;

// What a run reports once it is over.
struct TRunResult {
  bool Finished = false;                                // reached its end without a stop
  bool HasError = false;                                // ended with an exception
  std::string ErrorMessage;                             // and its message
  int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;  // bytes produced
  int32_t FramesDuplicated = 0, FramesDropped = 0;      // by the frame-rate control
  int32_t HookFrameCount = 0;                           // decoded pictures (the hooks' frame number)
};

class TCustomFFmpeg {
 public:
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // ---- life cycle ----
  // When the media libraries are loaded: releases files, resets options,
  // clears the run flags and allocates the generic option contexts.
  // Without the libraries it does nothing.
  void PrepareEngine();
  // Every option value and table back to its default (a fresh
  // TEngineOptionValues), the file counts to 0, the generic options set so
  // far and the frame hooks dropped. The generic option contexts stay
  // allocated; files still open stay until ReleaseFiles.
  void ResetOptions();
  // Frees every file, context and buffer of the job.
  void ReleaseFiles();
  // The option values and tables, as one record: read here, written only
  // by the options and setters below (and by the files they create).
  const TEngineOptionValues& OptionValues() const { return FValues; }
  // The verbose level (FVerbose), and the same level for the library log.
  void SetVerbose(int level);

  // ---- options ----
  void SetOption(const std::string& name, const std::string& value);

  // Direct setters (each has the effect of the named option).
  void SetInputFormat(const std::string& name);   // input side of "f"
  void SetOutputFormat(const std::string& name);  // output side of "f"
  void SetFormat(const std::string& name);        // "f"
  bool SetDefaultOption(const std::string& name, const std::string& value);
  bool SetDefaultOptionInt(const std::string& name, int value);
  void SetStartTime(int64_t us);                  // when > 0
  void SetRecordingTime(int64_t us);              // when > 0
  void SetRecordingTimeMs(int32_t ms);            // when > 0
  void SetProgramId(int32_t id);                  // when >= 0
  // The next input's display matrices stay unread (no option of its own).
  void SetIgnoreDisplayRotation(bool ignore) { FValues.FIgnoreDisplayRotation = ignore; }
  void SetAudioVolume(int32_t volume);            // when >= 0
  void SetAudioSyncMode(int32_t mode);
  void SetVideoSyncMode(int32_t mode);
  void SetMuxMaxDelay(float seconds);             // when > 0
  void SetMuxPreload(float seconds);              // when > 0
  void AddMetadata(const std::string& key, const std::string& value);
  // Options of the libraries' objects themselves, by their own names: for
  // the next output's muxer (such as "movflags"), and for the encoder of the
  // next video stream (such as "crf" or "preset"), which must know each.
  void SetMuxerOption(const std::string& name, const std::string& value) {
    FValues.FMuxerOptions.emplace_back(name, value);
  }
  void SetVideoEncoderOption(const std::string& name, const std::string& value) {
    FValues.FVideoEncoderOptions.emplace_back(name, value);
  }
  // The display matrix of the next video stream: players turn its
  // pictures by it (a copied stream is turned without being re-encoded).
  void SetVideoDisplayMatrix(const std::array<int32_t, 9>& matrix) { FValues.FVideoDisplayMatrix = matrix; }
  // Switches the converter sets from its records ("an", "vn", "sn",
  // "alang", "slang", "copyts", "timestamp").
  void SetAudioDisable(bool value) { FValues.FAudioDisable = value; }
  void SetVideoDisable(bool value) { FValues.FVideoDisable = value; }
  void SetSubtitleDisable(bool value) { FValues.FSubtitleDisable = value; }
  void SetAudioLanguage(const std::string& value) { FValues.FAudioLanguage = value; }
  void SetSubtitleLanguage(const std::string& value) { FValues.FSubtitleLanguage = value; }
  void SetCopyTimestamps(bool value) { FValues.FCopyTimestamps = value; }
  void SetRecordTimestamp(int64_t unixSeconds) { FValues.FRecordTimestamp = unixSeconds; }

  // Handlers (also called directly by the converter component).
  void ParseTimeOption(const std::string& name, const std::string& value);  // "t" "ss" "itsoffset" "timestamp"
  void SetFrameRate(const std::string& value);    // "r"
  void SetFrameSize(const std::string& value);    // "s"
  void SetAspect(const std::string& value);       // "aspect"
  void SetCropTop(int value);
  void SetCropBottom(int value);
  void SetCropLeft(int value);
  void SetCropRight(int value);
  void SetPadTop(int value);
  void SetPadBottom(int value);
  void SetPadLeft(int value);
  void SetPadRight(int value);
  void SetPadColor(int rgb);                      // low byte red, then green, then blue
  void SetPixelFormat(const std::string& value);  // "pix_fmt"
  void SetSampleFormat(const std::string& value); // "sample_fmt"
  void SetAudioSampleRate(int value);             // "ar", when > 0
  void SetAudioChannels(int value);               // "ac", when > 0
  // kind: AVMEDIA_TYPE_VIDEO, _AUDIO or _SUBTITLE ("vcodec", "acodec", "scodec")
  void SetCodecName(AVMediaType kind, const std::string& value);
  void SetVideoCodec(const std::string& value) { SetCodecName(AVMEDIA_TYPE_VIDEO, value); }
  void SetAudioCodec(const std::string& value) { SetCodecName(AVMEDIA_TYPE_AUDIO, value); }
  void SetSubtitleCodec(const std::string& value) { SetCodecName(AVMEDIA_TYPE_SUBTITLE, value); }
  void SetAudioTag(const std::string& value);     // "atag"
  void SetVideoTag(const std::string& value);     // "vtag"
  void SetVideoFilters(const std::string& value); // "vfilters", when not empty
  void SetQScale(const std::string& value);       // "qscale"
  void SetPass(const std::string& value);         // "pass"
  void SetBitRate(const std::string& name, const std::string& value);  // "b" "vb" "ab"
  void AddStreamMap(const std::string& value);    // "map"
  void AddMetadataMap(const std::string& value);  // "map_meta_data"
  void SetTimeScale(const std::string& value);    // "itsscale"
  void AddMetadata(const std::string& keyEqualsValue);  // "metadata"
  void SetIntraMatrix(const std::string& value);
  void SetInterMatrix(const std::string& value);
  void AddBitstreamFilter(const std::string& name, const std::string& value);  // "absf" "vbsf" "sbsf"
  void SetVStats();                               // "vstats"
  void SetVStatsFile(const std::string& value);   // "vstats_file"
  void AddVideoHook(const std::string& value);    // "vhook"
  void ApplyTargetPreset(const std::string& type, const std::string& norm,
                         const std::string& defaultNorm);  // "target"
  void SetTarget(const std::string& value);       // "target" text: [pal-|ntsc-|film-]type
  // Ranges in microseconds; stored sorted ascending by End.
  void SetHookRanges(const std::vector<THookRange>& ranges);

  // Codec lookup by name: no name gives id AV_CODEC_ID_NONE and true;
  // otherwise false with "Unknown %s '%s'" / "Invalid %s type '%s'" in
  // LastError(). The encoder lookup accepts "libfaac" for the native "aac".
  bool FindCodecId(const std::string& name, AVMediaType type, AVCodecID& codecId, bool encoder);
  // The encoder / decoder of that name (with the same "libfaac" mapping
  // for encoders); nullptr when unknown or no name.
  static const AVCodec* FindEncoderByName(const std::string& name);
  static const AVCodec* FindDecoderByName(const std::string& name);

  // ---- files ----
  // Opens one input with the input-side options given before it. False with
  // the reason in LastError(); raises FFmpegException "invalid codec_type".
  bool AddInputFile(const std::string& fileName);
  // Creates one output with its streams. The new output count, or -1 with
  // the reason in LastError(). Join is accepted and has no effect.
  int AddOutputFile(const std::string& fileName, bool join = false);
  // Add one stream to an output (raise FFmpegException on failure).
  void NewVideoStream(int outputIndex);
  void NewAudioStream(int outputIndex);
  void NewSubtitleStream(int outputIndex);
  // True when the chain holds a crop, rotate, scale or transpose filter.
  static bool HasResizingFilter(const std::string& chain);

  // Copies the remembered generic options from defaults onto target, for
  // the options whose flags contain all of flags.
  void ApplyOptions(void* target, void* defaults, int flags);

  const std::string& LastError() const { return FLastError; }

  // Sets the log sink (empty: no log). Set it on the configuring thread
  // while no run is under way.
  void SetOnLog(TEngineLogEvent onLog) { FOnLog = std::move(onLog); }
  const TEngineLogEvent& OnLog() const { return FOnLog; }  // the sink set so far
  // Logs when a log sink is set.
  void Log(int level, const std::string& msg);

  // ---- beside the option values: read access ----
  // The opened inputs and created outputs, index below their count.
  int InputFileCount() const { return FInputFileCount; }
  const TInputFile& InputFile(int index) const { return FInputFiles[index]; }
  int OutputFileCount() const { return FOutputFileCount; }
  const TOutputFile& OutputFile(int index) const { return FOutputFiles[index]; }
  // The generic option contexts and the names set through them so far.
  const TOptionSet& OptionSet() const { return FOptionSet; }
  // The loaded frame-hook plug-ins (their ranges are among the values).
  const THookList& HookList() const { return FHookList; }

 private:
  TEngineOptionValues FValues;
  // The files, the generic options, the last error, the log sink and the
  // hook plug-ins: beside the values, they survive ResetOptions.
  std::array<TInputFile, MaxFiles> FInputFiles;
  int32_t FInputFileCount = 0;
  std::array<TOutputFile, MaxFiles> FOutputFiles;
  int32_t FOutputFileCount = 0;
  TOptionSet FOptionSet;
  std::string FLastError;
  TEngineLogEvent FOnLog;
  THookList FHookList;

  void SetMatrix(std::optional<std::array<uint16_t, 64>>& matrix, const std::string& value);
  // encoder: the video encoder chosen for the stream, whose own defaults
  // its context gets; nullptr for the kind's defaults only.
  TOutputStream& NewOutputStream(int outputIndex, AVMediaType type, TBsfChain& chain,
                                 const AVCodec* encoder = nullptr);
  void LogIgnored(const std::string& name);
  friend struct TOptionBridge;
  friend struct TEngineAccess;  // the engine's own helpers (Engine/EngineAccess.h)

 public:
  // ---- run: owned by the transcode code ----
  // The conversion run (Engine/Transcode.h, private to Engine/, has the
  // nested types, the threads and the rules).
  //
  // Run states: idle -> StartConversion -> running (paused is running with
  // the worker held at its gate) -> end of RunConversion -> ended
  // (termination delivered) -> PrepareEngine -> idle. A second start of a
  // running or ended engine does nothing.

  // Decision of the before-hook callback for one picture.
  enum THookAction { haContinue = 0, haIgnore = 1, haStop = 2 };

  // Callbacks of a run; all are called on the thread that runs the
  // conversion (the worker, or the caller of an inline run). Set them on
  // the configuring thread while no run is under way.
  using TEngineTerminateEvent = std::function<void(TCustomFFmpeg* sender)>;
  using TEngineProgressEvent =
      std::function<void(TCustomFFmpeg* sender, int frameNumber, int fps, int currentDurationMs,
                         float quality, float bitRate, int64_t currentSize, int totalDurationMs)>;
  using TEngineBeforeHookEvent =
      std::function<void(TCustomFFmpeg* sender, int64_t pts, THookAction& action)>;
  void SetOnTerminate(TEngineTerminateEvent onTerminate) { FOnTerminate = std::move(onTerminate); }
  void SetOnProgress(TEngineProgressEvent onProgress) { FOnProgress = std::move(onProgress); }
  void SetOnBeforeHook(TEngineBeforeHookEvent onBeforeHook) { FOnBeforeHook = std::move(onBeforeHook); }
  // The callbacks set so far (to wrap one in another).
  const TEngineTerminateEvent& OnTerminate() const { return FOnTerminate; }
  const TEngineProgressEvent& OnProgress() const { return FOnProgress; }
  // The pictures as bitmaps (the callback types are at the top of this
  // header, the target's in Engine/PreviewTarget.h): the custom hook may
  // change each picture the hooks cover, the preview bitmap sees the
  // encoded ones (post-hook flag 2), and the factory creates the preview
  // window's target (flag 1).
  void SetOnCustomHook(TEngineCustomHookEvent onCustomHook);
  void SetOnPreviewBitmap(TEnginePreviewBitmapEvent onPreviewBitmap);
  void SetPreviewTargetFactory(TPreviewTargetFactory factory);
  // The preview window's target of the run, once created; null before and
  // after previews are switched off. Any thread (under PreviewLock).
  std::shared_ptr<IPreviewTarget> PreviewTarget() const;

  // Split a run that allows it into a decode stage and an output stage on
  // two threads; off, everything runs on the run's thread. The output is
  // the same either way. The default is on unless the environment says
  // PIVORA_PIPELINE=0.
  void SetPipelined(bool pipelined) { FPipelined = pipelined; }
  bool Pipelined() const { return FPipelined; }
  // Microseconds between progress reports, and between previews.
  void SetProgressInterval(int64_t us) { FProgressInterval = us; }
  void SetPreviewInterval(int64_t us) { FPreviewInterval = us; }

  // What the last run reported; read it in the termination callback or
  // once the termination has been delivered.
  TRunResult RunResult() const { return FResult; }

  class TConvertThread;  // the worker of a threaded run
  struct TRunControl;    // run flags, pause gate and worker
  struct TRunState;      // per-run tables and work buffers
  struct TPictureHooks;  // custom-hook and preview callbacks, converters, previewer
  struct TRunDeleter {
    void operator()(TRunControl* p) const noexcept;
    void operator()(TRunState* p) const noexcept;
    void operator()(TPictureHooks* p) const noexcept;
  };

  // Starts a run. Threaded: returns the worker, created held (call its
  // Resume to let it run; it is owned by the engine). Otherwise runs the
  // conversion in the calling thread and returns nullptr. Also nullptr when
  // a run is under way or has ended, and when the start fails (the
  // termination has then been delivered on the calling thread).
  // priority: 0 idle, 1 lowest, 2 lower, 3 normal (the converter's order).
  TConvertThread* StartConversion(bool threaded, int priority = 3);
  void PauseConversion();    // the worker stops at its next gate
  void ResumeConversion();   // opens the gate
  // Requests the end of the run (also of a paused one) and waits until its
  // termination has been delivered; on the main thread the wait keeps
  // serving events. Called from the run's own thread it only requests.
  void StopConversion();
  // Stop for a running engine; for one that never ran, delivers its
  // termination from a short-lived thread; nothing for an ended one.
  void EndConversion();
  bool Running() const;      // a run is under way (paused included)
  bool Ended() const;        // the run is over; idle again after PrepareEngine
  bool Paused() const;
  bool StopRequested() const;
  // The inputs' interrupt callback: non-zero once a stop is asked for. It
  // runs on the thread that reads an input and only reads the stop flag.
  static int InterruptRequested(void* engine);
  // Whether id is a stage thread (decode or sound) of the run under way (its
  // library log lines belong to this engine's task).
  bool IsStageThread(std::thread::id id) const;
  TConvertThread* ConvertThread() const;  // the running worker; nullptr when inline or over
  // Post-hook flags: 1 preview window, 2 preview bitmap (under PreviewLock).
  void SetPostHooks(int flags);
  int PostHooks() const;

 private:
  static TRunControl* NewRunControl();
  static TPictureHooks* NewPictureHooks();
  void RunConversion();      // the body of a run
  void ConversionEnded();    // end of a run: flags, then the termination callback
  void ClearRunFlags();      // back to idle (PrepareEngine)
  void RefuseRun(const std::string& msg);  // a start that cannot run ends at once
  // The run itself (on the run's thread): setup, read loop, trailers.
  void Transcode();
  void CleanupRun();
  // Renames every output's temporary file onto its name (a run that ended
  // well). Raises FFmpegException with the system's reason.
  void CommitOutputs();

  // The run's own state: the nested types above (Engine/Transcode.h)
  // work on it.
  TRunResult FResult;
  bool FPipelined = PipelineByDefault();
  int64_t FProgressInterval = 500000;
  int64_t FPreviewInterval = 100000;
  int64_t FTimerStart = 0;  // wall clock when the read loop began
  THookAction FHookAction = haContinue;
  TEngineTerminateEvent FOnTerminate;
  TEngineProgressEvent FOnProgress;
  TEngineBeforeHookEvent FOnBeforeHook;
  std::unique_ptr<TPictureHooks, TRunDeleter> FPictureHooks{NewPictureHooks()};
  std::unique_ptr<TRunState, TRunDeleter> FRun;  // during a run only
  // Last member, so destroyed first: it stops and joins a worker that is
  // still running (the destructor should have called StopConversion).
  std::unique_ptr<TRunControl, TRunDeleter> FControl{NewRunControl()};
  // ---- end run ----
};

// The before-hook's decision, by its short name.
using THookAction = TCustomFFmpeg::THookAction;

// The worker of a threaded run, as StartConversion hands it out: created
// held at a start gate, so that its id can be recorded before it runs, and
// Resume opens that gate. The engine owns the object and joins the thread.
class TCustomFFmpeg::TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg* engine, int priority);
  ~TConvertThread();
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  // Lets the held thread run the conversion (once; later calls do nothing).
  void Resume();
  std::thread::id ThreadID() const { return FThread.get_id(); }
  int Priority() const { return FPriority; }
  void Join();

 private:
  void Body();
  TCustomFFmpeg* FEngine;
  int FPriority;
  std::mutex FMutex;
  std::condition_variable FStart;
  bool FStarted = false;
  std::thread FThread;
};

}  // namespace pivora
