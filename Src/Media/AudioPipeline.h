// The audio of one re-encoded output stream between the decoder and the
// encoder: an optional converter (sample rate, channel layout and sample
// format in one resampler context) and a FIFO of encoder-format samples from
// which whole encoder frames are taken.
//
// Threads: one pipeline belongs to one output stream of one run and is used
// only by the run's thread (the output stage of a split run).
#pragma once

#include "Binding/LibPtr.h"

#include <vector>

namespace pivora {

// The lowest input sample rate the engine resamples. Real recordings start
// at a few kHz; a header that claims less is damaged, and taking it at its
// word would stretch every input sample into thousands of output samples.
constexpr int MinAudioSampleRate = 1000;
// The highest: studio recorders stop at 768 kHz, and a header that claims
// more is damaged as well.
constexpr int MaxAudioSampleRate = 768000;
// The most encoder-form samples (per channel) one step of the audio path
// puts into the FIFO before the encoder takes them out again: what keeps
// memory bounded whatever the ratio of the rates.
constexpr int MaxAudioChunk = 65536;

// Multiplies every sample of an audio frame by volume / 256 (256 leaves the
// data untouched); integer formats are clamped to their range. The frame
// must be writable.
void ApplyVolume(AVFrame* frame, int volume);

// Plane pointers of a frame advanced by skip samples (per channel): one per
// channel for a planar format (any count), one for a packed format.
std::vector<uint8_t*> OffsetSamples(const AVFrame* frame, int skip);

class TAudioPipeline {
 public:
  TAudioPipeline() = default;
  ~TAudioPipeline();
  TAudioPipeline(const TAudioPipeline&) = delete;
  TAudioPipeline& operator=(const TAudioPipeline&) = delete;

  // Sets the encoder side and allocates the FIFO. False when out of memory.
  bool Open(AVSampleFormat format, const AVChannelLayout& layout, int rate);
  bool IsOpen() const { return FFifo != nullptr; }

  // True when samples in this form must pass a converter to reach the
  // encoder's form.
  bool Differs(AVSampleFormat format, const AVChannelLayout& layout, int rate) const;
  bool HasConverter() const { return FSwr != nullptr; }
  // Readies the pipeline for samples in this form, which may differ from
  // the last frame's (a stream may change its layout, format or rate in
  // the middle): through a converter made for exactly this form when it
  // differs from the encoder's (always with forceConverter, which drift
  // compensation needs), straight into the FIFO otherwise. A converter made
  // for another form hands over what it holds first. AVERROR when no
  // converter can be made (a layout the resampler does not take).
  int Prepare(AVSampleFormat format, const AVChannelLayout& layout, int rate, bool forceConverter);
  // (Re)creates the converter from the given input form. AVERROR on failure.
  int CreateConverter(AVSampleFormat format, const AVChannelLayout& layout, int rate);
  // Stretches or squeezes the next `distance` output samples by delta.
  int SetCompensation(int delta, int distance);

  // Appends nbSamples input samples (one pointer per plane of the form
  // last prepared), converted when there is a converter. Returns the
  // samples added to the FIFO or an AVERROR.
  int Write(uint8_t* const* data, int nbSamples);
  // Appends nbSamples of silence in the encoder's form.
  int WriteSilence(int nbSamples);
  // Moves what the converter still holds into the FIFO.
  int Drain();

  int Size() const;  // samples per channel waiting in the FIFO
  // Takes n samples from the FIFO into frame (buffer allocated or made
  // writable here, format, layout, rate and nb_samples set). 0 or AVERROR.
  int Read(AVFrame* frame, int n);

  void Close();

 private:
  int Grow(int samples);
  void DropConverter();

  // The input form the converter was made for.
  AVSampleFormat FInFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout FInLayout{};
  int FInRate = 0;

  AVSampleFormat FFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout FLayout{};
  int FRate = 0;
  SwrContextPtr FSwr;
  AVAudioFifoPtr FFifo;
  // Converter output; grows, never shrinks within a run. The plane
  // pointers point into one block, which FSamples owns.
  std::vector<uint8_t*> FBuffer;
  AVMemPtr FSamples;
  int FBufferSamples = 0;
};

}  // namespace pivora
