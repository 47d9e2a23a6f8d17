// Opening an input file: the input-side options given before it are
// applied and consumed, the streams probed, one decoder context made per
// stream, and the input's picture and sound parameters become the current
// option values (so outputs created afterwards default to them).
#include "Engine/FFmpeg.h"

#include "Engine/EngineAccess.h"
#include "Engine/FFUtils.h"
#include "Engine/MediaLimits.h"
#include "Media/InputSource.h"

#include <algorithm>

namespace pivora {

namespace {

// The order, count and mask of a layout. A custom channel map is not kept
// (it becomes an unspecified order of that count, for which outputs take
// the default layout): the engine's copy then never owns memory.
AVChannelLayout PlainLayout(const AVChannelLayout& layout) {
  AVChannelLayout plain{};
  plain.nb_channels = layout.nb_channels;
  if (layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    plain.order = AV_CHANNEL_ORDER_UNSPEC;
  } else {
    plain.order = layout.order;
    plain.u.mask = layout.u.mask;
  }
  return plain;
}

// One input being added. What it builds (the open context, one decoder
// context per stream, the codec slots) goes with it unless Commit hands it
// to the engine's tables; the input-side values given for it are consumed
// however it ends, since a decoder name applies to one input only.
class TInputAttempt {
 public:
  explicit TInputAttempt(TCustomFFmpeg& engine) : Engine(engine) {}
  ~TInputAttempt() {
    TEngineOptionValues& values = Values(Engine);
    values.FVideoCodecName.clear();
    values.FAudioCodecName.clear();
    values.FSubtitleCodecName.clear();
    values.FInputFormat = nullptr;
    values.FOutputFormat = nullptr;
    values.FVideoChannel = 0;
    values.FIgnoreDisplayRotation = false;
  }
  TInputAttempt(const TInputAttempt&) = delete;
  TInputAttempt& operator=(const TInputAttempt&) = delete;

  // Registers the input as the next one, its time offset taken from the
  // position it was started at.
  void Commit(const std::string& fileName, int64_t timestamp) {
    TEngineOptionValues& values = Values(Engine);
    for (const AVCodec* c : Slots) values.FInputCodecs[values.FInputCodecCount++] = c;
    values.FInputTimeOffsets[Engine.InputFileCount()] =
        values.FCopyTimestamps ? values.FInputTsOffset : values.FInputTsOffset - timestamp;
    if (values.FVerbose >= 0) ff::av_dump_format(Entry.Context.get(), Engine.InputFileCount(), fileName.c_str(), 0);
    Entry.FileName = fileName;
    TEngineAccess::InputFiles(Engine)[Engine.InputFileCount()] = std::move(Entry);
    ++TEngineAccess::InputFileCount(Engine);
  }

  TInputFile Entry;                  // the context and the decoder contexts
  std::vector<const AVCodec*> Slots;  // one per stream, in stream order

 private:
  TCustomFFmpeg& Engine;
};

// The decoder ids the input is opened with; a forced name that is no
// decoder, or one of another kind, fails the input.
struct TForcedDecoders {
  AVCodecID Video = AV_CODEC_ID_NONE, Audio = AV_CODEC_ID_NONE, Subtitle = AV_CODEC_ID_NONE;
};

bool ChooseDecoders(TCustomFFmpeg& e, TForcedDecoders& ids) {
  TEngineOptionValues& values = Values(e);
  if (!e.FindCodecId(values.FVideoCodecName, AVMEDIA_TYPE_VIDEO, ids.Video, false) ||
      !e.FindCodecId(values.FAudioCodecName, AVMEDIA_TYPE_AUDIO, ids.Audio, false) ||
      !e.FindCodecId(values.FSubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, ids.Subtitle, false))
    return false;
  if (values.FPgmYuvCompat) ids.Video = AV_CODEC_ID_PGMYUV;
  return true;
}

// What raw and capture demuxers read about the picture and the sound;
// formats that do not read an entry leave it unused.
AVDictionaryPtr DemuxerParameters(const TCustomFFmpeg& e) {
  const TEngineOptionValues& values = Values(e);
  AVDictionary* d = nullptr;
  const int w = values.FFrameWidth + values.FPadLeft + values.FPadRight,
            h = values.FFrameHeight + values.FPadTop + values.FPadBottom;
  if (w > 0 && h > 0) ff::av_dict_set(&d, "video_size", Format("%dx%d", w, h).c_str(), 0);
  if (values.FFrameRate.num > 0 && values.FFrameRate.den > 0)
    ff::av_dict_set(&d, "framerate",
                    Format("%d/%d", values.FFrameRate.num, values.FFrameRate.den).c_str(), 0);
  if (values.FFramePixFmt >= 0) {
    if (const char* n = ff::av_get_pix_fmt_name(AVPixelFormat(values.FFramePixFmt)))
      ff::av_dict_set(&d, "pixel_format", n, 0);
  }
  if (values.FAudioSampleRate > 0)
    ff::av_dict_set(&d, "sample_rate", std::to_string(values.FAudioSampleRate).c_str(), 0);
  if (values.FAudioChannels > 0)
    ff::av_dict_set(&d, "channels", std::to_string(values.FAudioChannels).c_str(), 0);
  return AVDictionaryPtr(d);
}

// How the engine opens an input: the input-side options, the forced
// decoders, reading that ends as soon as a stop is asked for (opening
// included), only the chosen program, and a failed probe ignored when the
// engine is told to be quiet.
TInputRequest EngineInputRequest(TCustomFFmpeg& e, const TForcedDecoders& ids) {
  TEngineOptionValues& values = Values(e);
  TInputRequest request;
  request.Format = values.FInputFormat;
  request.Options = DemuxerParameters(e);
  request.Interrupt = {&TCustomFFmpeg::InterruptRequested, &e};
  request.Prepare = [&e, ids](AVFormatContext& ic) {
    e.ApplyOptions(&ic, e.OptionSet().FormatDefaults.get(), AV_OPT_FLAG_DECODING_PARAM);
    ic.video_codec_id = ids.Video;
    ic.audio_codec_id = ids.Audio;
    ic.subtitle_codec_id = ids.Subtitle;
    const TEngineOptionValues& named = e.OptionValues();  // the decoders named for the input
    if (const AVCodec* c = TCustomFFmpeg::FindDecoderByName(named.FVideoCodecName)) ic.video_codec = c;
    if (const AVCodec* c = TCustomFFmpeg::FindDecoderByName(named.FAudioCodecName)) ic.audio_codec = c;
    if (const AVCodec* c = TCustomFFmpeg::FindDecoderByName(named.FSubtitleCodecName)) ic.subtitle_codec = c;
  };
  const int program = values.FProgramId;
  request.BeforeProbe = [program](AVFormatContext& ic) {
    if (program == 0) return;
    for (unsigned i = 0; i < ic.nb_programs; ++i)
      if (ic.programs[i]->id != program) ic.programs[i]->discard = AVDISCARD_ALL;
  };
  request.ProbeRequired = values.FVerbose >= 0;
  return request;
}

// The position reading starts from: the start offset from the file's own
// start. A failed seek is not an error: the file is then read from its
// start. The offset is consumed by the seek.
int64_t SeekToStart(TCustomFFmpeg& e, AVFormatContext* ic) {
  TEngineOptionValues& values = Values(e);
  int64_t timestamp = values.FStartTime;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (values.FStartTime != 0) {
    ff::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    values.FStartTime = 0;
  }
  return timestamp;
}

// The decoder named for the stream's kind, if any.
const AVCodec* ForcedDecoder(const TCustomFFmpeg& e, AVMediaType type) {
  const TEngineOptionValues& values = Values(e);
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return TCustomFFmpeg::FindDecoderByName(values.FVideoCodecName);
    case AVMEDIA_TYPE_AUDIO:
      return TCustomFFmpeg::FindDecoderByName(values.FAudioCodecName);
    case AVMEDIA_TYPE_SUBTITLE:
      return TCustomFFmpeg::FindDecoderByName(values.FSubtitleCodecName);
    default: return nullptr;
  }
}

// The sound of the input becomes the current audio values.
void TakeAudio(TCustomFFmpeg& e, AVStream* st, AVCodecContext* dec) {
  TEngineOptionValues& values = Values(e);
  e.ApplyOptions(dec, e.OptionSet().CodecDefaults[AVMEDIA_TYPE_AUDIO].get(),
                 AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
  values.FAudioChannelLayout = PlainLayout(dec->ch_layout);
  values.FAudioChannels = dec->ch_layout.nb_channels;
  values.FAudioSampleRate = dec->sample_rate;
  values.FAudioSampleFmt = dec->sample_fmt;
  if (values.FAudioDisable) st->discard = AVDISCARD_ALL;
}

// The rate an output of the stream takes: its base rate (none when the
// stream has none), else its average rate when only that one is
// believable, else none (outputs then take the default rate). A damaged header's rate would have the frame-rate control
// drop nearly every picture or repeat each one for hours.
AVRational OutputRateOf(TCustomFFmpeg& e, unsigned index, AVRational rate, AVRational avg) {
  if (rate.num == 0 || BelievableFrameRate(rate)) return rate;
  const AVRational chosen = BelievableFrameRate(avg) ? avg : AVRational{0, 1};
  if (e.OnLog())
    e.Log(1, Format("Stream %d claims %d/%d frames per second: the header is damaged, %s", int(index), rate.num,
                    rate.den, chosen.num ? "its average rate is used" : "the default rate is used"));
  return chosen;
}

// The picture of the input becomes the current video values: size,
// display aspect, pixel format and rate.
void TakeVideo(TCustomFFmpeg& e, unsigned index, AVStream* st, AVCodecContext* dec) {
  TEngineOptionValues& values = Values(e);
  e.ApplyOptions(dec, e.OptionSet().CodecDefaults[AVMEDIA_TYPE_VIDEO].get(),
                 AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
  values.FFrameHeight = dec->height;
  values.FFrameWidth = dec->width;
  values.FFrameAspect = st->sample_aspect_ratio.num ? float(av_q2d(st->sample_aspect_ratio))
                                                       : float(av_q2d(dec->sample_aspect_ratio));
  // From the sample aspect to the display aspect.
  if (dec->width != 0 && dec->height != 0) {  // no product: damaged sizes overflow it
    values.FFrameAspect = values.FFrameAspect != 0 ? values.FFrameAspect * dec->width / dec->height
                                                         : float(dec->width) / float(dec->height);
  } else if (values.FFrameAspect == 0) {
    values.FFrameAspect = 4.0f / 3.0f;
  }
  if (dec->pix_fmt == AV_PIX_FMT_NONE) dec->pix_fmt = AVPixelFormat(0);
  values.FFramePixFmt = dec->pix_fmt;

  // The stream's base rate becomes the current rate; an average rate
  // that differs from it is worth a notice.
  const AVRational rate = st->r_frame_rate, avg = st->avg_frame_rate;
  if (avg.num && avg.den && (avg.num != rate.num || avg.den != rate.den) && values.FVerbose > 0 &&
      e.OnLog()) {
    e.Log(1, Format("Seems stream %d codec frame rate differs from container frame rate: "
                    "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                    int(index), av_q2d(avg), avg.num, avg.den, rate.den ? av_q2d(rate) : 0.0, rate.num,
                    rate.den));
  }
  values.FFrameRate = OutputRateOf(e, index, rate, avg);
  if (values.FVideoDisable)
    st->discard = AVDISCARD_ALL;
  else if (values.FVideoDiscard != 0)
    st->discard = AVDiscard(values.FVideoDiscard);
}

// How the stream's pictures are to be shown; what is odd about its matrix
// goes to the log.
TPictureTransform DisplayTransformOf(TCustomFFmpeg& e, unsigned index, const AVStream* st) {
  if (Values(e).FIgnoreDisplayRotation) return TPictureTransform::Identity();
  const TDisplayMatrixReading reading = StreamDisplayTransform(st);
  if (!reading.Note.empty()) e.Log(0, Format("Stream #%u: %s", index, reading.Note.c_str()));
  return reading.Transform;
}

// A decoder context from the stream's parameters and the stream's codec
// slot; audio and video streams also set the current values. Data,
// attachment and undetermined streams keep an empty slot so that slot n
// always belongs to input stream n. False when memory ran out.
bool AddInputStream(TCustomFFmpeg& e, TInputAttempt& input, unsigned index) {
  AVStream* st = input.Entry.Context->streams[index];
  const AVCodecParameters* par = st->codecpar;
  const AVMediaType type = par->codec_type;
  if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT) throw FFmpegException("invalid codec_type");

  const AVCodec* forced = ForcedDecoder(e, type);
  AVCodecContextPtr dec(ff::avcodec_alloc_context3(forced ? forced : ff::avcodec_find_decoder(par->codec_id)));
  if (!dec || ff::avcodec_parameters_to_context(dec.get(), par) < 0) return false;
  dec->pkt_timebase = st->time_base;
  dec->thread_count = Values(e).FThreadCount;

  TPictureTransform shown;
  if (type == AVMEDIA_TYPE_AUDIO) TakeAudio(e, st, dec.get());
  else if (type == AVMEDIA_TYPE_VIDEO) {
    TakeVideo(e, index, st, dec.get());
    shown = DisplayTransformOf(e, index, st);
  } else if (type == AVMEDIA_TYPE_SUBTITLE && Values(e).FSubtitleDisable)
    st->discard = AVDISCARD_ALL;
  input.Entry.DisplayTransforms.push_back(shown);
  input.Slots.push_back(forced);
  input.Entry.Decoders.push_back(std::move(dec));
  return true;
}

// A picture or sound stream whose clock ticks slower than a picture of the
// slowest believable rate is damaged: its time stamps would spread a few
// frames over hours. False with the reason in FLastError.
bool CheckTimeBases(TCustomFFmpeg& e, const std::string& fileName, const AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const AVRational tb = st->time_base;
    if (tb.num > 0 && tb.den > 0 && double(tb.num) / tb.den <= 1 / MinBelievableFrameRate) continue;
    TEngineAccess::LastError(e) =
        Format("%s: stream %u counts its time in steps of %d/%d s: the file's header is damaged",
               fileName.c_str(), i, tb.num, tb.den);
    return false;
  }
  return true;
}

// The expected total is the longest input's duration.
void ExtendTotalDuration(TCustomFFmpeg& e, const AVFormatContext* ic) {
  if (ic->duration == AV_NOPTS_VALUE) return;
  const int64_t d = ic->duration / 1000;
  if (int64_t(Values(e).FTotalDurationMs) < d)
    Values(e).FTotalDurationMs = int32_t(std::min<int64_t>(d, INT32_MAX));
}

}  // namespace

bool TCustomFFmpeg::AddInputFile(const std::string& fileName) {
  TInputAttempt input(*this);
  if (FInputFileCount >= MaxFiles) {
    FLastError = Format("%s: too many input files (at most %d)", fileName.c_str(), MaxFiles);
    return false;
  }
  TForcedDecoders ids;
  if (!ChooseDecoders(*this, ids)) return false;
  input.Entry.Context = OpenInput(fileName, EngineInputRequest(*this, ids), FLastError);
  AVFormatContext* ic = input.Entry.Context.get();
  if (!ic) return false;
  if (ic->nb_streams > unsigned(MaxStreams) ||
      FValues.FInputCodecCount + int(ic->nb_streams) > MaxCodecSlots) {
    FLastError = Format("%s: too many streams (at most %d per file)", fileName.c_str(), MaxStreams);
    return false;
  }
  if (!CheckTimeBases(*this, fileName, ic)) return false;
  input.Entry.StartedAtPosition = FValues.FStartTime != 0;
  const int64_t timestamp = SeekToStart(*this, ic);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (!AddInputStream(*this, input, i)) {
      FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
      return false;
    }
  }
  ExtendTotalDuration(*this, ic);
  input.Commit(fileName, timestamp);
  return true;
}

}  // namespace pivora
