// Transcode setup: the per-run tables, the mapping of output streams onto
// input streams, stream copy or re-encoding per output stream, the filter
// graphs, the codecs and the output headers.
#include "Engine/Transcode.h"

#include "Binding/FFmpegLoader.h"
#include "Common/Support.h"
#include "Engine/FFUtils.h"
#include "Media/Decoder.h"

#include <algorithm>
#include <cstring>

namespace pivora {

namespace {

// Gives a stream's media type as an int so it compares directly with encoder types and
// AVMEDIA_TYPE_* values; a null stream gives -1, which matches no media type, so it is never
// chosen by type.
int StreamType(const AVStream* st) { return st ? int(st->codecpar->codec_type) : -1; }

}  // namespace

// Allocates the four buffers that the whole run reuses. If the body throws, ~TRunState does not
// run, but the members already built are still destroyed under the language's rules.
TCustomFFmpeg::TRunState::TRunState(TCustomFFmpeg& engine)
    : Engine(engine),
      Packet(ff::av_packet_alloc()),
      OutPacket(ff::av_packet_alloc()),
      Frame(ff::av_frame_alloc()),
      Filtered(ff::av_frame_alloc()) {
  // A single check covers all four allocations, so the message is the same whichever one failed.
  if (!Packet || !OutPacket || !Frame || !Filtered) Fail("av_mallocz fail");
}

// Runs when FRun is reset, which CleanupRun does after a finished run and after a failed setup
// alike. Outputs may be only partly built at that point, and only streams that reached
// PreparePassLog hold a log file.
TCustomFFmpeg::TRunState::~TRunState() {
  for (auto& ost : Outputs) {
    if (ost->PassLogFile) std::fclose(ost->PassLogFile);
    ost->PassLogFile = nullptr;
  }
  if (VStatsFile) std::fclose(VStatsFile);
}

// Keeps the delete where TRunState is a complete type, so a holder of the run pointer does not
// need its definition.
void TCustomFFmpeg::TRunDeleter::operator()(TRunState* p) const noexcept { delete p; }

// Every setup check fails through this FFmpegException. Transcode's catch closes the codecs and
// drops the run before rethrowing it.
void TCustomFFmpeg::TRunState::Fail(const std::string& msg) const { throw FFmpegException(msg); }

// FileIndex was set from the loop over FOutputFileCount in BuildOutputTables, so it is always a
// valid index into FOutputFiles.
AVFormatContext* TCustomFFmpeg::TRunState::OutputContext(const TOutputStreamState& ost) const {
  return Engine.FOutputFiles[ost.FileIndex].Context.get();
}

// Uses the encoder's type when there is one, else the stream's type; with neither, it passes -1.
std::string TCustomFFmpeg::TRunState::TypeName(const TOutputStreamState& ost) const {
  return MediaTypeName(ost.Encoder ? ost.Encoder->codec_type : StreamType(ost.Stream));
}

void TCustomFFmpeg::Transcode() {
  // The new run replaces any earlier one. The setup steps below depend on their order: the input
  // tables come first because mapping indexes Files and Inputs. Encoders open before decoders
  // because PrepareEncoding is what sets ist.Decode. Headers come after the encoders because
  // OpenEncoder fills codecpar.
  FRun.reset(new TRunState(*this));
  TRunState& run = *FRun;
  try {
    run.BuildInputTables();
    run.BuildOutputTables();
    run.PrintMapping();
    run.OpenEncoders();
    run.OpenDecoders();
    run.CopyMetadataMaps();
    run.WriteHeaders();
    run.BoundOutputLength();
  } catch (...) {
    // CloseCodecs needs the Inputs and Outputs tables, which CleanupRun destroys, so it must run
    // first.
    run.CloseCodecs();
    CleanupRun();
    throw;
  }
  run.StartClock();
  // A split run does its output stage on this thread and its decode stage on another. Otherwise
  // reading and ending the inputs happen inline, one after the other.
  if (run.CanSplitStages()) {
    run.RunStages();
  } else {
    run.ReadLoop();
    run.EndInputs();
  }
  run.FinishRun();
  // Because && short-circuits, CheckOutputsPlay is not called after a stop abandoned a trailer,
  // and nothing is committed in that case.
  const bool playable = !run.TrailerAbandoned && run.CheckOutputsPlay();
  // The run is dropped before committing, so the pass-log and vstats files are already closed by
  // the destructor when the targets commit.
  CleanupRun();
  if (playable) CommitOutputs();
}

void TCustomFFmpeg::CleanupRun() { FRun.reset(); }

// Builds the text from the folder part of the file name. The target's recorded write error
// replaces error when nonzero. ENOENT gets its own wording; any other code gets the library's
// text.
std::string OutputFailureText(const TOutputFile& file, const char* step, int error) {
  if (file.Target && file.Target->WriteError()) error = file.Target->WriteError();
  std::string folder = ExtractFilePath(file.FileName);
  // A bare name such as "clip.mp4" has no folder part, so the text names "." instead.
  if (folder.empty()) folder = ".";
  const std::string reason = error == AVERROR(ENOENT) ? "the folder was moved or removed during the conversion"
                                                      : LibraryErrorText(error);
  return Format("Could not %s the output file in '%s': %s", step, folder.c_str(), reason.c_str());
}

void TCustomFFmpeg::TRunState::FailOnWriteError(const TOutputFile& file, int r) const {
  // In this case the target's error is nonzero, so OutputFailureText reports it and r is not used
  // in the text.
  if (file.Target && file.Target->WriteError()) Fail(OutputFailureText(file, "write", r));
}

// Checks each output file separately. A file passes when at least one of its streams wrote a
// packet and none of its video streams wrote zero. Example: audio with 500 packets but video with
// 0 fails with the picture message.
bool TCustomFFmpeg::TRunState::CheckOutputsPlay() const {
  for (int o = 0; o < Engine.FOutputFileCount; ++o) {
    bool any = false, videoMissing = false;
    for (const auto& ost : Outputs) {
      if (ost->FileIndex != o) continue;
      if (ost->PacketsWritten > 0)
        any = true;
      else if (StreamType(ost->Stream) == AVMEDIA_TYPE_VIDEO)
        videoMissing = true;
    }
    if (any && !videoMissing) continue;
    // A stopped run has nothing to keep either, but that is no failure.
    if (Engine.StopRequested()) return false;
    // When both conditions hold, the video message wins.
    Fail(videoMissing ? "No video frame of the input could be decoded: the output would hold no picture"
                      : "Nothing in the input could be decoded: the output would be empty");
  }
  return true;
}

void TCustomFFmpeg::CommitOutputs() {
  // Files without a target are skipped. The first failing commit throws, so any later files stay
  // uncommitted.
  for (int o = 0; o < FOutputFileCount; ++o) {
    TOutputFile& file = FOutputFiles[o];
    if (!file.Target) continue;
    const int r = file.Target->Commit();
    if (file.Context) file.Context->pb = nullptr;  // the context's I/O went with the commit
    // pb has already been cleared even on failure, before this throw.
    if (r < 0) throw FFmpegException(OutputFailureText(file, "finish", r));
  }
}

// Lays every input stream out in one flat table: stream s of file f sits at Files[f].FirstStream +
// s. Example: files with 2 and 3 streams get FirstStream 0 and 2, so stream 1 of file 1 is at
// index 3. A null context counts as zero streams.
void TCustomFFmpeg::TRunState::BuildInputTables() {
  int total = 0;
  for (int f = 0; f < Engine.FInputFileCount; ++f) {
    AVFormatContext* ic = Engine.FInputFiles[f].Context.get();
    TInputFileState file;
    file.FirstStream = total;
    file.StreamCount = ic ? int(ic->nb_streams) : 0;
    Files.push_back(file);
    for (int s = 0; s < file.StreamCount; ++s) {
      auto ist = std::make_unique<TInputStreamState>();
      ist->FileIndex = f;
      ist->StreamIndex = s;
      ist->Stream = ic->streams[s];
      const auto& decoders = Engine.FInputFiles[f].Decoders;
      // A file with fewer decoder contexts than streams leaves Decoder null, and PrepareEncoding
      // fails for any output that re-encodes that stream.
      ist->Decoder = size_t(s) < decoders.size() ? decoders[s].get() : nullptr;
      // With native-rate input, each stream's wall-clock start is stamped here, when the tables
      // are built.
      if (Engine.FValues.FNativeRateInput) ist->StartTime = ff::av_gettime_relative();
      ist->Pts = 0;
      // AV_NOPTS_VALUE marks the next timestamp as not yet known.
      ist->NextPts = AV_NOPTS_VALUE;
      ist->AtStart = true;
      Inputs.push_back(std::move(ist));
    }
    total += file.StreamCount;
  }
}

void TCustomFFmpeg::TRunState::BuildOutputTables() {
  // CheckOutputStreams ensures every output context exists and has streams. CheckStreamMaps and
  // the loop below dereference those contexts, and CheckStreamMaps also needs Files from
  // BuildInputTables.
  CheckOutputStreams();
  CheckStreamMaps();
  for (int o = 0; o < Engine.FOutputFileCount; ++o) {
    AVFormatContext* oc = Engine.FOutputFiles[o].Context.get();
    for (unsigned s = 0; s < oc->nb_streams; ++s) {
      auto ost = std::make_unique<TOutputStreamState>();
      ost->FileIndex = o;
      ost->StreamIndex = int(s);
      ost->Stream = oc->streams[s];
      const auto& streams = Engine.FOutputFiles[o].Streams;
      // Encoder is null when the file has fewer stream entries than the context has streams.
      ost->Encoder = s < streams.size() ? streams[s].Codec.get() : nullptr;
      Outputs.push_back(std::move(ost));
    }
  }
  // The flat position i is also the stream-map index. With two output files of 2 and 1 streams,
  // maps 0 and 1 go to file 0 and map 2 goes to file 1. Mapping everything before preparing
  // anything sets every InputIndex that InputOf reads below.
  for (size_t i = 0; i < Outputs.size(); ++i) MapOutputStream(int(i));
  // Copy or re-encode, in table order.
  for (size_t i = 0; i < Outputs.size(); ++i) {
    TOutputStreamState& ost = *Outputs[i];
    TInputStreamState& ist = InputOf(ost);
    AVDictionaryEntry* lang = ff::av_dict_get(ist.Stream->metadata, "language", nullptr, 0);
    // The language is copied only when the output has none, so a language set on the output is
    // kept.
    if (lang && !ff::av_dict_get(ost.Stream->metadata, "language", nullptr, 0))
      ff::av_dict_set(&ost.Stream->metadata, "language", lang->value, 0);
    // The disposition is always taken from the input, replacing whatever the output stream had.
    ost.Stream->disposition = ist.Stream->disposition;
    const bool copy = Engine.FOutputFiles[ost.FileIndex].Streams[ost.StreamIndex].StreamCopy;
    if (copy)
      PrepareStreamCopy(ost, ist);
    else
      PrepareEncoding(int(i), ost, ist);
  }
}

void TCustomFFmpeg::TRunState::CheckOutputStreams() const {
  for (int o = 0; o < Engine.FOutputFileCount; ++o) {
    AVFormatContext* oc = Engine.FOutputFiles[o].Context.get();
    // A context that exists is dumped before failing so its layout appears in the log; a null one
    // cannot be dumped.
    if (!oc || oc->nb_streams == 0) {
      if (oc) ff::av_dump_format(oc, o, oc->url, 1);
      Fail(Format("Output file #%d does not contain any stream", o));
    }
  }
}

void TCustomFFmpeg::TRunState::CheckStreamMaps() const {
  int total = 0;
  for (int o = 0; o < Engine.FOutputFileCount; ++o) total += int(Engine.FOutputFiles[o].Context->nb_streams);
  // Either there are no maps, or exactly one per output stream counted across all files; 3 output
  // streams with 2 maps fail.
  if (Engine.FValues.FStreamMapCount > 0 && Engine.FValues.FStreamMapCount != total)
    Fail("Number of stream maps must match number of output streams");
  for (int m = 0; m < Engine.FValues.FStreamMapCount; ++m) {
    const TStreamMapEntry& map = Engine.FValues.FStreamMaps[m];
    // The && order reads Files[file] only after the file index has been checked.
    auto valid = [&](int file, int stream) {
      return file >= 0 && file < Engine.FInputFileCount && stream >= 0 && stream < Files[file].StreamCount;
    };
    if (!valid(map.FileIndex, map.StreamIndex))
      Fail(Format("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
    if (!valid(map.SyncFileIndex, map.SyncStreamIndex))
      Fail(Format("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
  }
}

void TCustomFFmpeg::TRunState::MapOutputStream(int index) {
  TOutputStreamState& ost = *Outputs[index];
  const int type = ost.Encoder ? int(ost.Encoder->codec_type) : StreamType(ost.Stream);
  AVFormatContext* oc = OutputContext(ost);
  int found;
  // With maps, map entry index belongs to output index. The input's type must equal the output's
  // (audio mapped to video fails after a dump), and the sync stream comes from the map. Without
  // maps, the chosen input is its own sync stream.
  if (Engine.FValues.FStreamMapCount > 0) {
    const TStreamMapEntry& map = Engine.FValues.FStreamMaps[index];
    found = Files[map.FileIndex].FirstStream + map.StreamIndex;
    const int itype = StreamType(Inputs[found]->Stream);
    if (itype != type) {
      ff::av_dump_format(oc, ost.FileIndex, oc->url, 1);
      Fail(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", map.FileIndex, map.StreamIndex,
                  MediaTypeName(itype).c_str(), ost.FileIndex, ost.StreamIndex, MediaTypeName(type).c_str()));
    }
    ost.SyncInput = Inputs[Files[map.SyncFileIndex].FirstStream + map.SyncStreamIndex].get();
  } else {
    found = FindInputStream(type);
    if (found < 0) {
      ff::av_dump_format(oc, ost.FileIndex, oc->url, 1);
      Fail(Format("Could not find input stream matching output stream #%d.%d (%s)", ost.FileIndex,
                  ost.StreamIndex, MediaTypeName(type).c_str()));
    }
    ost.SyncInput = Inputs[found].get();
  }
  ost.InputIndex = found;
  // Clearing Unmapped lets FindInputStream prefer other streams of the same type for later
  // outputs.
  Inputs[found]->Unmapped = false;
}

int TCustomFFmpeg::TRunState::FindInputStream(int type) const {
  int found = -1;
  // With a program id, only that program's streams are searched, and already-mapped streams are
  // never reused. When nothing fits, -1 is returned and MapOutputStream fails.
  if (Engine.FValues.FProgramId) {
    for (int f = 0; f < Engine.FInputFileCount && found < 0; ++f) {
      AVFormatContext* ic = Engine.FInputFiles[f].Context.get();
      for (unsigned p = 0; p < ic->nb_programs && found < 0; ++p) {
        const AVProgram* prog = ic->programs[p];
        if (prog->id != Engine.FValues.FProgramId) continue;
        for (unsigned k = 0; k < prog->nb_stream_indexes && found < 0; ++k) {
          // Program stream indexes count within their file, so the file's FirstStream turns them
          // into flat indexes.
          const int idx = Files[f].FirstStream + int(prog->stream_index[k]);
          if (Inputs[idx]->Unmapped && StreamType(Inputs[idx]->Stream) == type) found = idx;
        }
      }
    }
    return found;
  }
  // Example: inputs video 0, audio 1 and audio 2 with three audio outputs get 1, then 2, then 2
  // again through the fallback below.
  for (size_t j = 0; j < Inputs.size() && found < 0; ++j)
    if (Inputs[j]->Unmapped && StreamType(Inputs[j]->Stream) == type) found = int(j);
  // An input stream may feed several outputs: the last of its type.
  if (found < 0)
    for (size_t j = 0; j < Inputs.size(); ++j)
      if (StreamType(Inputs[j]->Stream) == type) found = int(j);
  return found;
}

void TCustomFFmpeg::TRunState::PrepareStreamCopy(TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecParameters* ip = ist.Stream->codecpar;
  AVCodecParameters* op = ost.Stream->codecpar;
  // The aspect ratio and tag are read before the copy, because avcodec_parameters_copy overwrites
  // op.
  const AVRational sar = ost.Stream->sample_aspect_ratio;
  const uint32_t tag = ost.Encoder ? ost.Encoder->codec_tag : 0;
  if (ff::avcodec_parameters_copy(op, ip) < 0) Fail("av_mallocz fail");
  const AVOutputFormat* of = OutputContext(ost)->oformat;
  // An explicit encoder tag wins. Otherwise the input's tag is kept when the muxer has no tag
  // table, when that tag maps back to the same codec, or when the table has no tag for this codec.
  // Any other case clears it to 0.
  if (tag) {
    op->codec_tag = tag;
  } else if (!of->codec_tag || ff::av_codec_get_id(of->codec_tag, ip->codec_tag) == ip->codec_id ||
             !ff::av_codec_get_tag(of->codec_tag, ip->codec_id)) {
    op->codec_tag = ip->codec_tag;
  } else {
    op->codec_tag = 0;
  }
  ost.Stream->time_base = ist.Stream->time_base;
  switch (ip->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Copied video is never decoded, so each frame-level feature is rejected before anything
      // opens.
      if (Engine.FPictureHooks->FOnCustomHook)
        Fail("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
      if (Engine.FValues.FUsingHooks)
        Fail("-vcodec copy and -vhook are incompatible (frames are not decoded)");
      if (Engine.PostHooks() != 0) Fail("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
      // The stream's aspect was set when the stream was made; the muxer
      // wants the two to agree.
      if (sar.num > 0) {
        // Example: a stream made with 16:15 forces 16:15 onto the copied parameters, while one
        // left at 0/1 takes the input's aspect below.
        op->sample_aspect_ratio = sar;
      } else {
        ost.Stream->sample_aspect_ratio = op->sample_aspect_ratio;
      }
      break;
    case AVMEDIA_TYPE_AUDIO:
      // Any FAudioVolume other than 256 fails, since copied audio is never decoded.
      if (Engine.FValues.FAudioVolume != 256)
        Fail("-acodec copy and -vol are incompatible (frames are not decoded)");
      if ((op->block_align == 1 && op->codec_id == AV_CODEC_ID_MP3) || op->codec_id == AV_CODEC_ID_AC3)
        op->block_align = 0;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    default:
      // Only video, audio and subtitle streams can be copied; any other type fails here.
      Fail("invalid codec_type of output stream");
  }
  // ist.Decode is left alone, so an input that only feeds copies is never opened by OpenDecoders.
  ost.Encode = false;
}

void TCustomFFmpeg::TRunState::PrepareEncoding(int index, TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  AVCodecContext* dec = ist.Decoder;
  // Both contexts are needed: the encoder to produce packets and the decoder to feed it.
  if (!enc || !dec)
    Fail(Format("Unsupported codec for output stream #%d.%d (%s)", ost.FileIndex, ost.StreamIndex,
                TypeName(ost).c_str()));
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      PrepareAudioEncoding(ost, *dec);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      break;
    case AVMEDIA_TYPE_VIDEO:
      PrepareVideoEncoding(ost, ist);
      break;
    default:
      Fail("invalid codec_type");
  }
  ost.Encode = true;
  // Setting Decode here is what makes OpenDecoders open this input.
  ist.Decode = true;
  PreparePassLog(index, ost);
}

void TCustomFFmpeg::TRunState::PrepareAudioEncoding(TOutputStreamState& ost, const AVCodecContext& dec) {
  AVCodecContext* enc = ost.Encoder;
  // With no channels set, the default layout for FAudioChannels (or 2) is used. A channel count
  // with no order, such as 6 unspecified channels, becomes the default layout for that count.
  if (enc->ch_layout.nb_channels <= 0) {
    ff::av_channel_layout_uninit(&enc->ch_layout);
    ff::av_channel_layout_default(&enc->ch_layout,
                                  Engine.FValues.FAudioChannels > 0 ? Engine.FValues.FAudioChannels : 2);
  } else if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    const int n = enc->ch_layout.nb_channels;
    ff::av_channel_layout_uninit(&enc->ch_layout);
    ff::av_channel_layout_default(&enc->ch_layout, n);
  }
  // The encoder's sample rate is kept, else the decoder's is used, else 44100.
  if (enc->sample_rate <= 0) enc->sample_rate = dec.sample_rate > 0 ? dec.sample_rate : 44100;
  // sample_rate is positive by now, so 48000 gives a valid time base of 1/48000.
  if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AVRational{1, enc->sample_rate};
  // Example: decoding at 44100 for an encoder at 48000 sets Resample, and so does any
  // FAudioSyncMode above 1.
  ost.Resample = dec.sample_rate != enc->sample_rate || Engine.FValues.FAudioSyncMode > 1;
  ost.AudioFrame.reset(ff::av_frame_alloc());
  if (!ost.AudioFrame) Fail("av_fifo_init fail");
}

void TCustomFFmpeg::TRunState::PrepareVideoEncoding(TOutputStreamState& ost, TInputStreamState& ist) {
  // Geometry comes first because the filters, the scaler and the picture allocation below read
  // Crop, Pad and Rescale.
  SetPictureGeometry(ost, *ist.Decoder);
  int64_t flags = Engine.FValues.FScalerFlags;
  // A readable sws_flags in the scaler defaults replaces FScalerFlags; otherwise the flags stay as
  // they were.
  if (Engine.FOptionSet.ScalerDefaults &&
      ff::av_opt_get_int(Engine.FOptionSet.ScalerDefaults.get(), "sws_flags", 0, &flags) >= 0)
    Engine.FValues.FScalerFlags = int32_t(flags);
  // Cleared so that the failure text below shows only errors raised while configuring the filters.
  Engine.FLastError.clear();
  if (Engine.FValues.FUseVideoFilters) {
    if (ConfigureVideoFilters(ist, ost) < 0)
      Fail(Engine.FLastError.empty() ? std::string("Error opening filters!")
                                     : "Error opening filters: " + Engine.FLastError);
  } else if (ost.Rescale) {
    OpenScaler(ost, *ist.Decoder);
  }
  // The scaler path without filters and any padding both need an encoder-sized picture to write
  // into.
  if ((ost.Rescale && !Engine.FValues.FUseVideoFilters) || ost.Pad) AllocateOutputPicture(ost);
}

void TCustomFFmpeg::TRunState::SetPictureGeometry(TOutputStreamState& ost, const AVCodecContext& dec) {
  const AVCodecContext* enc = ost.Encoder;
  ost.Crop = Engine.FValues.FCropTop || Engine.FValues.FCropBottom || Engine.FValues.FCropLeft ||
             Engine.FValues.FCropRight;
  ost.Pad = Engine.FValues.FPadTop || Engine.FValues.FPadBottom || Engine.FValues.FPadLeft ||
            Engine.FValues.FPadRight;
  // Rescale is false only when the cropped and padded size equals the encoder size and the pixel
  // formats match. Example: a 640x480 decode, no pad, crop 8 left and right, and an encoder at 640
  // wide gives 624 against 640, so Rescale is true.
  ost.Rescale = !(dec.width + Engine.FValues.FPadLeft + Engine.FValues.FPadRight - Engine.FValues.FCropLeft -
                          Engine.FValues.FCropRight ==
                      enc->width &&
                  dec.height + Engine.FValues.FPadTop + Engine.FValues.FPadBottom - Engine.FValues.FCropTop -
                          Engine.FValues.FCropBottom ==
                      enc->height &&
                  dec.pix_fmt == enc->pix_fmt);
  // Only the top and left crop are kept, as offsets into the source picture.
  if (ost.Crop) {
    ost.CropTop = Engine.FValues.FCropTop;
    ost.CropLeft = Engine.FValues.FCropLeft;
  }
  if (ost.Pad) {
    ost.PadTop = Engine.FValues.FPadTop;
    ost.PadBottom = Engine.FValues.FPadBottom;
    ost.PadLeft = Engine.FValues.FPadLeft;
    ost.PadRight = Engine.FValues.FPadRight;
  }
}

void TCustomFFmpeg::TRunState::OpenScaler(TOutputStreamState& ost, const AVCodecContext& dec) {
  const AVCodecContext* enc = ost.Encoder;
  // The scaler reads the cropped source and writes the encoder size minus the padding, which
  // leaves the border for the pad step. Example: 720x576 with crop 8 at top and bottom scales from
  // 720x560.
  ost.ScaleContext.reset(
      ff::sws_getContext(dec.width - Engine.FValues.FCropLeft - Engine.FValues.FCropRight,
                         dec.height - Engine.FValues.FCropTop - Engine.FValues.FCropBottom, dec.pix_fmt,
                         enc->width - Engine.FValues.FPadLeft - Engine.FValues.FPadRight,
                         enc->height - Engine.FValues.FPadTop - Engine.FValues.FPadBottom, enc->pix_fmt,
                         Engine.FValues.FScalerFlags, nullptr, nullptr, nullptr));
  if (!ost.ScaleContext) Fail("Cannot get resampling context");
  ost.ScaleSourceHeight = dec.height - Engine.FValues.FCropTop - Engine.FValues.FCropBottom;
}

void TCustomFFmpeg::TRunState::AllocateOutputPicture(TOutputStreamState& ost) {
  const AVCodecContext* enc = ost.Encoder;
  // The picture is allocated at the full encoder size, padding included.
  AVFramePtr pic(ff::av_frame_alloc());
  if (pic) {
    pic->format = enc->pix_fmt;
    pic->width = enc->width;
    pic->height = enc->height;
  }
  // A failed frame allocation and a failed buffer allocation share one failure; only the wording
  // depends on Rescale.
  if (!pic || ff::av_frame_get_buffer(pic.get(), 0) < 0)
    Fail(ost.Rescale ? "Cannot allocate temp picture, check pix fmt" : "avpicture_alloc fail");
  ost.OutputPicture = std::move(pic);
}

void TCustomFFmpeg::TRunState::PreparePassLog(int index, TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  // Only pass-1 or pass-2 encoders have a log; when both flags are set, pass 1 wins below.
  if (!(enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2))) return;
  // Without a name given, the logs go to the user's cache folder.
  std::string base = Engine.FValues.FPassLogFile;
  if (base.empty()) {
    const std::string folder = CacheFolder();
    if (folder.empty()) Fail("No cache folder for the two-pass log: HOME is not set");
    base = folder + "ffmpeg2pass";
  }
  // Example: FPassLogFile "run" for output 2 gives "run-2.log".
  std::string name = base + "-" + std::to_string(index) + ".log";
  if (name.size() > 1023) name.resize(1023);
  if (enc->flags & AV_CODEC_FLAG_PASS1) {
    // The file stays open for the whole run and is closed by ~TRunState.
    ost.PassLogFile = std::fopen(name.c_str(), "w");
    if (!ost.PassLogFile) Fail(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    return;
  }
  std::FILE* f = std::fopen(name.c_str(), "r");
  if (!f) Fail(Format("Cannot read log file %s for pass-2 encoding", name.c_str()));
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  // A failed ftell returns -1, which is clamped to 0 so the buffer holds only the terminator.
  if (size < 0) size = 0;
  AVCharPtr buf(static_cast<char*>(ff::av_malloc(size_t(size) + 1)));
  if (!buf) {
    std::fclose(f);
    Fail("Could not allocate log buffer");
  }
  size_t got = std::fread(buf.get(), 1, size_t(size), f);
  std::fclose(f);
  // The buffer is terminated after the bytes actually read, which may be fewer than size.
  buf.get()[got] = 0;
  // The context does not free stats_in: it is released after the encoder.
  enc->stats_in = buf.get();
  ost.StatsIn = std::move(buf);
}

void TCustomFFmpeg::TRunState::PrintMapping() {
  for (int o = 0; o < Engine.FOutputFileCount; ++o) {
    AVFormatContext* oc = Engine.FOutputFiles[o].Context.get();
    // Every output format is dumped whatever the verbosity; only the mapping lines below depend on
    // FVerbose and FOnLog.
    ff::av_dump_format(oc, o, oc->url, 1);
  }
  if (Engine.FValues.FVerbose < 0 || !Engine.FOnLog) return;
  Engine.Log(1, "Stream mapping:");
  for (const auto& p : Outputs) {
    const TOutputStreamState& ost = *p;
    const TInputStreamState& ist = *Inputs[ost.InputIndex];
    const std::string type = TypeName(ost);
    Engine.Log(1, Format("  Stream #%d.%d -> #%d.%d (%s)", ist.FileIndex, ist.StreamIndex, ost.FileIndex,
                         ost.StreamIndex, type.c_str()));
    // The sync input differs from the source only when a stream map names another sync stream.
    if (ost.SyncInput != &ist)
      Engine.Log(1, Format(" [sync #%d.%d (%s)]", ost.SyncInput->FileIndex, ost.SyncInput->StreamIndex, type.c_str()));
  }
}

void TCustomFFmpeg::TRunState::OpenEncoders() {
  for (auto& ost : Outputs)
    if (ost->Encode) OpenEncoder(*ost);
  // Bitstream filters, with the parameters the streams now have.
  for (auto& ost : Outputs) OpenBitstreamFilters(*ost);
}

void TCustomFFmpeg::TRunState::OpenEncoder(TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  const AVCodec* codec = Engine.FOutputFiles[ost.FileIndex].Streams[ost.StreamIndex].Encoder;
  if (!codec) codec = ff::avcodec_find_encoder(enc->codec_id);
  if (!codec)
    Fail(Format("Unsupported codec for output stream #%d.%d (%s)", ost.FileIndex, ost.StreamIndex,
                TypeName(ost).c_str()));
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    // MPEG-4 Part 2 allows at most 16 bits for the time base (real files
    // carry rates such as 1000000/66667): use the nearest rate it takes.
    if ((codec->id == AV_CODEC_ID_MPEG4 || codec->id == AV_CODEC_ID_H263 || codec->id == AV_CODEC_ID_H263P) &&
        (enc->time_base.den > 65535 || enc->time_base.num > 65535)) {
      int num = 0, den = 0;
      ff::av_reduce(&num, &den, enc->time_base.num, enc->time_base.den, 65535);
      enc->time_base = AVRational{num, den};
    }
    // A time base of 1/25 gives a frame rate of 25/1.
    if (enc->framerate.num <= 0) enc->framerate = AVRational{enc->time_base.den, enc->time_base.num};
  }
  if (enc->thread_count <= 0) enc->thread_count = Engine.FValues.FThreadCount;
  // The encoder takes the options it knows out of its copy of the list.
  AVDictionary* options = nullptr;
  // The encoder works on a copy, so the stream's own option list stays intact.
  ff::av_dict_copy(&options, Engine.FOutputFiles[ost.FileIndex].Streams[ost.StreamIndex].EncoderOptions.get(), 0);
  int r;
  {
    // avcodec_open2 runs under the library lock, the same lock CloseCodecs holds.
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    r = ff::avcodec_open2(enc, codec, &options);
  }
  // The leftover copy is owned right away, so neither Fail below leaves it loose.
  const AVDictionaryPtr unknown(options);
  if (r < 0)
    Fail(Format("Error while opening codec for output stream #%d.%d (%s) - maybe incorrect parameters "
                "such as bit_rate, rate, width or height",
                ost.FileIndex, ost.StreamIndex, TypeName(ost).c_str()));
  // Set before the unknown-option check, so CloseCodecs still frees an encoder that opened but
  // then failed that check.
  ost.EncoderOpen = true;
  // After opening, the copy holds only the keys the encoder did not take; the first one left names
  // the failure.
  if (const AVDictionaryEntry* left = ff::av_dict_get(unknown.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX))
    Fail(Format("The encoder %s has no option '%s'", codec->name, left->key));
  if (ff::avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0) Fail("av_mallocz fail");
  ost.Stream->time_base = enc->time_base;
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) ost.Stream->avg_frame_rate = enc->framerate;
  // Each opened encoder adds its extradata size to the run's result.
  Engine.FResult.ExtraSize += enc->extradata_size;
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !ost.Audio.Open(enc->sample_fmt, enc->ch_layout, enc->sample_rate))
    Fail("av_fifo_init fail");
}

void TCustomFFmpeg::TRunState::OpenBitstreamFilters(TOutputStreamState& ost) {
  // Null entries in the chain are skipped, and the names are joined into one list, such as "a,b".
  // A chain of only nulls, or one that fails to parse, leaves the stream without a filter.
  const TBsfChain& chain = Engine.FValues.FBitstreamFilters[ost.FileIndex][ost.StreamIndex];
  if (chain.empty()) return;
  std::string names;
  for (const AVBitStreamFilter* f : chain) {
    if (!f) continue;
    if (!names.empty()) names += ',';
    names += f->name;
  }
  AVBSFContext* bsf = nullptr;
  if (names.empty() || ff::av_bsf_list_parse_str(names.c_str(), &bsf) < 0) return;
  ost.Bsf.reset(bsf);
  ff::avcodec_parameters_copy(bsf->par_in, ost.Stream->codecpar);
  bsf->time_base_in = ost.Stream->time_base;
  if (ff::av_bsf_init(bsf) < 0) {
    // The failed context is released before failing.
    ost.Bsf.reset();
    Fail(Format("%s failed for stream %d, codec %s", names.c_str(), ost.StreamIndex,
                ost.Encode && ost.Encoder->codec ? ost.Encoder->codec->name : "copy"));
  }
  // The filtered parameters go back into the stream, where WriteHeaders later hands them to the
  // muxer.
  ff::avcodec_parameters_copy(ost.Stream->codecpar, bsf->par_out);
}

void TCustomFFmpeg::TRunState::OpenDecoders() {
  for (size_t i = 0; i < Inputs.size(); ++i) {
    TInputStreamState& ist = *Inputs[i];
    if (!ist.Decode) continue;
    AVCodecContext* dec = ist.Decoder;
    const std::string type = MediaTypeName(StreamType(ist.Stream));
    // An override codec is looked up by the flat input index i; without one, the decoder is found
    // from the context's codec id.
    const AVCodec* codec =
        i < size_t(Engine.FValues.FInputCodecCount) ? Engine.FValues.FInputCodecs[i] : nullptr;
    if (!codec && dec) codec = ff::avcodec_find_decoder(dec->codec_id);
    if (!codec || !dec)
      Fail(Format("Unsupported codec (id=%d) for input stream #%d.%d (%s)",
                  int(ist.Stream->codecpar->codec_id), ist.FileIndex, ist.StreamIndex, type.c_str()));
    if (dec->thread_count <= 0) dec->thread_count = Engine.FValues.FThreadCount;
    if (OpenDecoder(dec, codec, ist.Stream->time_base) < 0)
      Fail(Format("Error while opening codec for input stream #%d.%d (%s)", ist.FileIndex, ist.StreamIndex,
                  type.c_str()));
    // Marked so that CloseCodecs frees this decoder.
    ist.DecoderOpen = true;
  }
}

void TCustomFFmpeg::TRunState::CopyMetadataMaps() {
  for (int m = 0; m < Engine.FValues.FMetadataMapCount; ++m) {
    const TMetadataMapEntry& map = Engine.FValues.FMetadataMaps[m];
    if (map.OutFileIndex < 0 || map.OutFileIndex >= Engine.FOutputFileCount)
      Fail(Format("Invalid output file index %d map_meta_data(%d,%d)", map.OutFileIndex, map.OutFileIndex,
                  map.InFileIndex));
    if (map.InFileIndex < 0 || map.InFileIndex >= Engine.FInputFileCount)
      Fail(Format("Invalid input file index %d map_meta_data(%d,%d)", map.InFileIndex, map.OutFileIndex,
                  map.InFileIndex));
    AVFormatContext* oc = Engine.FOutputFiles[map.OutFileIndex].Context.get();
    AVFormatContext* ic = Engine.FInputFiles[map.InFileIndex].Context.get();
    const AVDictionaryEntry* tag = nullptr;
    // With an empty key and AV_DICT_IGNORE_SUFFIX, every tag is visited. Same keys are
    // overwritten, so later maps win over earlier ones.
    while ((tag = ff::av_dict_get(ic->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
      ff::av_dict_set(&oc->metadata, tag->key, tag->value, 0);
  }
}

void TCustomFFmpeg::TRunState::WriteHeaders() {
  bool allRtp = Engine.FOutputFileCount > 0;
  for (int o = 0; o < Engine.FOutputFileCount; ++o) {
    TOutputFile& file = Engine.FOutputFiles[o];
    AVFormatContext* oc = file.Context.get();
    const AVDictionaryEntry* flags = ff::av_dict_get(file.MuxerOptions.get(), "movflags", nullptr, 0);
    // A faststart request sets RewritesAtEnd, which the progress report uses.
    if (flags && std::strstr(flags->value, "faststart")) RewritesAtEnd = true;
    // The options are released into the raw pointer the call needs and taken back afterwards. The
    // file then owns what the muxer left over.
    AVDictionary* opts = file.MuxerOptions.release();
    int r = ff::avformat_write_header(oc, &opts);
    file.MuxerOptions.reset(opts);
    // A target write error is reported first, with its folder; only otherwise does the general
    // header failure follow.
    if (r < 0) FailOnWriteError(file, r);
    if (r < 0) Fail(Format("Could not write header for output file #%d (incorrect codec parameters ?)", o));
    // allRtp starts false when there are no outputs, and any non-rtp muxer clears it.
    allRtp = allRtp && std::strcmp(oc->oformat->name, "rtp") == 0;
  }
  if (allRtp && Engine.FOnLog) {
    std::vector<AVFormatContext*> contexts;
    for (int o = 0; o < Engine.FOutputFileCount; ++o) contexts.push_back(Engine.FOutputFiles[o].Context.get());
    char sdp[2048] = {0};
    // The SDP text is written into a fixed 2048-byte buffer and trimmed before logging.
    ff::av_sdp_create(contexts.data(), int(contexts.size()), sdp, sizeof sdp);
    Engine.Log(1, "SDP:\r\n" + Trim(sdp));
  }
}

void TCustomFFmpeg::TRunState::CloseCodecs() {
  // An opened codec is closed by freeing its context (the engine's own
  // files would free it a moment later anyway); the run's raw pointers to
  // it are cleared with it.
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  // Only contexts that the engine's slot still holds are reset; a slot already replaced or cleared
  // is left alone, and the run's own pointer is nulled either way.
  for (auto& p : Outputs) {
    if (p->EncoderOpen) {
      auto& streams = Engine.FOutputFiles[p->FileIndex].Streams;
      if (size_t(p->StreamIndex) < streams.size() && streams[size_t(p->StreamIndex)].Codec.get() == p->Encoder)
        streams[size_t(p->StreamIndex)].Codec.reset();
      p->Encoder = nullptr;
    }
    p->EncoderOpen = false;
    p->StatsIn.reset();  // after the encoder that read it
  }
  for (auto& p : Inputs) {
    if (p->DecoderOpen) {
      auto& decoders = Engine.FInputFiles[p->FileIndex].Decoders;
      if (size_t(p->StreamIndex) < decoders.size() && decoders[size_t(p->StreamIndex)].get() == p->Decoder)
        decoders[size_t(p->StreamIndex)].reset();
      p->Decoder = nullptr;
    }
    p->DecoderOpen = false;
  }
}

}  // namespace pivora
