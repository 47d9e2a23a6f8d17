// The records of one conversion job: the opened inputs, the created outputs
// and their streams, the entries of the stream and metadata maps, and the
// holder of the libraries' own options.
//
// Ownership: a TInputFile owns its context and decoder contexts, a
// TOutputFile its context (closed through TOutputContextDeleter), its
// temporary target, its streams' encoder contexts and its muxer options.
// The engine holds them and frees them all in ReleaseFiles.
//
// Threads: the records follow the engine that holds them: filled on the
// thread that configures the job, read by the run on its own thread, never
// both at once.
#pragma once

#include "Binding/LibPtr.h"
#include "Binding/PictureTransform.h"
#include "Media/OutputTarget.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pivora {

// Fixed table sizes: files each way, streams per file in the per-stream
// tables, codec slots and stream maps (files x streams), metadata maps.
constexpr int MaxFiles = 20;
constexpr int MaxStreams = 20;
constexpr int MaxCodecSlots = MaxFiles * MaxStreams;
constexpr int MaxStreamMaps = MaxFiles * MaxStreams;
constexpr int MaxMetadataMaps = 20;

struct TStreamMapEntry {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SyncFileIndex = 0;
  int32_t SyncStreamIndex = 0;
  bool operator==(const TStreamMapEntry&) const = default;
};

struct TMetadataMapEntry {
  int32_t OutFileIndex = 0;
  int32_t InFileIndex = 0;
  bool operator==(const TMetadataMapEntry&) const = default;
};

struct TMetadataPair {
  std::string Key;
  std::string Value;
  bool operator==(const TMetadataPair&) const = default;
};

// A time range in microseconds in which the plug-in hooks run.
struct THookRange {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const THookRange&) const = default;
};

// Bitstream filters to apply, in order, to one output stream's packets. The
// run creates one AVBSFContext per entry from the stream's parameters.
using TBsfChain = std::vector<const AVBitStreamFilter*>;

// Options handed by name to one library object (an encoder, a muxer) when
// it opens, in the order given.
using TOptionPairs = std::vector<std::pair<std::string, std::string>>;

// The generic library-option holder. Options that the libraries define
// themselves (codec, format, scaler options) are set on these default
// contexts by name, remembered in OptionNames, and copied onto the real
// contexts when they are created (ApplyOptions).
struct TOptionSet {
  std::vector<std::string> OptionNames;       // canonical names, in the order set
  std::array<AVCodecContextPtr, 5> CodecDefaults;  // video, audio, data, subtitle, attachment
  AVFormatContextPtr FormatDefaults;
  SwsContextPtr ScalerDefaults;
  std::function<void(int)> DebugCallback;     // called with 2 when a debug option was set

  bool Allocated() const { return CodecDefaults[0] != nullptr; }
};

// Closes an output context's byte stream (when the format writes a file and
// the stream is open) and frees the context.
struct TOutputContextDeleter {
  void operator()(AVFormatContext* context) const noexcept;
};
using TOutputContextPtr = std::unique_ptr<AVFormatContext, TOutputContextDeleter>;

// One opened input. Streams carry no codec state, so the engine keeps one
// decoder context per input stream, made from the stream's parameters when
// the input is opened (not yet opened as a decoder; the run opens it).
struct TInputFile {
  AVInputContextPtr Context;
  std::vector<AVCodecContextPtr> Decoders;  // index = stream index
  // How each stream's pictures are to be shown (index = stream index): its
  // display matrix read; the identity for other streams, for streams
  // without a usable matrix and for inputs opened ignoring them.
  std::vector<TPictureTransform> DisplayTransforms;
  std::string FileName;                     // as given to AddInputFile
  // Opened at a start position: what stream copies take of it begins
  // there (earlier packets that the seek brought along are left out).
  bool StartedAtPosition = false;
};

// One created output stream: the stream (owned by the file's context) and
// the encoder context the engine configured for it (for a copied stream it
// holds the kind and the aspect only). Encoder is the encoder chosen for it
// (nullptr for copies, or when none was found); EncoderOptions are handed
// to it when the run opens it, and each must be one it knows.
struct TOutputStream {
  AVStream* Stream = nullptr;
  AVCodecContextPtr Codec;
  const AVCodec* Encoder = nullptr;
  AVDictionaryPtr EncoderOptions;
  bool StreamCopy = false;
};

// One created output file. MuxerOptions holds what the muxer reads when
// the header is written (the run passes it to avformat_write_header).
struct TOutputFile {
  TOutputContextPtr Context;
  // The temporary file the context writes to (formats that write a file).
  std::unique_ptr<TOutputTarget> Target;
  std::vector<TOutputStream> Streams;  // index = stream index in Context
  std::string FileName;                // as given to AddOutputFile
  AVDictionaryPtr MuxerOptions;
};

}  // namespace pivora
