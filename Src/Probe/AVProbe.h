// Media probe: opens a file without transcoding it, reports its streams and
// container information, seeks in it and decodes single video frames into
// 24-bit bitmaps (QImage::Format_BGR888).
//
// States: Closed (no context, counts -1)
//   -> Open()          -> Owning   (the probe opened the file: may seek and decode)
//   -> AttachContext() -> Attached (someone else's opened input: information only)
//   Owning/Attached -> Close() (also Open, AttachContext, destruction) -> Closed.
//
// Ownership: an owning probe closes its context. An attached probe never
// closes or reads the context; its owner must detach (AttachContext(nullptr)
// or Close) before closing the context. The decoder, scaler, buffer and
// bitmaps persist between frame requests until Close.
//
// Threads: a probe is used by one thread at a time (the main window's, or
// the thread that creates a task). Decoder opening and closing and stream
// probing hold LibraryLock().
//
// Errors: results (false) and LastError(); ReadFrame/GetFrame return a black
// bitmap on failure. A library that is not loaded makes Open and
// AttachContext throw std::runtime_error; Seek and ReadFrame throw
// std::runtime_error on an attached probe. Every failure text also goes to
// the library log (levels 0 error, 1 notice, 2 debug).
#pragma once

#include "Binding/LibPtr.h"
#include "Binding/PictureTransform.h"
#include "Media/BitmapConverter.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace pivora {

// Container information. Times in microseconds.
struct TFileStreamInfo {
  int64_t StartTime = -1;  // -1 when the container has none
  int64_t Duration = -1;   // -1 when not available
  int32_t BitRate = -1;    // bit/s
  int64_t Timestamp = -1;  // creation time, Unix seconds (0 when the file has none)
  int32_t Year = -1;       // from "date"/"year" (0 when absent)
  int32_t Track = -1;      // from "track" (0 when absent)
  std::string Title;
  std::string Author;      // "author", or "artist" as current files name it
  std::string Copyright;
  std::string Comment;
  std::string Album;
  std::string Genre;
};

class TCustomAVProbe {
 public:
  TCustomAVProbe();
  virtual ~TCustomAVProbe();
  TCustomAVProbe(const TCustomAVProbe&) = delete;
  TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

  // Throws std::runtime_error "LibAVCodec not loaded." (then avformat,
  // avutil, swscale) for the first needed library that is not loaded.
  static void CheckLibraries();

  // Opens and probes a file (UTF-8 name); FormatName forces a demuxer.
  // False with LastError set ("Unknown input format: %s", the open error
  // text, or "%s: could not find codec parameters").
  bool Open(const std::string& fileName, const std::string& formatName = "");
  // Takes an already opened input (e.g. the engine's input context from
  // avformat_open_input + avformat_find_stream_info) without owning it;
  // nullptr detaches.
  virtual void AttachContext(AVFormatContext* context);
  virtual void Close();

  void GetFileStreamInfo(TFileStreamInfo& info);
  // How a stream's pictures are to be shown, as its display matrix says
  // (see Binding/PictureTransform.h); a Valid identity for a stream without
  // one, an invalid one for an index outside the streams or a closed probe.
  TDisplayMatrixReading DisplayTransform(int streamIndex) const;
  // Positions the file near Time (microseconds from the start of the file)
  // on the stream (or the first video/audio/subtitle stream when < 0).
  bool Seek(int streamIndex, int64_t time);

  int StreamCount() const { return FStreamCount; }
  int ProgramCount() const { return FProgramCount; }
  int AudioStreamCount() const { return FAudioStreamCount; }
  int VideoStreamCount() const { return FVideoStreamCount; }
  int SubtitleStreamCount() const { return FSubtitleStreamCount; }
  int FirstAudioStream() const { return FFirstAudioStream; }
  int FirstVideoStream() const { return FFirstVideoStream; }
  int FirstSubtitleStream() const { return FFirstSubtitleStream; }
  const std::string& LastError() const { return FLastError; }
  const std::string& FormatName() const { return FFormatName; }
  AVFormatContext* FormatContext() const { return FFormatContext; }
  bool OwnsContext() const { return FOwnsContext; }

 protected:
  void ScanStreams();
  // Seeks an owned context; see Seek. With retryBackward, a failed forward
  // seek falls back to a backward one and FSeekInexact is set.
  bool InternalSeek(int streamIndex, bool retryBackward, int64_t time);
  // The format is a single still picture (the "image2" demuxer, or one of
  // the image pipe demuxers that read .png/.jpg/... files).
  bool IsStillImageFormat() const;
  // Logs text + "\n" at level and keeps text in FLastError.
  void Fail(int level, const std::string& text);
  // Called by InternalSeek before seeking (the decoder is flushed).
  virtual void BeforeSeek() {}

  AVFormatContext* FFormatContext = nullptr;
  AVInputContextPtr FOwnedContext;  // set when FOwnsContext
  bool FOwnsContext = false;
  std::string FLastError;
  std::string FFormatName;
  int FStreamCount = -1;
  int FProgramCount = -1;
  int FAudioStreamCount = -1;
  int FVideoStreamCount = -1;
  int FSubtitleStreamCount = -1;
  int FFirstAudioStream = -1;
  int FFirstVideoStream = -1;
  int FFirstSubtitleStream = -1;

  bool FSeekInexact = false;
  int64_t FLastRequestTime = -1;
  int FLastRequestStream = -1;
  bool FEndReached = false;

 private:
  void CloseContainer();
};

class TAVProbe : public TCustomAVProbe {
 public:
  TAVProbe() = default;
  ~TAVProbe() override;

  void AttachContext(AVFormatContext* context) override;
  void Close() override;

  // The next frame after the current position (ReadFrame(stream, -1)).
  QImage GetFrame(int streamIndex);
  // The frame at Time (microseconds; the first key frame at or after it,
  // or exactly from Time on when only a backward seek was possible), or
  // the next frame when Time < 0. Always the probe's bitmap: black with
  // LastError set on failure. Stream < 0 means the first video stream.
  QImage ReadFrame(int streamIndex, int64_t time);

  const QImage& FrameBitmap() const { return FFrameBitmap; }
  bool FrameReady() const { return FFrameReady; }
  // Presentation time of the last decoded frame from the stream's start,
  // microseconds; -1 when none (or the frame had no time stamp).
  int64_t FrameTime() const { return FFrameTime; }

 protected:
  void BeforeSeek() override;

  // Converts a decoded picture (any pixel format, line sizes of either
  // sign) into FFrameBitmap; false (LastError set) when the conversion
  // context cannot be made.
  bool Deliver(const AVFrame* frame);

 private:
  void ReleaseDecoding();
  QImage FailBlack(int level, const std::string& text);
  // The steps of ReadFrame. FrameStream: the video stream asked for, or -1
  // with the black bitmap and LastError set.
  int FrameStream(int streamIndex);
  QImage RepeatLastFrame();
  // Positions the file for a frame at time: a seek, unless decoding on
  // from the last inexact one reaches it.
  bool SeekForFrame(int stream, int64_t time, bool frameReady);
  // The stream's size checked, its decoder open and the bitmap of its
  // size; false with the black bitmap and LastError set.
  bool PrepareDecoding(int stream);
  // Decodes up to the first frame at or after target (any frame when
  // target < 0) and delivers it; the black bitmap at the end of the stream.
  QImage DecodeFrame(int stream, int64_t time, int64_t target);
  // Records the delivered frame as the answer to (stream, time).
  void KeepFrame(int stream, int64_t time, int64_t pts);
  bool OpenDecoder(int stream);

  AVCodecContextPtr FDecoder;
  int FDecoderStream = -1;
  TBitmapConverter FConverter;
  QImage FFrameBitmap;
  QImage FLastFrameBitmap;
  bool FLastWasImage2 = false;
  bool FFrameReady = false;
  int64_t FFrameTime = -1;
  int64_t FLastFrameTime = -1;  // FFrameTime of FLastFrameBitmap
};

}  // namespace pivora
