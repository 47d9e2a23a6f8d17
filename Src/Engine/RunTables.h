// The per-run tables of a conversion: one record per input file, per input
// stream and per output stream. They are built by the transcode setup, used
// by the read loop and the video and audio paths, and freed at the end of the
// run (CleanupRun).
//
// Threads: built and freed on the run's thread. When the run is split into
// stages (Engine/StageQueue.h), the input tables belong to the decode stage
// and the output table to the output stage (the run's thread); the
// output side reads the input streams' times only through the TInputTimes
// handed over with each picture or block of samples.
#pragma once

#include "Binding/LibPtr.h"
#include "Engine/VideoFilter.h"
#include "Media/AudioPipeline.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace pivora {

struct TInputFileState {
  bool EofReached = false;
  int FirstStream = 0;  // index of the file's first stream in the stream table
  int StreamCount = 0;
};

struct TInputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;
  AVStream* Stream = nullptr;
  // The decoder context made when the input was opened (not owned here).
  AVCodecContext* Decoder = nullptr;
  bool Unmapped = true;   // no output stream takes this stream: packets dropped
  bool Decode = false;    // an output stream re-encodes from this stream
  bool DecoderOpen = false;
  bool DecoderDrained = false;
  int64_t StartTime = 0;            // wall clock at table build ("re" only), microseconds
  int64_t NextPts = AV_NOPTS_VALUE;  // predicted time of the next frame, microseconds
  int64_t Pts = 0;                  // time of the current frame, microseconds
  // Decode-order time of the last packet and the prediction of the next
  // one (microseconds): what timestamp discontinuities are measured with.
  int64_t PacketDts = 0;
  int64_t NextPacketDts = AV_NOPTS_VALUE;
  bool AtStart = true;              // audio start gap not yet filled or cut
  float Quality = 0;                // quality of the last decoded picture (lambda)
  // The stream's video filter graph (source "src" to sink "out").
  std::unique_ptr<TVideoFilterGraph> Filter;
  bool FilterFlushed = false;
};

// What the output side needs to know of an input stream when it writes a
// picture or samples from it: its state at the moment the decode side handed
// them over.
struct TInputClock {
  int64_t Pts = 0;       // TInputStreamState::Pts
  float Quality = 0;     // TInputStreamState::Quality
  int Width = 0, Height = 0;  // the decoder's announced picture
  int PixFmt = -1;
  int SampleRate = 0;
};

struct TInputTimes {
  std::vector<TInputClock> Streams;  // one per input stream, table order
  int32_t HookFrameNumber = 0;       // pictures through the frame hooks so far
};

struct TOutputStreamState {
  int FileIndex = 0;
  int StreamIndex = 0;
  int InputIndex = 0;  // source stream in the input stream table
  AVStream* Stream = nullptr;
  // The encoder context made when the stream was created (not owned here).
  AVCodecContext* Encoder = nullptr;
  bool Encode = false;  // re-encode; false: stream copy
  bool EncoderOpen = false;
  bool EncoderDrained = false;
  // What the encoder returns is received here: the encoders of a split run
  // may run on different stages.
  AVPacketPtr Received;
  int FrameCount = 0;  // packets or frames written
  int64_t PacketsWritten = 0;  // packets the muxer took
  TInputStreamState* SyncInput = nullptr;
  // Output position in the encoder time base: frames for video, samples
  // for audio.
  int64_t SyncPosition = 0;

  // Video.
  bool Rescale = false;
  AVFramePtr OutputPicture;  // scaled or padded: output size and pixel format
  SwsContextPtr ScaleContext;
  int ScaleSourceHeight = 0;
  bool Crop = false;
  int CropTop = 0, CropLeft = 0;
  bool Pad = false;
  int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  AVFramePtr CropView;  // the input picture seen through the crop
  int64_t LastFramePts = AV_NOPTS_VALUE;  // last pts sent to the encoder

  // Audio.
  bool Resample = false;  // always through the converter (drift compensation, rate change)
  TAudioPipeline Audio;  // converter and sample FIFO
  AVFramePtr AudioFrame;  // one encoder frame taken from the FIFO
  bool AudioStarted = false;
  int64_t NextAudioPts = 0;  // encoder time base

  // Encoded-packet statistics from the encoder's side data.
  float Quality = -1;  // last picture's quantiser (lambda / 118), -1 unknown
  char PictType = '?';
  uint64_t Errors[4] = {};
  int ErrorCount = 0;

  // Muxer position: end time (pts + duration) of the last packet written,
  // in the stream's time base; AV_NOPTS_VALUE before the first.
  int64_t EndTime = AV_NOPTS_VALUE;
  int64_t LastDts = AV_NOPTS_VALUE;
  // A stream copy met a packet past the recording time: it takes nothing more.
  bool PastEnd = false;

  std::FILE* PassLogFile = nullptr;
  AVCharPtr StatsIn;  // pass-2 statistics; must outlive the encoder that reads them
  AVBSFContextPtr Bsf;      // bitstream filter chain, when one was given
};

}  // namespace pivora
