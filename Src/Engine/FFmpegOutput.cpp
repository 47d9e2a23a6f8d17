// Creating an output file and its streams from the current option values.
// Nothing is encoded here: the run maps input streams onto these streams
// and opens the encoders configured here.
#include "Engine/FFmpeg.h"

#include "Binding/MediaFiles.h"
#include "Engine/EngineAccess.h"
#include "Engine/FFUtils.h"
#include "Engine/VideoFilter.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace pivora {

namespace {

// The nearest rational with numerator and denominator of at most max.
AVRational NearestRational(double x, int max) {
  if (x == 0 || !std::isfinite(x)) return AVRational{0, 1};
  const int exponent = std::max(std::ilogb(std::fabs(x)) + 1, 0);
  const int64_t den = int64_t(1) << (61 - exponent);
  AVRational q{0, 1};
  ff::av_reduce(&q.num, &q.den, std::llrint(x * double(den)), den, max);
  return q;
}

// Sample aspect ratio of a picture of width x height shown at the display
// aspect; a picture without a size is taken as 4:3.
AVRational SampleAspect(float displayAspect, int width, int height) {
  const double x = width != 0 && height != 0 ? double(displayAspect) * height / width
                                       : double(displayAspect) * 3 / 4;
  return NearestRational(x, 255);
}

// Rate-control override: entries "start,end,q" separated by "/".
// Returns false on a syntax error.
bool ParseRcOverride(const std::string& text, std::vector<RcOverride>& entries) {
  const char* p = text.c_str();
  for (;;) {
    int values[3];
    for (int k = 0; k < 3; ++k) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (k < 2) {
        // The first two numbers need a digit and a separator after them.
        if (end == p || *end == '\0') return false;
        values[k] = int(v);
        p = end + 1;
      } else {
        values[k] = end == p ? 0 : int(v);
        p = end;
      }
    }
    RcOverride o{};
    o.start_frame = values[0];
    o.end_frame = values[1];
    if (values[2] > 0) {
      o.qscale = values[2];
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -values[2] / 100.0f;
    }
    entries.push_back(o);
    const char* slash = std::strchr(p, '/');
    if (!slash) return true;
    p = slash + 1;
  }
}

int TypeOptionFlags(AVMediaType type) {
  return type == AVMEDIA_TYPE_VIDEO      ? AV_OPT_FLAG_VIDEO_PARAM
         : type == AVMEDIA_TYPE_AUDIO    ? AV_OPT_FLAG_AUDIO_PARAM
         : type == AVMEDIA_TYPE_SUBTITLE ? AV_OPT_FLAG_SUBTITLE_PARAM
                                         : 0;
}

// Kinds of stream. An output gets those its muxer has a default codec for
// or a codec or copy was asked for, among the kinds the inputs have, minus
// the disabled ones.
struct TStreamKinds {
  bool Video = false, Audio = false, Subtitle = false;
};

// The kinds of stream among the inputs; a stream of no known kind raises.
TStreamKinds InputKinds(const TCustomFFmpeg& e) {
  TStreamKinds has;
  for (int i = 0; i < e.InputFileCount(); ++i) {
    const AVFormatContext* ic = e.InputFile(i).Context.get();
    if (!ic) continue;
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      const int type = ic->streams[s]->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO) has.Video = true;
      else if (type == AVMEDIA_TYPE_AUDIO) has.Audio = true;
      else if (type == AVMEDIA_TYPE_SUBTITLE) has.Subtitle = true;
      else if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT)
        throw FFmpegException("invalid codec_type of input file");
    }
  }
  return has;
}

// The kinds the output gets; raises what InputKinds raises.
TStreamKinds WantedKinds(const TCustomFFmpeg& e, const AVOutputFormat* format) {
  const TEngineOptionValues& values = Values(e);
  TStreamKinds use;
  use.Video = format->video_codec != AV_CODEC_ID_NONE || values.FVideoStreamCopy ||
              !values.FVideoCodecName.empty();
  use.Audio = format->audio_codec != AV_CODEC_ID_NONE || values.FAudioStreamCopy ||
              !values.FAudioCodecName.empty();
  use.Subtitle = format->subtitle_codec != AV_CODEC_ID_NONE || values.FSubtitleStreamCopy ||
                 !values.FSubtitleCodecName.empty();
  if (e.InputFileCount() > 0) {
    const TStreamKinds has = InputKinds(e);
    use.Video = use.Video && has.Video;
    use.Audio = use.Audio && has.Audio;
    use.Subtitle = use.Subtitle && has.Subtitle;
  }
  if (values.FAudioDisable) use.Audio = false;
  if (values.FVideoDisable) use.Video = false;
  if (values.FSubtitleDisable) use.Subtitle = false;
  return use;
}

// One output being added. Unless committed, what it made is given back when
// it ends: the file's slot (streams go with the context), the codec slots
// and bitstream filters of its streams, and its place in the count once
// registered. The format choices are consumed however it ends.
class TOutputAttempt {
 public:
  explicit TOutputAttempt(TCustomFFmpeg& engine)
      : Index(engine.OutputFileCount()), Engine(engine), CodecCount(Values(engine).FOutputCodecCount) {}
  ~TOutputAttempt() {
    if (!Committed) GiveBack();
    Values(Engine).FOutputFormat = nullptr;
    Values(Engine).FInputFormat = nullptr;
  }
  TOutputAttempt(const TOutputAttempt&) = delete;
  TOutputAttempt& operator=(const TOutputAttempt&) = delete;

  int Fail(const std::string& message) {
    TEngineAccess::LastError(Engine) = message;
    return -1;
  }
  void Register() {
    ++TEngineAccess::OutputFileCount(Engine);
    Registered = true;
  }
  int Commit() {
    Committed = true;
    return Engine.OutputFileCount();
  }

  const int Index;

 private:
  void GiveBack() {
    TEngineOptionValues& values = Values(Engine);
    if (Registered) --TEngineAccess::OutputFileCount(Engine);
    if (Index >= MaxFiles) return;
    TEngineAccess::OutputFiles(Engine)[Index] = TOutputFile{};
    for (TBsfChain& chain : values.FBitstreamFilters[Index]) chain.clear();
    for (int i = CodecCount; i < values.FOutputCodecCount; ++i)
      values.FOutputCodecs[i] = nullptr;
    values.FOutputCodecCount = CodecCount;
  }

  TCustomFFmpeg& Engine;
  const int CodecCount;
  bool Registered = false;
  bool Committed = false;
};

// The opened inputs' display turns: whether one turns its pictures, and
// whether one exchanges their width and height.
void InputTurns(const TCustomFFmpeg& e, bool& turns, bool& swaps) {
  turns = swaps = false;
  for (int i = 0; i < e.InputFileCount(); ++i)
    for (const TPictureTransform& t : e.InputFile(i).DisplayTransforms) {
      turns = turns || !t.IsIdentity();
      swaps = swaps || t.SwapsSize();
    }
}

// Crop and pad options against the filter chain and the inputs' display
// turns; empty when they agree. Filters are used from here on whenever a
// chain was given or an input is shown turned.
std::string FilterConflict(TCustomFFmpeg& e) {
  TEngineOptionValues& values = Values(e);
  bool turns = false, swaps = false;
  InputTurns(e, turns, swaps);
  const bool crops =
      values.FCropLeft + values.FCropRight + values.FCropTop + values.FCropBottom != 0;
  const bool pads = values.FPadLeft + values.FPadRight + values.FPadTop + values.FPadBottom != 0;
  if (!values.FVideoFilters.empty() && crops)
    return "Cannot enable crop options and filters at the same time.";
  if (pads && TCustomFFmpeg::HasResizingFilter(values.FVideoFilters))
    return "Cannot enable pad options and the filters which resize frame at the same time. "
           "(crop, rotate, scale, transpose, etc.)";
  // Crop and pad sizes speak of the stored picture's edges.
  if ((turns && crops) || (swaps && pads))
    return "Cannot enable crop or pad options on a clip shown turned by its display matrix; "
           "ignore the clip's rotation flag to crop or pad the stored pictures.";
  values.FUseVideoFilters = !values.FVideoFilters.empty() || turns;
  return {};
}

// The output's context in its slot, for the format chosen or guessed from
// the name; empty when it was made.
std::string CreateOutputContext(TCustomFFmpeg& e, int index, const std::string& fileName) {
  TEngineOptionValues& values = Values(e);
  if (!values.FOutputFormat)
    values.FOutputFormat = ff::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!values.FOutputFormat)
    return Format("Unable to find a suitable output format for '%s'", fileName.c_str());
  AVFormatContext* created = nullptr;
  if (ff::avformat_alloc_output_context2(&created, values.FOutputFormat, nullptr, fileName.c_str()) < 0 ||
      !created)
    return Format("%s: memory allocation error occurred", fileName.c_str());
  TOutputFile& file = TEngineAccess::OutputFiles(e)[index];
  file = TOutputFile{};
  file.Context.reset(created);
  file.FileName = fileName;
  return {};
}

// The output's streams, video then audio then subtitle; empty when each
// wanted one was made, otherwise what failed.
std::string AddOutputStreams(TCustomFFmpeg& e, int index) {
  TStreamKinds use;
  try {
    use = WantedKinds(e, e.OutputFile(index).Context->oformat);
  } catch (const std::exception& x) {
    return Format("check_audio_video_sub_inputs fail: %s", x.what());
  }
  const struct {
    bool Wanted;
    void (TCustomFFmpeg::*Add)(int);
    const char* Failure;
  } kinds[] = {
      {use.Video, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
      {use.Audio, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
      {use.Subtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"},
  };
  for (const auto& kind : kinds) {
    if (!kind.Wanted) continue;
    try {
      (e.*kind.Add)(index);
    } catch (const std::exception& x) {
      return Format(kind.Failure, x.what());
    }
  }
  return {};
}

// The recording date (muxers read it as the creation time) and the
// metadata pairs, which are consumed; applied last to first, and muxers
// translate the generic keys themselves.
void SetOutputMetadata(TCustomFFmpeg& e, AVFormatContext* oc) {
  TEngineOptionValues& values = Values(e);
  if (values.FRecordTimestamp != 0) {
    const std::time_t t = std::time_t(values.FRecordTimestamp);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    ff::av_dict_set(&oc->metadata, "creation_time", text, 0);
  }
  for (auto pair = values.FMetadata.rbegin(); pair != values.FMetadata.rend(); ++pair)
    ff::av_dict_set(&oc->metadata, pair->Key.c_str(), pair->Value.c_str(), 0);
  values.FMetadata.clear();
}

// Where the output's bytes go; empty when it is ready to be written.
std::string OpenOutputTarget(TCustomFFmpeg& e, TOutputFile& file, const std::string& fileName) {
  AVFormatContext* oc = file.Context.get();
  const int flags = oc->oformat->flags;
  if ((flags & AVFMT_NEEDNUMBER) && ff::av_filename_number_test(fileName.c_str()) == 0)
    return OpenErrorText(fileName, AVERROR(EDOM));
  if (flags & AVFMT_NOFILE) return {};
  // Opening truncates the file, so an output that names one of the job's
  // inputs would destroy the source before a single frame was read.
  for (int i = 0; i < e.InputFileCount(); ++i) {
    std::error_code ec;
    if (std::filesystem::equivalent(e.InputFile(i).FileName, fileName, ec))
      return Format("%s: output file is the same as input file", fileName.c_str());
  }
  // Always a local file, written under a temporary name beside it: a name
  // that reads like an address is a path here too, and what is under the
  // final name (an older file, a link) stays untouched until the run has
  // ended well.
  auto target = std::make_unique<TOutputTarget>();
  if (const int r = target->Open(fileName); r < 0) {
    e.Log(0, Format("%s: %s", TemporaryOutputName(fileName).c_str(), LibraryErrorText(r).c_str()));
    return Format("Could not open '%s'", fileName.c_str());
  }
  oc->pb = target->IO();
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  target->ServeReadBack(oc);
  file.Target = std::move(target);
  return {};
}

// Multiplexer timing (microseconds); the preload, the loop count and the
// options given for this output's muxer (consumed) are read when the header
// is written.
void SetMuxerOptions(TCustomFFmpeg& e, TOutputFile& file) {
  TEngineOptionValues& values = Values(e);
  AVFormatContext* oc = file.Context.get();
  oc->max_delay = int(values.FMuxMaxDelay * 1000000);
  AVDictionary* muxerOptions = nullptr;
  ff::av_dict_set(&muxerOptions, "preload", std::to_string(int64_t(values.FMuxPreload * 1000000)).c_str(),
                  0);
  if (values.FLoopOutput >= 0)
    ff::av_dict_set(&muxerOptions, "loop", std::to_string(values.FLoopOutput).c_str(), 0);
  for (const auto& [name, value] : values.FMuxerOptions)
    ff::av_dict_set(&muxerOptions, name.c_str(), value.c_str(), 0);
  values.FMuxerOptions.clear();
  file.MuxerOptions.reset(muxerOptions);
  e.ApplyOptions(oc, e.OptionSet().FormatDefaults.get(), AV_OPT_FLAG_ENCODING_PARAM);
}

}  // namespace

bool TCustomFFmpeg::HasResizingFilter(const std::string& chain) { return ChainResizesFrame(chain); }

int TCustomFFmpeg::AddOutputFile(const std::string& fileName, bool /*join*/) {
  TOutputAttempt output(*this);
  if (output.Index >= MaxFiles) return output.Fail(Format("Too many output files (at most %d)", MaxFiles));
  std::string error = FilterConflict(*this);
  if (error.empty()) error = CreateOutputContext(*this, output.Index, fileName);
  if (error.empty()) error = AddOutputStreams(*this, output.Index);
  if (!error.empty()) return output.Fail(error);
  TOutputFile& file = FOutputFiles[output.Index];
  SetOutputMetadata(*this, file.Context.get());
  output.Register();
  error = OpenOutputTarget(*this, file, fileName);
  if (!error.empty()) return output.Fail(error);
  SetMuxerOptions(*this, file);
  return output.Commit();
}

namespace {

// The output a new stream goes to; none yet is the user's mistake of adding
// a stream before any output.
AVFormatContext* TargetOutput(TCustomFFmpeg& e, int outputIndex) {
  if (outputIndex < 0 || outputIndex >= MaxFiles || !e.OutputFile(outputIndex).Context)
    throw FFmpegException("At least one output file must be specified");
  return e.OutputFile(outputIndex).Context.get();
}

struct TEncoderChoice {
  const AVCodec* Encoder = nullptr;
  AVCodecID Id = AV_CODEC_ID_NONE;
  bool Named = false;  // chosen by name: it also fills the stream's codec slot
};

// The encoder named before the stream, or (with guess) the muxer's default
// for the kind. A name that is no encoder of the kind raises the lookup's
// text. Chosen before the stream is made, so a refused name leaves the
// output without a half-made stream.
TEncoderChoice ChooseEncoder(TCustomFFmpeg& e, const AVFormatContext* oc, AVMediaType type,
                             const std::string& name, bool guess) {
  TEncoderChoice choice;
  if (!name.empty() || !guess) {
    if (!e.FindCodecId(name, type, choice.Id, true)) throw FFmpegException(e.LastError());
    choice.Encoder = TCustomFFmpeg::FindEncoderByName(name);
    choice.Named = true;
  } else {
    choice.Id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, type);
    choice.Encoder = ff::avcodec_find_encoder(choice.Id);
  }
  return choice;
}

// The wanted format when the encoder takes it (or lists nothing), otherwise
// the first one it lists.
template <typename T>
T SupportedOrFirst(T wanted, const T* list, T end) {
  if (!list || list[0] == end) return wanted;
  for (const T* p = list; *p != end; ++p)
    if (*p == wanted) return wanted;
  return list[0];
}

// A fixed quantiser: the encoder reads it from every frame the run hands it,
// and from the context's global quality.
void SetFixedQuality(AVCodecContext* c, float qscale) {
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = int(FF_QP2LAMBDA * qscale);
}

// A copy of a 64-coefficient matrix that the codec context frees with it.
uint16_t* MatrixCopy(const std::array<uint16_t, 64>& matrix) {
  auto* copy = static_cast<uint16_t*>(ff::av_malloc(sizeof(uint16_t) * 64));
  if (!copy) throw FFmpegException("Could not alloc stream");
  std::memcpy(copy, matrix.data(), sizeof(uint16_t) * 64);
  return copy;
}

void SetLanguage(AVStream* st, const std::string& language) {
  if (!language.empty()) ff::av_dict_set(&st->metadata, "language", language.c_str(), 0);
}

// The codec name (and language) given for the next stream of a kind are
// consumed by the attempt to make it, whether it succeeds or not.
struct TConsumed {
  std::string& Name;
  std::string* Language;
  ~TConsumed() {
    Name.clear();
    if (Language) Language->clear();
  }
};

}  // namespace

TOutputStream& TCustomFFmpeg::NewOutputStream(int outputIndex, AVMediaType type, TBsfChain& chain,
                                              const AVCodec* encoder) {
  AVFormatContext* oc = TargetOutput(*this, outputIndex);
  TOutputFile& file = FOutputFiles[outputIndex];
  if (oc->nb_streams >= unsigned(MaxStreams))
    throw FFmpegException(Format("Too many streams in output file (at most %d)", MaxStreams));
  if (FValues.FOutputCodecCount >= MaxCodecSlots)
    throw FFmpegException(Format("Too many output streams (at most %d)", MaxCodecSlots));

  // An encoder's context starts from the kind's defaults with the
  // encoder's own on top: external encoders read "unset" in many fields as
  // "use your own tuning", where the kind's defaults would impose fixed
  // values (a 12-picture group, no B-pictures, 200 kbit/s).
  AVCodecContextPtr codec(ff::avcodec_alloc_context3(encoder));
  AVStream* st = codec ? ff::avformat_new_stream(oc, nullptr) : nullptr;
  if (!st) throw FFmpegException("Could not alloc stream");
  st->id = int(oc->nb_streams) - 1;
  codec->codec_type = type;
  if (!encoder) {
    const int flags = TypeOptionFlags(type);
    ff::av_opt_set_defaults2(codec.get(), flags, flags);
  }

  FValues.FBitstreamFilters[outputIndex][st->index] = std::move(chain);
  chain.clear();

  file.Streams.resize(oc->nb_streams);
  TOutputStream& out = file.Streams[st->index];
  out.Stream = st;
  out.Codec = std::move(codec);
  return out;
}

namespace {

// What a copied and an encoded video stream share: threads, the tag and
// where the codec headers go.
void SetVideoHeaders(const TCustomFFmpeg& e, AVCodecContext* c, AVCodecContext* defaults,
                     const AVOutputFormat* format) {
  if (Values(e).FThreadCount > 1) c->thread_count = Values(e).FThreadCount;
  if (Values(e).FVideoCodecTag) c->codec_tag = Values(e).FVideoCodecTag;
  if ((Values(e).FVideoGlobalHeader & 1) ||
      (Values(e).FVideoGlobalHeader == 0 && (format->flags & AVFMT_GLOBALHEADER))) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (defaults) defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (Values(e).FVideoGlobalHeader & 2) {
    c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    if (defaults) defaults->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }
}

// The encoded picture: rate (encoders with fixed rates get the listed rate
// nearest to the chosen one), padded size, aspect and pixel format.
void SetVideoPicture(const TCustomFFmpeg& e, TOutputStream& out, const AVCodec* encoder) {
  const TEngineOptionValues& values = Values(e);
  AVCodecContext* c = out.Codec.get();
  AVRational rate = values.FFrameRate.num ? values.FFrameRate : AVRational{25, 1};
  if (encoder && encoder->supported_framerates && !values.FForceFps)
    rate = encoder->supported_framerates[ff::av_find_nearest_q_idx(rate, encoder->supported_framerates)];
  c->time_base = AVRational{rate.den, rate.num};
  c->framerate = rate;

  c->width = values.FFrameWidth + values.FPadRight + values.FPadLeft;
  c->height = values.FFrameHeight + values.FPadTop + values.FPadBottom;
  const AVRational sar = SampleAspect(values.FFrameAspect, c->width, c->height);
  c->sample_aspect_ratio = sar;
  out.Stream->sample_aspect_ratio = sar;
  c->pix_fmt = SupportedOrFirst(AVPixelFormat(values.FFramePixFmt), encoder ? encoder->pix_fmts : nullptr,
                                AV_PIX_FMT_NONE);
}

// Key frames, quantisers, matrices, rate-control overrides and passes.
void SetVideoRateControl(const TCustomFFmpeg& e, AVCodecContext* c, const std::vector<RcOverride>& overrides) {
  const TEngineOptionValues& values = Values(e);
  if (values.FIntraOnly) c->gop_size = 0;
  if (values.FVideoQScale != 0 || values.FSameQuality) SetFixedQuality(c, values.FVideoQScale);
  if (values.FIntraMatrix) c->intra_matrix = MatrixCopy(*values.FIntraMatrix);
  if (values.FInterMatrix) c->inter_matrix = MatrixCopy(*values.FInterMatrix);
  c->thread_count = values.FThreadCount;

  if (!overrides.empty()) {
    // The context frees the array with the library's allocator.
    auto* array = static_cast<RcOverride*>(ff::av_malloc(sizeof(RcOverride) * overrides.size()));
    if (!array) throw FFmpegException("Could not alloc stream");
    std::memcpy(array, overrides.data(), sizeof(RcOverride) * overrides.size());
    c->rc_override = array;
    c->rc_override_count = int(overrides.size());
  }
  if (c->rc_initial_buffer_occupancy == 0) c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
  c->intra_dc_precision = values.FIntraDcPrecision - 8;
  if (values.FDoPsnr) c->flags |= AV_CODEC_FLAG_PSNR;
  if (values.FPassNumber == 1)
    c->flags |= AV_CODEC_FLAG_PASS1;
  else if (values.FPassNumber == 2)
    c->flags |= AV_CODEC_FLAG_PASS2;
}

}  // namespace

namespace {

// The options given for the next video encoder, as the dictionary it is
// opened with; consumed.
AVDictionaryPtr TakeEncoderOptions(TOptionPairs& options) {
  AVDictionary* dict = nullptr;
  for (const auto& [name, value] : options) ff::av_dict_set(&dict, name.c_str(), value.c_str(), 0);
  options.clear();
  return AVDictionaryPtr(dict);
}

// The stream's side data that the muxer writes as its display matrix.
void AddDisplayMatrix(AVStream* st, const std::array<int32_t, 9>& matrix) {
  uint8_t* data = ff::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, sizeof(matrix));
  if (!data) throw FFmpegException("Could not alloc stream");
  std::memcpy(data, matrix.data(), sizeof(matrix));
}

}  // namespace

void TCustomFFmpeg::NewVideoStream(int outputIndex) {
  const TConsumed consumed{FValues.FVideoCodecName, nullptr};
  AVDictionaryPtr encoderOptions = TakeEncoderOptions(FValues.FVideoEncoderOptions);
  const AVFormatContext* target = TargetOutput(*this, outputIndex);
  TEncoderChoice enc;
  std::vector<RcOverride> overrides;
  if (!FValues.FVideoStreamCopy) {
    enc = ChooseEncoder(*this, target, AVMEDIA_TYPE_VIDEO, FValues.FVideoCodecName, true);
    if (!FValues.FRcOverride.empty() && !ParseRcOverride(FValues.FRcOverride, overrides))
      throw FFmpegException("error parsing rc_override");
  }

  TOutputStream& out = NewOutputStream(outputIndex, AVMEDIA_TYPE_VIDEO, FValues.FVideoBsfChain, enc.Encoder);
  AVStream* st = out.Stream;
  AVCodecContext* c = out.Codec.get();
  AVCodecContext* defaults = FOptionSet.CodecDefaults[AVMEDIA_TYPE_VIDEO].get();
  SetVideoHeaders(*this, c, defaults, target->oformat);
  if (FValues.FVideoStreamCopy) {
    out.StreamCopy = true;
    c->codec_type = AVMEDIA_TYPE_VIDEO;
    const AVRational sar = SampleAspect(FValues.FFrameAspect, FValues.FFrameWidth, FValues.FFrameHeight);
    st->sample_aspect_ratio = sar;
    c->sample_aspect_ratio = sar;
  } else {
    out.Encoder = enc.Encoder;
    out.EncoderOptions = std::move(encoderOptions);
    c->codec_id = enc.Id;
    ApplyOptions(c, defaults, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    SetVideoPicture(*this, out, enc.Encoder);
    SetVideoRateControl(*this, c, overrides);
    st->time_base = c->time_base;
  }
  FValues.FOutputCodecs[FValues.FOutputCodecCount++] = enc.Named ? enc.Encoder : nullptr;
  ff::avcodec_parameters_from_context(st->codecpar, c);
  if (FValues.FVideoDisplayMatrix) AddDisplayMatrix(st, *FValues.FVideoDisplayMatrix);

  FValues.FVideoDisable = false;
  FValues.FVideoStreamCopy = 0;
  FValues.FVideoDisplayMatrix.reset();
}

void TCustomFFmpeg::NewAudioStream(int outputIndex) {
  const TConsumed consumed{FValues.FAudioCodecName, &FValues.FAudioLanguage};
  const AVFormatContext* target = TargetOutput(*this, outputIndex);
  TEncoderChoice enc;
  if (!FValues.FAudioStreamCopy)
    enc = ChooseEncoder(*this, target, AVMEDIA_TYPE_AUDIO, FValues.FAudioCodecName, true);

  TOutputStream& out = NewOutputStream(outputIndex, AVMEDIA_TYPE_AUDIO, FValues.FAudioBsfChain);
  AVStream* st = out.Stream;
  AVCodecContext* c = out.Codec.get();
  AVCodecContext* defaults = FOptionSet.CodecDefaults[AVMEDIA_TYPE_AUDIO].get();

  if (FValues.FThreadCount > 1) c->thread_count = FValues.FThreadCount;
  c->codec_type = AVMEDIA_TYPE_AUDIO;
  if (FValues.FAudioCodecTag) c->codec_tag = FValues.FAudioCodecTag;
  if (target->oformat->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (defaults) defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  // The layout of the input when it has the wanted channel count, else the
  // default layout of that count. Copying releases what the context held.
  auto setLayout = [&]() {
    AVChannelLayout layout{};
    if (FValues.FAudioChannelLayout.nb_channels == FValues.FAudioChannels &&
        FValues.FAudioChannelLayout.order != AV_CHANNEL_ORDER_UNSPEC)
      layout = FValues.FAudioChannelLayout;
    else
      ff::av_channel_layout_default(&layout, FValues.FAudioChannels);
    ff::av_channel_layout_copy(&c->ch_layout, &layout);
  };

  if (FValues.FAudioStreamCopy) {
    out.StreamCopy = true;
    setLayout();
  } else {
    ApplyOptions(c, defaults, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    out.Encoder = enc.Encoder;
    c->codec_id = enc.Id;
    if (FValues.FAudioQScale > -99999) SetFixedQuality(c, FValues.FAudioQScale);
    c->thread_count = FValues.FThreadCount;
    setLayout();
    c->sample_fmt = SupportedOrFirst(AVSampleFormat(FValues.FAudioSampleFmt),
                                     enc.Encoder ? enc.Encoder->sample_fmts : nullptr, AV_SAMPLE_FMT_NONE);
  }
  FValues.FOutputCodecs[FValues.FOutputCodecCount++] = enc.Named ? enc.Encoder : nullptr;
  c->sample_rate = FValues.FAudioSampleRate;
  c->time_base = AVRational{1, FValues.FAudioSampleRate > 0 ? FValues.FAudioSampleRate : 1};
  st->time_base = c->time_base;
  SetLanguage(st, FValues.FAudioLanguage);
  ff::avcodec_parameters_from_context(st->codecpar, c);

  FValues.FAudioDisable = false;
  FValues.FAudioStreamCopy = 0;
}

void TCustomFFmpeg::NewSubtitleStream(int outputIndex) {
  const TConsumed consumed{FValues.FSubtitleCodecName, &FValues.FSubtitleLanguage};
  const AVFormatContext* target = TargetOutput(*this, outputIndex);
  // Subtitles take the named encoder only; without a name the id stays none.
  TEncoderChoice enc;
  if (!FValues.FSubtitleStreamCopy)
    enc = ChooseEncoder(*this, target, AVMEDIA_TYPE_SUBTITLE, FValues.FSubtitleCodecName, false);

  TOutputStream& out = NewOutputStream(outputIndex, AVMEDIA_TYPE_SUBTITLE, FValues.FSubtitleBsfChain);
  AVStream* st = out.Stream;
  AVCodecContext* c = out.Codec.get();
  c->codec_type = AVMEDIA_TYPE_SUBTITLE;

  if (FValues.FSubtitleStreamCopy) {
    out.StreamCopy = true;
  } else {
    ApplyOptions(c, FOptionSet.CodecDefaults[AVMEDIA_TYPE_SUBTITLE].get(),
                 AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    c->codec_id = enc.Id;
    out.Encoder = enc.Encoder;
  }
  FValues.FOutputCodecs[FValues.FOutputCodecCount++] = enc.Named ? enc.Encoder : nullptr;
  SetLanguage(st, FValues.FSubtitleLanguage);
  ff::avcodec_parameters_from_context(st->codecpar, c);

  FValues.FSubtitleDisable = false;
  FValues.FSubtitleStreamCopy = 0;
}

}  // namespace pivora
