// One playback: everything that exists while one file is played. The demux
// thread reads packets into an audio and a video queue; the video decode
// thread turns video packets into pictures for the one-slot picture queue;
// SDL's audio thread pulls audio packets, decodes them and mixes the sound.
// The clocks, the frame timing and the pause toggle live here too.
//
// Threads and ownership: the player's event-loop thread creates nothing
// here; Start runs on the owner's thread and returns at once, while the
// demux thread opens the file. The playback owns and joins the demux
// thread, which owns and joins the video decode thread and opens and closes
// the audio device. The destructor (on the event-loop thread, or on the
// owner's while the file is still opening) aborts and joins. The fields are
// grouped by the thread that writes them; values that other threads read
// while it writes are atomics or are guarded by the queue, picture or
// waveform locks named beside them. What the demux thread writes while
// opening is read by the others only once the open has been published
// (WaitOpened, the open callback, or the threads it starts). The playback
// reaches its owner only through the sink and its settings copy.
#pragma once

#include "Binding/LibPtr.h"
#include "Media/AudioPipeline.h"
#include "Media/BitmapConverter.h"
#include "Player/DisplayGeometry.h"
#include "Player/PacketQueue.h"
#include "Player/PlaybackSettings.h"
#include "Player/PlaybackSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pivora {

// The one-slot picture queue's slot: a YUV 4:2:0 picture made for the
// display's texture of the same size. Guarded by TPlayback::PictureMutex,
// except its planes, which belong to the decode thread between a free slot
// and PictureCount = 1, and to the event-loop thread after that.
struct TQueuedPicture {
  double Pts = 0;
  int Width = 0, Height = 0;
  bool Allocated = false;
  uint8_t* Planes[4] = {};
  int Pitches[4] = {};
  AVMemPtr Buffer;  // owns Planes[0]
};

class TPlayback {
 public:
  // Queue limits in counted bytes; beyond them the demux thread waits.
  static constexpr int MaxAudioQueueBytes = 81920;
  static constexpr int MaxVideoQueueBytes = 1310720;
  static constexpr int WaveformSamples = 131072;
  // The highest sample rate played; both limits are the converter's.
  static constexpr int MaxPlayedSampleRate = MaxAudioSampleRate;
  static bool PlayableSampleRate(int rate);

  // Creates the playback, whose demux thread opens the file and then calls
  // whenOpened (if set) on that thread, whether the open worked or not.
  static std::unique_ptr<TPlayback> Start(IPlaybackSink& sink, const TPlaybackSettings& settings,
                                          const std::string& fileName, std::function<void()> whenOpened);
  // Waits for the demux thread's open: false on failure, with the reason
  // given to the sink as the last error.
  bool WaitOpened();
  ~TPlayback();
  TPlayback(const TPlayback&) = delete;
  TPlayback& operator=(const TPlayback&) = delete;

  // Owner's thread: a seek to target (AV_TIME_BASE units, start time
  // included), dropped while another one is pending.
  void RequestSeek(int64_t target, bool toStart);
  // Owner's thread: pauses or resumes; before pausing, a pending seek is
  // given time to start.
  void TogglePause();
  bool Paused() const { return FPaused.load(); }

  // Clocks in seconds; any thread.
  double GetAudioClock() const;
  double GetVideoClock() const;
  double GetExternalClock() const;
  double GetMasterClock() const;
  // Event-loop thread: seconds to wait before the next refresh after
  // showing a picture at pts.
  double FrameDelay(double pts);

  bool HasAudio() const { return AudioStreamIndex >= 0; }
  bool HasVideo() const { return VideoStreamIndex >= 0; }

  // --- Fixed at creation, read by every thread.
  IPlaybackSink& Sink;
  TPlayerShared& Shared;
  // Tells this playback's events from those of earlier ones.
  const int Generation;
  const std::string FileName;
  const TPlaybackSettings Settings;

  // --- Written by the demux thread while it opens the file (and cleared
  // when it closes the streams, after their consumers have stopped).
  AVFormatContext* FormatContext = nullptr;  // owned by FInput
  int AudioStreamIndex = -1, VideoStreamIndex = -1;
  AVStream* AudioStream = nullptr;
  AVStream* VideoStream = nullptr;
  AVCodecContextPtr AudioCodec, VideoCodec;
  int64_t FileStartTime = 0;  // microseconds; 0 when unknown
  int64_t FileDuration = -1;  // microseconds; -1 when unknown
  int64_t AudioDuration = -1;
  bool IsImageSequence = false;
  bool IsCaptureDevice = false;
  bool ShowWaveform = false;
  // Device side of the sound: S16 interleaved at the decoder's rate.
  int AudioRate = 0, AudioChannels = 0;

  // --- Written by the demux thread while it plays.
  std::atomic<bool> Reading{false};
  // Set by the owner's RequestSeek, cleared by the demux thread's seek.
  std::atomic<bool> SeekRequest{false};

  // --- Written by the destructor's thread (event loop, or owner while opening).
  std::atomic<bool> AbortRequest{false};

  // --- Packets between the demux thread and the decoders: each queue
  // takes its own lock.
  TPacketQueue AudioQueue, VideoQueue;

  // --- Written by SDL's audio thread (the callback).
  std::atomic<double> AudioClock{0};
  std::atomic<int> AudioBufSize{0}, AudioBufIndex{0};

  // --- The picture slot and its hand-over between the video decode thread
  // and the event-loop thread, guarded by PictureMutex.
  TQueuedPicture Picture;
  std::mutex PictureMutex;
  std::condition_variable PictureCond;
  int PictureCount = 0;

  // --- Written by the event-loop thread (the display); the owner's
  // TogglePause also moves the video clock.
  std::atomic<double> VideoCurrentPts{0};
  std::atomic<int64_t> VideoCurrentPtsTime{0};
  int DisplayWidth = 0, DisplayHeight = 0, DisplayLeft = 0, DisplayTop = 0;
  bool PictureShown = false;  // a picture has been taken for display

  // --- Waveform ring for files without pictures: written by the audio
  // thread, drawn by the event-loop thread, guarded by WaveLock.
  std::mutex WaveLock;
  std::vector<int16_t> SampleArray;
  int SampleArrayIndex = 0;
  int LastWaveformStart = 0;

 private:
  TPlayback(IPlaybackSink& sink, const TPlaybackSettings& settings, const std::string& fileName);

  // Demux thread (Demux.cpp).
  void DemuxThread();
  bool OpenInput();
  void ChooseStreams();
  void DemuxLoop();
  void ApplyPauseState(bool& lastPaused);
  void DoSeek(bool& endOfFile, bool& endSignalled);
  void CloseDecoders();
  bool OpenStreamDecoder(int index);
  bool OpenAudioDevice();
  void CloseStreamDecoder(int index);
  void ReleaseStream(TPacketQueue& queue, AVStream*& stream, int& index, AVCodecContextPtr& codec);
  void Fail(const std::string& text);

  // Video decode thread (VideoDecode.cpp).
  void VideoThread();
  void DecodeVideoPacket(AVPacket* packet, AVFrame* frame, bool& running);
  int QueuePicture(const AVFrame* frame, double pts);
  bool WaitForSlot(const AVFrame* frame);
  double StepVideoClock(const AVFrame* frame);
  bool HookPicture(const AVFrame* frame, double pts);

  // SDL's audio thread (AudioOutput.cpp).
  static void AudioCallbackThunk(void* self, Uint8* stream, int len);
  void AudioCallback(Uint8* stream, int len);
  int DecodeAudioFrame(double& pts);
  int ConvertAudio(const AVFrame* frame);
  int CorrectAudioSize(int size, double pts);
  void KeepWaveform(int size);

  // --- The owner's thread, while the file opens: the hand-over of the
  // result (FOpenStatus is set by the demux thread under FOpenMutex).
  std::thread FDemuxThread;
  std::function<void()> FWhenOpened;
  std::atomic<int> FOpenStatus{0};  // 0 opening, 1 open, -1 failed
  std::mutex FOpenMutex;
  std::condition_variable FOpenCond;

  // --- Demux thread.
  AVInputContextPtr FInput;
  std::thread FVideoThread;
  unsigned int FAudioDevice = 0;  // opened and closed here
  bool FThreadRefused = false;    // while opening
  std::string FRefusal;           // why a stream was refused, ditto
  std::atomic<double> FExternalClock{0};
  std::atomic<int64_t> FExternalClockTime{0};

  // --- Owner's thread (RequestSeek, TogglePause); the demux thread reads
  // the seek once SeekRequest is set.
  std::atomic<bool> FPaused{false};
  std::atomic<int64_t> FSeekTarget{0};
  std::atomic<bool> FSeekToStart{false};

  // --- Event-loop thread: frame timing, but for FFrameTimer, which a
  // resume moves on from the owner's thread.
  std::atomic<double> FFrameTimer{0};
  TFrameTiming FTiming;

  // --- Video decode thread.
  double FVideoClock = 0;
  SwsContextPtr FScaler;
  std::unique_ptr<TBitmapConverter> FHookConverter;

  // --- SDL's audio thread.
  AVPacketPtr FAudioPacket;
  AVFramePtr FAudioFrame;
  bool FAudioPacketPending = false;  // the decoder holds data to receive
  SwrContextPtr FAudioConverter;
  AVSampleFormat FConverterFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout FConverterLayout{};
  int FConverterRate = 0;
  std::vector<uint8_t> FAudioBuf;  // converted sound; grows, never shrinks
  const uint8_t* FAudioBufPtr = nullptr;  // FAudioBuf or FSilence, being played out
  std::vector<uint8_t> FSilence;
  double FAudioDiffCum = 0, FAudioDiffAvgCoef = 0, FAudioDiffThreshold = 0;
  int FAudioDiffAvgCount = 0;
};

}  // namespace pivora
