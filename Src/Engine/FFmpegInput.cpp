// Opening an input file: the input-side options given before it are
// applied and consumed, the streams probed, one decoder context made per
// stream, and the input's picture and sound parameters become the current
// option values (so outputs created afterwards default to them).
#include "Engine/FFmpeg.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/MediaFiles.h"
#include "Engine/FFUtils.h"
#include "Engine/InputSource.h"

#include <mutex>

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

}  // namespace

// Values consumed by an input whether it opened or not: a decoder name
// applies to one input only.
void TCustomFFmpeg::CleanUpFailedInput() {
  FVideoCodecName.clear();
  FAudioCodecName.clear();
  FSubtitleCodecName.clear();
  FInputFormat = nullptr;
  FOutputFormat = nullptr;
  FVideoChannel = 0;
}

bool TCustomFFmpeg::AddInputFile(const std::string& fileName) {
  if (FInputFileCount >= MaxFiles) {
    FLastError = Format("%s: too many input files (at most %d)", fileName.c_str(), MaxFiles);
    CleanUpFailedInput();
    return false;
  }

  // Forced decoders: a name that is no decoder, or one of another kind,
  // fails the input.
  AVCodecID videoId, audioId, subtitleId;
  if (!FindCodecId(FVideoCodecName, AVMEDIA_TYPE_VIDEO, videoId, false) ||
      !FindCodecId(FAudioCodecName, AVMEDIA_TYPE_AUDIO, audioId, false) ||
      !FindCodecId(FSubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, subtitleId, false)) {
    CleanUpFailedInput();
    return false;
  }
  if (FPgmYuvCompat) videoId = AV_CODEC_ID_PGMYUV;

  // What raw and capture demuxers read about the picture and the sound;
  // formats that do not read an entry leave it unused.
  TInputRequest request;
  {
    AVDictionary* d = nullptr;
    const int w = FFrameWidth + FPadLeft + FPadRight, h = FFrameHeight + FPadTop + FPadBottom;
    if (w > 0 && h > 0) ff::av_dict_set(&d, "video_size", Format("%dx%d", w, h).c_str(), 0);
    if (FFrameRate.num > 0 && FFrameRate.den > 0)
      ff::av_dict_set(&d, "framerate", Format("%d/%d", FFrameRate.num, FFrameRate.den).c_str(), 0);
    if (FFramePixFmt >= 0) {
      if (const char* n = ff::av_get_pix_fmt_name(AVPixelFormat(FFramePixFmt)))
        ff::av_dict_set(&d, "pixel_format", n, 0);
    }
    if (FAudioSampleRate > 0) ff::av_dict_set(&d, "sample_rate", std::to_string(FAudioSampleRate).c_str(), 0);
    if (FAudioChannels > 0) ff::av_dict_set(&d, "channels", std::to_string(FAudioChannels).c_str(), 0);
    request.Options.reset(d);
  }
  request.Format = FInputFormat;
  // Reading ends as soon as a stop is asked for, opening included.
  request.Interrupt = {&TCustomFFmpeg::InterruptRequested, this};
  request.Prepare = [&](AVFormatContext& ic) {
    ApplyOptions(&ic, FOptionSet.FormatDefaults.get(), AV_OPT_FLAG_DECODING_PARAM);
    ic.video_codec_id = videoId;
    ic.audio_codec_id = audioId;
    ic.subtitle_codec_id = subtitleId;
    if (const AVCodec* c = FindDecoderByName(FVideoCodecName)) ic.video_codec = c;
    if (const AVCodec* c = FindDecoderByName(FAudioCodecName)) ic.audio_codec = c;
    if (const AVCodec* c = FindDecoderByName(FSubtitleCodecName)) ic.subtitle_codec = c;
  };
  request.BeforeProbe = [this](AVFormatContext& ic) {
    if (FProgramId == 0) return;
    for (unsigned i = 0; i < ic.nb_programs; ++i)
      if (ic.programs[i]->id != FProgramId) ic.programs[i]->discard = AVDISCARD_ALL;
  };
  request.ProbeRequired = FVerbose >= 0;
  AVInputContextPtr ic = OpenInput(fileName, std::move(request), FLastError);
  if (!ic) {
    CleanUpFailedInput();
    return false;
  }

  if (ic->nb_streams > unsigned(MaxStreams) ||
      FInputCodecCount + int(ic->nb_streams) > MaxCodecSlots) {
    FLastError = Format("%s: too many streams (at most %d per file)", fileName.c_str(), MaxStreams);
    CleanUpFailedInput();
    return false;
  }

  // Start offset: relative to the file's own start.
  int64_t timestamp = FStartTime;
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
  if (FStartTime != 0) {
    // A failed seek is not an error: the file is then read from its start.
    ff::av_seek_frame(ic.get(), -1, timestamp, AVSEEK_FLAG_BACKWARD);
    FStartTime = 0;
  }

  // Per stream: a decoder context from the stream's parameters, the forced
  // decoder slot, and the stream's parameters as the current values. The
  // tables are committed only when every stream was accepted.
  TInputFile entry;
  std::vector<const AVCodec*> slots;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    const AVMediaType type = par->codec_type;
    if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT) {
      CleanUpFailedInput();
      throw FFmpegException("invalid codec_type");
    }

    const AVCodec* forced = type == AVMEDIA_TYPE_VIDEO      ? FindDecoderByName(FVideoCodecName)
                            : type == AVMEDIA_TYPE_AUDIO    ? FindDecoderByName(FAudioCodecName)
                            : type == AVMEDIA_TYPE_SUBTITLE ? FindDecoderByName(FSubtitleCodecName)
                                                            : nullptr;
    const AVCodec* decoder = forced ? forced : ff::avcodec_find_decoder(par->codec_id);
    AVCodecContextPtr dec(ff::avcodec_alloc_context3(decoder));
    if (!dec || ff::avcodec_parameters_to_context(dec.get(), par) < 0) {
      FLastError = OpenErrorText(fileName, AVERROR(ENOMEM));
      CleanUpFailedInput();
      return false;
    }
    dec->pkt_timebase = st->time_base;
    dec->thread_count = FThreadCount;

    switch (type) {
      case AVMEDIA_TYPE_AUDIO:
        ApplyOptions(dec.get(), FOptionSet.CodecDefaults[AVMEDIA_TYPE_AUDIO].get(),
                     AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        FAudioChannelLayout = PlainLayout(dec->ch_layout);
        FAudioChannels = dec->ch_layout.nb_channels;
        FAudioSampleRate = dec->sample_rate;
        FAudioSampleFmt = dec->sample_fmt;
        slots.push_back(forced);
        if (FAudioDisable) st->discard = AVDISCARD_ALL;
        break;
      case AVMEDIA_TYPE_VIDEO: {
        ApplyOptions(dec.get(), FOptionSet.CodecDefaults[AVMEDIA_TYPE_VIDEO].get(),
                     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
        FFrameHeight = dec->height;
        FFrameWidth = dec->width;
        FFrameAspect = st->sample_aspect_ratio.num ? float(av_q2d(st->sample_aspect_ratio))
                                                   : float(av_q2d(dec->sample_aspect_ratio));
        // From the sample aspect to the display aspect.
        if (dec->width != 0 && dec->height != 0) {  // no product: damaged sizes overflow it
          FFrameAspect = FFrameAspect != 0 ? FFrameAspect * dec->width / dec->height
                                           : float(dec->width) / float(dec->height);
        } else if (FFrameAspect == 0) {
          FFrameAspect = 4.0f / 3.0f;
        }
        if (dec->pix_fmt == AV_PIX_FMT_NONE) dec->pix_fmt = AVPixelFormat(0);
        FFramePixFmt = dec->pix_fmt;

        // The stream's average rate stands for the codec's rate of old.
        const AVRational rate = st->r_frame_rate, avg = st->avg_frame_rate;
        if (avg.num && avg.den && (avg.num != rate.num || avg.den != rate.den) && FVerbose > 0 &&
            FOnLog) {
          Log(1, Format("Seems stream %d codec frame rate differs from container frame rate: "
                        "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                        int(i), av_q2d(avg), avg.num, avg.den,
                        rate.den ? av_q2d(rate) : 0.0, rate.num, rate.den));
        }
        FFrameRate = rate;
        slots.push_back(forced);
        if (FVideoDisable) st->discard = AVDISCARD_ALL;
        else if (FVideoDiscard != 0) st->discard = AVDiscard(FVideoDiscard);
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        slots.push_back(forced);
        if (FSubtitleDisable) st->discard = AVDISCARD_ALL;
        break;
      default:
        // Data, attachment and undetermined streams keep an empty slot so
        // that slot n always belongs to input stream n.
        slots.push_back(nullptr);
        break;
    }
    entry.Decoders.push_back(std::move(dec));
  }

  if (ic->duration != AV_NOPTS_VALUE) {
    const int64_t d = ic->duration / 1000;
    if (int64_t(FTotalDurationMs) < d) FTotalDurationMs = int32_t(std::min<int64_t>(d, INT32_MAX));
  }

  for (const AVCodec* c : slots) FInputCodecs[FInputCodecCount++] = c;
  FInputTimeOffsets[FInputFileCount] = FCopyTimestamps ? FInputTsOffset : FInputTsOffset - timestamp;
  if (FVerbose >= 0) ff::av_dump_format(ic.get(), FInputFileCount, fileName.c_str(), 0);
  entry.Context = std::move(ic);
  entry.FileName = fileName;
  FInputFiles[FInputFileCount] = std::move(entry);
  ++FInputFileCount;

  CleanUpFailedInput();
  return true;
}

}  // namespace pivora
