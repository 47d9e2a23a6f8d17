// Opening a playback, choosing and opening its streams, and the demux loop
// with its pause and seek handling.
#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"
#include "Media/AudioPipeline.h"
#include "Media/Decoder.h"
#include "Media/InputSource.h"
#include "Media/MediaErrors.h"
#include "Player/PlayThread.h"
#include "Player/Playback.h"

#include <chrono>
#include <cmath>

namespace pivora {

namespace {

// Each playback takes the next number, starting at 1, so two playbacks never share a generation.
std::atomic<int> NextGeneration{1};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Blocking reads of a playback's file return when it ends.
int InterruptRequested(void* playback) {
  // A nonzero result makes the library end a blocking open or read.
  return static_cast<const TPlayback*>(playback)->AbortRequest.load() ? 1 : 0;
}

// Fixed decoder settings: tolerant decoding with error concealment.
void ApplyDecoderOptions(AVCodecContext* c) {
  c->debug = 0;
  c->workaround_bugs = FF_BUG_AUTODETECT;
  c->lowres = 0;
  c->idct_algo = FF_IDCT_AUTO;
  c->skip_frame = AVDISCARD_DEFAULT;
  c->skip_idct = AVDISCARD_DEFAULT;
  c->skip_loop_filter = AVDISCARD_DEFAULT;
  c->err_recognition = AV_EF_CRCCHECK;
  c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  // One decoding thread per codec context.
  c->thread_count = 1;
}

}  // namespace

TPlayback::TPlayback(IPlaybackSink& sink, const TPlaybackSettings& settings, const std::string& fileName)
    : Sink(sink),
      Shared(sink.Shared()),
      Generation(NextGeneration.fetch_add(1)),
      FileName(fileName),
      Settings(settings) {}

// The demux thread starts before this returns. It holds a raw pointer, which stays valid because
// the destructor joins the thread. whenOpened runs on that thread after the open status is
// published.
std::unique_ptr<TPlayback> TPlayback::Start(IPlaybackSink& sink, const TPlaybackSettings& settings,
                                             const std::string& fileName, std::function<void()> whenOpened) {
  std::unique_ptr<TPlayback> p(new TPlayback(sink, settings, fileName));
  p->FWhenOpened = std::move(whenOpened);
  p->FDemuxThread = StartPlayerThread([raw = p.get()] { raw->DemuxThread(); });
  return p;
}

bool TPlayback::WaitOpened() {
  std::unique_lock<std::mutex> lock(FOpenMutex);
  // Blocks until DemuxThread sets the status to 1 (opened) or −1 (failed).
  FOpenCond.wait(lock, [&] { return FOpenStatus.load() != 0; });
  return FOpenStatus.load() == 1;
}

TPlayback::~TPlayback() {
  // The flag ends the interrupt callback's blocking reads and the demux loop, so the join below
  // returns.
  AbortRequest.store(true);
  if (FDemuxThread.joinable()) FDemuxThread.join();
}

void TPlayback::Fail(const std::string& text) {
  Sink.Log(TLogType::ltError, text, true);
}

// Runs the whole life of the playback in order: open, publish the outcome, run the callback, demux
// until aborted, then close the decoders and the input. An out-of-memory error while opening
// counts as a failed open.
void TPlayback::DemuxThread() {
  bool opened = false;
  try {
    opened = OpenInput();
  } catch (const std::bad_alloc&) {
    Fail(OutOfMemoryText);
  }
  FExternalClockTime.store(ff::av_gettime());
  {
    // The status is set under the mutex so that WaitOpened cannot check it and then miss the
    // notify.
    std::lock_guard<std::mutex> lock(FOpenMutex);
    FOpenStatus.store(opened ? 1 : -1);
  }
  FOpenCond.notify_all();
  if (FWhenOpened) FWhenOpened();
  if (opened) DemuxLoop();
  CloseDecoders();
  FormatContext = nullptr;
  FInput.reset();
  ff::SDL_TLSCleanup();  // SDL's per-thread error text
}

bool TPlayback::OpenInput() {
  TInputRequest request;
  // Ends the open and every later read when the playback is closed.
  request.Interrupt = {InterruptRequested, this};
  // Set only when both sizes are given, for example "640x480", for inputs that cannot tell their
  // own frame size.
  if (Settings.FrameWidth > 0 && Settings.FrameHeight > 0) {
    AVDictionary* d = nullptr;
    const std::string size = std::to_string(Settings.FrameWidth) + "x" + std::to_string(Settings.FrameHeight);
    ff::av_dict_set(&d, "video_size", size.c_str(), 0);
    request.Options.reset(d);
  }
  std::string error;
  FInput = pivora::OpenInput(FileName, std::move(request), error);
  // An abort during the open counts as a failure even when the input did open.
  if (!FInput || AbortRequest.load()) {
    FInput.reset();
    Fail(error.empty() ? FileName + ": could not find codec parameters" : error);
    return false;
  }
  AVFormatContext* ic = FInput.get();
  FormatContext = ic;
  if (ic->pb) ic->pb->eof_reached = 0;
  FileStartTime = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
  // −1 marks an unknown duration.
  FileDuration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
  const std::string demuxer = ic->iformat->name;
  IsImageSequence = demuxer == "image2";
  IsCaptureDevice = demuxer == "vfwcap" || demuxer == "video4linux2,v4l2";
  ChooseStreams();
  // NoThreadText has already been logged; no second message is added.
  if (FThreadRefused) return false;
  if (!HasVideo() && !HasAudio()) {
    Fail(FRefusal.empty() ? FileName + ": could not open codecs, no stream to play." : FRefusal);
    return false;
  }
  return true;
}

void TPlayback::ChooseStreams() {
  // The n-th stream of a kind is found by counting down a copy of n.
  int wantedAudio = Settings.WantedAudio, wantedVideo = Settings.WantedVideo;
  int audio = -1, video = -1;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    AVStream* st = FormatContext->streams[i];
    // Every stream is ignored at first; OpenStreamDecoder re-enables only the ones it opens.
    st->discard = AVDISCARD_ALL;
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_AUDIO:
        if (wantedAudio-- >= 0 && !Settings.DisableAudio) audio = int(i);
        break;
      case AVMEDIA_TYPE_VIDEO:
        if (wantedVideo-- >= 0 && !Settings.DisableVideo) video = int(i);
        break;
      default:
        break;
    }
  }
  if (audio >= 0) OpenStreamDecoder(audio);
  if (video >= 0) OpenStreamDecoder(video);
  // Only a file without pictures shows its sound: one whose video cannot be
  // decoded shows a black panel, as a picture that never comes would.
  ShowWaveform = video < 0 && !Settings.DisableDisplay;
}

// Opens the decoder for one stream and sets up its consumer: the audio device for sound, the video
// thread for pictures. It returns false, releasing what it took, when that consumer cannot start.
// Streams of any other kind are discarded again.
bool TPlayback::OpenStreamDecoder(int index) {
  if (index < 0 || unsigned(index) >= FormatContext->nb_streams) return false;
  AVStream* st = FormatContext->streams[index];
  int opened;
  AVCodecContextPtr c = pivora::OpenStreamDecoder(st, opened, [this](AVCodecContext& dec) { ApplyDecoderOptions(&dec); });
  if (opened < 0) {
    Sink.Log(TLogType::ltError, "avcodec_open() failed.", false);
    return false;
  }
  st->discard = AVDISCARD_DEFAULT;
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    AudioCodec = std::move(c);
    AudioStream = st;
    if (!OpenAudioDevice()) {
      // Nothing will decode this stream: close its decoder now.
      ReleaseStream(AudioQueue, AudioStream, AudioStreamIndex, AudioCodec);
      return false;
    }
    // Converted to AV_TIME_BASE units; −1 when the stream does not state it.
    AudioDuration = st->duration == AV_NOPTS_VALUE ? -1 : ff::av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
    AudioStreamIndex = index;
    // Unpausing starts the audio callbacks, so this comes only after the stream is fully set up.
    ff::SDL_PauseAudioDevice(FAudioDevice, 0);
  } else if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    VideoCodec = std::move(c);
    VideoStream = st;
    VideoStreamIndex = index;
    // Frame timing starts fresh: FFrameTimer and the video clock's base take the current time in
    // seconds and microseconds.
    FTiming = TFrameTiming{};
    FFrameTimer.store(double(ff::av_gettime()) / 1000000);
    VideoCurrentPtsTime.store(ff::av_gettime());
    try {
      FVideoThread = StartPlayerThread([this] { VideoThread(); });
    } catch (const std::system_error&) {
      Fail(NoThreadText);
      FThreadRefused = true;
      ReleaseStream(VideoQueue, VideoStream, VideoStreamIndex, VideoCodec);
      return false;
    }
  } else {
    st->discard = AVDISCARD_ALL;
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    c.reset();
    return false;
  }
  return true;
}

// Asks for 16-bit samples at the codec's rate in buffers of 1024 sample frames, mono or stereo. It
// refuses a missing or unplayable rate or channel count before allocating anything. Device IDs
// below 2 are treated as failure.
bool TPlayback::OpenAudioDevice() {
  const int channels = AudioCodec->ch_layout.nb_channels;
  SDL_AudioSpec wanted{};
  wanted.freq = AudioCodec->sample_rate;
  wanted.format = AUDIO_S16SYS;
  // More than two channels are mixed down to stereo.
  wanted.channels = Uint8(channels == 1 ? 1 : 2);
  wanted.silence = 0;
  wanted.samples = 1024;
  wanted.callback = AudioCallbackThunk;
  wanted.userdata = this;
  SDL_AudioSpec granted{};
  if (channels <= 0 || wanted.freq <= 0) {
    Sink.Log(TLogType::ltError, "SDL_OpenAudio() failed: no sample rate or channels", false);
    return false;
  }
  if (!PlayableSampleRate(wanted.freq)) {
    // A damaged header: taken at its word, the device would wait for
    // hours per buffer (too low a rate) or sizes would overflow (too high).
    FRefusal = FileName + ": the sound's sample rate of " + std::to_string(wanted.freq) +
               " Hz is outside the playable range of " + std::to_string(MinAudioSampleRate) + " to " +
               std::to_string(MaxPlayedSampleRate) + " Hz";
    Sink.Log(TLogType::ltError, FRefusal, false);
    return false;
  }
  FAudioPacket.reset(ff::av_packet_alloc());
  FAudioFrame.reset(ff::av_frame_alloc());
  if (!FAudioPacket || !FAudioFrame) throw std::bad_alloc();
  FSilence.assign(1024, 0);
  SampleArray.assign(WaveformSamples, 0);
  FAudioDevice = ff::SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, 0);
  if (FAudioDevice < 2) {
    FAudioDevice = 0;
    Sink.Log(TLogType::ltError, std::string("SDL_OpenAudio() failed: ") + ff::SDL_GetError(), false);
    return false;
  }
  AudioRate = wanted.freq;
  AudioChannels = wanted.channels;
  // 0.01^(1/20) ≈ 0.794, so a difference 20 calls old weighs 1% in the average.
  FAudioDiffAvgCoef = std::exp(std::log(0.01) / 20);
  FAudioDiffAvgCount = 0;
  // Two device buffers of time; at 44100 Hz that is 2048 / 44100 ≈ 0.046 s.
  FAudioDiffThreshold = 2.0 * 1024 / AudioRate;
  return true;
}

void TPlayback::CloseDecoders() {
  if (HasAudio()) CloseStreamDecoder(AudioStreamIndex);
  if (HasVideo()) CloseStreamDecoder(VideoStreamIndex);
}

void TPlayback::CloseStreamDecoder(int index) {
  // Video closes in this order: stop the queue, wake the thread, join it, then free the decoder.
  if (index == VideoStreamIndex) {
    VideoQueue.Abort();
    {
      // Taking and dropping the mutex before the notify keeps a thread that is between its check
      // and its wait from missing the wake-up.
      std::lock_guard<std::mutex> lock(PictureMutex);
    }
    PictureCond.notify_all();
    if (FVideoThread.joinable()) FVideoThread.join();
    ReleaseStream(VideoQueue, VideoStream, VideoStreamIndex, VideoCodec);
  } else if (index == AudioStreamIndex) {
    AudioQueue.Abort();
    // After this no callback can touch the converter or the codec freed below.
    ff::SDL_CloseAudioDevice(FAudioDevice);  // waits for a running callback
    FAudioDevice = 0;
    FAudioConverter.reset();
    ReleaseStream(AudioQueue, AudioStream, AudioStreamIndex, AudioCodec);
    AudioDuration = -1;
  }
}

// The part of closing that is the same for both kinds, once the stream's
// consumer has stopped: its packets, its decoder and the marks of the choice.
void TPlayback::ReleaseStream(TPacketQueue& queue, AVStream*& stream, int& index, AVCodecContextPtr& codec) {
  queue.Flush();
  stream->discard = AVDISCARD_ALL;
  {
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    // The decoder is freed while LibraryLock is held.
    codec.reset();
  }
  index = -1;
  stream = nullptr;
}

void TPlayback::RequestSeek(int64_t target, bool toStart) {
  // A request made while another is still pending is dropped. target is in AV_TIME_BASE units; the
  // flag is stored last, after the values it guards.
  if (SeekRequest.load()) return;
  FSeekTarget.store(target);
  FSeekToStart.store(toStart);
  SeekRequest.store(true);
}

// Each turn applies a pause change, performs a pending seek, and waits while either queue is over
// its limit. At the end of the file it signals the end once and keeps idling so that a seek can
// restart reading; otherwise it reads one packet and queues it.
void TPlayback::DemuxLoop() {
  AVPacketPtr packet(ff::av_packet_alloc());
  bool lastPaused = false, endOfFile = false, endSignalled = false, endReported = false;
  while (!AbortRequest.load()) {
    ApplyPauseState(lastPaused);
    if (SeekRequest.load()) {
      DoSeek(endOfFile, endSignalled);
      endReported = false;
    }
    if (AudioQueue.ByteSize() > MaxAudioQueueBytes || VideoQueue.ByteSize() > MaxVideoQueueBytes) {
      SleepMs(10);
      continue;
    }
    if (endOfFile || (FormatContext->pb && ff::avio_feof(FormatContext->pb))) {
      // Once per end: the decoders give out what they still hold.
      if (!endSignalled) {
        if (HasVideo()) VideoQueue.PutEndOfFile();
        if (HasAudio()) AudioQueue.PutEndOfFile();
        endSignalled = true;
      }
      SleepMs(10);
      continue;
    }
    Reading.store(true);
    const int result = ff::av_read_frame(FormatContext, packet.get());
    Reading.store(false);
    if (result < 0) {
      // Reported once per end; a seek allows the next one to be reported.
      if (!IsImageSequence && !endReported) {
        endReported = true;
        Sink.Log(TLogType::ltError, FileName + ": error or end of file", false);
      }
      if (result == AVERROR_EOF) endOfFile = true;
      // An I/O error stops reading for good. The thread then idles below until the abort, so it
      // ends only when the playback closes.
      if (FormatContext->pb && FormatContext->pb->error) break;
      SleepMs(100);
      continue;
    }
    if (packet->stream_index == AudioStreamIndex)
      AudioQueue.Put(packet.get());
    else if (packet->stream_index == VideoStreamIndex)
      VideoQueue.Put(packet.get());
    else
      ff::av_packet_unref(packet.get());
  }
  while (!AbortRequest.load()) SleepMs(100);
}

void TPlayback::ApplyPauseState(bool& lastPaused) {
  const bool paused = FPaused.load();
  if (paused == lastPaused) return;
  lastPaused = paused;
  // Local files answer ENOSYS: pausing the reading does not apply to them.
  if (paused)
    ff::av_read_pause(FormatContext);
  else
    ff::av_read_play(FormatContext);
}

void TPlayback::DoSeek(bool& endOfFile, bool& endSignalled) {
  // The seek uses the video stream's time base when there is one, otherwise audio's, otherwise
  // stream −1 with the target left in AV_TIME_BASE units. For example, 5 s (5,000,000) in a
  // 1/90000 time base is 450000.
  const int stream = HasVideo() ? VideoStreamIndex : HasAudio() ? AudioStreamIndex : -1;
  const int64_t target = FSeekTarget.load();
  const int64_t streamTarget =
      stream >= 0 ? ff::av_rescale_q(target, AV_TIME_BASE_Q, FormatContext->streams[stream]->time_base) : target;
  int result;
  if (FSeekToStart.load()) {
    // A seek to the start looks backward from 0 for the first key frame; only if that fails does
    // it seek to the target.
    result = ff::av_seek_frame(FormatContext, stream, 0, AVSEEK_FLAG_BACKWARD);
    if (result < 0) result = ff::av_seek_frame(FormatContext, stream, streamTarget, 0);
  } else {
    result = ff::av_seek_frame(FormatContext, stream, streamTarget, 0);
    // No key frame at or after the target (a seek to the end): take the
    // last one before it rather than playing on from the old place.
    if (result < 0) result = ff::av_seek_frame(FormatContext, stream, streamTarget, AVSEEK_FLAG_BACKWARD);
  }
  if (result < 0) {
    Sink.Log(TLogType::ltError, FileName + ": error while seeking", false);
  } else {
    if (HasAudio()) {
      // Old packets go, and a flush marker makes each decoder drop its buffered state before the
      // new position.
      AudioQueue.Flush();
      AudioQueue.PutFlush();
    }
    if (HasVideo()) {
      VideoQueue.Flush();
      VideoQueue.PutFlush();
    }
    // The external clock jumps to the target in seconds.
    FExternalClock.store(double(target) / AV_TIME_BASE);
    FExternalClockTime.store(ff::av_gettime());
  }
  // Cleared on failure too, so the next request is accepted. Clearing the end flags lets reading
  // resume from the new place.
  SeekRequest.store(false);
  endOfFile = false;
  endSignalled = false;
}

}  // namespace pivora
