// The video path: filter graph set-up, pre-processing (frame hooks, custom
// bitmap hook, deinterlacing), frame-rate control, crop/scale/pad, the
// encoder call and the post hooks (previews).
#include "Engine/Transcode.h"

#include "Engine/FFUtils.h"
#include "Engine/MediaLimits.h"
#include "Hooks/FrameHook.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pivora {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

uint32_t ReadLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t ReadLE64(const uint8_t* p) { return uint64_t(ReadLE32(p)) | uint64_t(ReadLE32(p + 4)) << 32; }

// The run's preview target, created at its first preview and kept unless
// the previews were switched off meanwhile. Null when none can be made.
std::shared_ptr<IPreviewTarget> NewPreviewTarget(TCustomFFmpeg::TPictureHooks& hooks) {
  std::shared_ptr<IPreviewTarget> target = hooks.FNewPreviewTarget ? hooks.FNewPreviewTarget() : nullptr;
  if (target) {
    std::lock_guard<std::mutex> lock(PreviewLock());
    if (hooks.FPostHooks & 1) hooks.FPreviewTarget = target;
  }
  return target;
}

// 8-bit planar YUV: the formats whose planes we fill and filter ourselves.
bool IsPlanarYuv8(const AVPixFmtDescriptor* d) {
  return d && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                                                   AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) &&
         d->nb_components >= 3 && d->comp[0].depth == 8;
}

// Size of plane p of a w x h picture.
void PlaneSize(const AVPixFmtDescriptor* d, int p, int w, int h, int& pw, int& ph) {
  const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
  pw = chroma ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w;
  ph = chroma ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
}

// Bytes per pixel step of plane p.
int PlaneStep(const AVPixFmtDescriptor* d, int p) {
  for (int c = 0; c < d->nb_components; ++c)
    if (d->comp[c].plane == p) return d->comp[c].step;
  return 0;
}

// The planes of the part of a padded picture that the source fills.
struct TPictureArea {
  uint8_t* Data[4] = {};
  int Linesize[4] = {};
};

TPictureArea PadInterior(AVFrame* out, const TOutputStreamState& ost) {
  const AVPixFmtDescriptor* od = ff::av_pix_fmt_desc_get(AVPixelFormat(out->format));
  TPictureArea inner;
  for (int p = 0; p < 4 && out->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(od->flags & AV_PIX_FMT_FLAG_RGB);
    const int top = chroma ? ost.PadTop >> od->log2_chroma_h : ost.PadTop;
    const int left = chroma ? ost.PadLeft >> od->log2_chroma_w : ost.PadLeft;
    inner.Data[p] = out->data[p] + ptrdiff_t(top) * out->linesize[p] + ptrdiff_t(left) * PlaneStep(od, p);
    inner.Linesize[p] = out->linesize[p];
  }
  return inner;
}

// Fills the border of an 8-bit planar YUV picture with the pad colour, row
// by row, and copies the source (when given) into the interior.
void PadPlanarYuv(AVFrame* out, const TOutputStreamState& ost, const int32_t padColor[3],
                  const AVFrame* source) {
  const AVPixFmtDescriptor* od = ff::av_pix_fmt_desc_get(AVPixelFormat(out->format));
  const int iw = out->width - ost.PadLeft - ost.PadRight;
  const int ih = out->height - ost.PadTop - ost.PadBottom;
  for (int p = 0; p < 3; ++p) {
    int pw, ph, piw, pih;
    PlaneSize(od, p, out->width, out->height, pw, ph);
    PlaneSize(od, p, iw, ih, piw, pih);
    const bool chroma = p > 0;
    const int top = chroma ? ost.PadTop >> od->log2_chroma_h : ost.PadTop;
    const int left = chroma ? ost.PadLeft >> od->log2_chroma_w : ost.PadLeft;
    const uint8_t value = uint8_t(padColor[p]);
    for (int y = 0; y < ph; ++y) {
      uint8_t* row = out->data[p] + ptrdiff_t(y) * out->linesize[p];
      if (y < top || y >= top + pih) {
        std::memset(row, value, size_t(pw));
        continue;
      }
      std::memset(row, value, size_t(left));
      if (left + piw < pw) std::memset(row + left + piw, value, size_t(pw - left - piw));
      if (source) std::memcpy(row + left, source->data[p] + ptrdiff_t(y - top) * source->linesize[p], size_t(piw));
    }
  }
}

// The pad border: the pad colour for 8-bit planar YUV, black for other
// formats; the source (when given) is copied into the interior.
void PadPicture(AVFrame* out, const TOutputStreamState& ost, const int32_t padColor[3],
                const AVFrame* source, TPictureArea inner) {
  if (IsPlanarYuv8(ff::av_pix_fmt_desc_get(AVPixelFormat(out->format)))) {
    PadPlanarYuv(out, ost, padColor, source);
    return;
  }
  ptrdiff_t ls[4];
  for (int p = 0; p < 4; ++p) ls[p] = out->linesize[p];
  ff::av_image_fill_black(out->data, ls, AVPixelFormat(out->format), AVCOL_RANGE_MPEG, out->width, out->height);
  if (source)
    ff::av_image_copy(inner.Data, inner.Linesize, const_cast<const uint8_t**>(source->data),
                      source->linesize, AVPixelFormat(out->format), out->width - ost.PadLeft - ost.PadRight,
                      out->height - ost.PadTop - ost.PadBottom);
}

// Deinterlaces in place by replacing every odd line with the mean of its
// neighbours. False for formats it does not handle.
bool DeinterlaceInPlace(AVFrame* f) {
  const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(AVPixelFormat(f->format));
  if (!IsPlanarYuv8(d)) return false;
  for (int p = 0; p < 3; ++p) {
    int w, h;
    PlaneSize(d, p, f->width, f->height, w, h);
    for (int y = 1; y + 1 < h; y += 2) {
      uint8_t* row = f->data[p] + ptrdiff_t(y) * f->linesize[p];
      const uint8_t* up = row - f->linesize[p];
      const uint8_t* down = row + f->linesize[p];
      for (int x = 0; x < w; ++x) row[x] = uint8_t((up[x] + down[x] + 1) >> 1);
    }
  }
  return true;
}

}  // namespace

int TCustomFFmpeg::TRunState::ConfigureVideoFilters(TInputStreamState& ist, TOutputStreamState& ost) {
  if (Engine.FValues.FCropTop || Engine.FValues.FCropBottom || Engine.FValues.FCropLeft ||
      Engine.FValues.FCropRight) {
    Engine.FLastError = "Cannot enable crop options and filters at the same time.";
    return -1;
  }
  AVCodecContext* dec = ist.Decoder;
  AVCodecContext* enc = ost.Encoder;
  TVideoFilterParams p;
  p.InWidth = dec->width;
  p.InHeight = dec->height;
  p.InPixFmt = dec->pix_fmt;
  p.InTimeBase = kMicroseconds;
  p.InAspect = dec->sample_aspect_ratio.num > 0 ? dec->sample_aspect_ratio : ist.Stream->sample_aspect_ratio;
  p.OutPixFmt = enc->pix_fmt;
  if (dec->width + Engine.FValues.FPadLeft + Engine.FValues.FPadRight != enc->width ||
      dec->height + Engine.FValues.FPadTop + Engine.FValues.FPadBottom != enc->height) {
    p.ScaleWidth = enc->width - Engine.FValues.FPadLeft - Engine.FValues.FPadRight;
    p.ScaleHeight = enc->height - Engine.FValues.FPadTop - Engine.FValues.FPadBottom;
  }
  p.ScalerFlags = Engine.FValues.FScalerFlags;
  p.Chain = Engine.FValues.FVideoFilters;
  const std::vector<TPictureTransform>& shown = Engine.FInputFiles[ist.FileIndex].DisplayTransforms;
  if (size_t(ist.StreamIndex) < shown.size()) p.SourceTransform = shown[size_t(ist.StreamIndex)];
  auto graph = std::make_unique<TVideoFilterGraph>();
  std::string error;
  if (graph->Configure(p, error) < 0) {
    if (!error.empty()) Engine.FLastError = error;
    return -1;
  }
  const int w = graph->OutWidth(), h = graph->OutHeight();
  const bool pads = Engine.FValues.FPadTop || Engine.FValues.FPadBottom || Engine.FValues.FPadLeft ||
                    Engine.FValues.FPadRight;
  if (pads && !(w == Engine.FValues.FFrameWidth && h == Engine.FValues.FFrameHeight)) {
    Engine.FLastError =
        "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, scale, "
        "transpose, etc.)";
    return -1;
  }
  // The encoder takes whatever size the chain produces (a quarter turn
  // exchanges width and height).
  enc->width = w + Engine.FValues.FPadLeft + Engine.FValues.FPadRight;
  enc->height = h + Engine.FValues.FPadTop + Engine.FValues.FPadBottom;
  const AVRational sar = graph->OutAspect();
  if (sar.num > 0 && sar.den > 0) {
    enc->sample_aspect_ratio = sar;
    ost.Stream->sample_aspect_ratio = sar;
  }
  ist.Filter = std::move(graph);
  return 0;
}

void TCustomFFmpeg::TRunState::PreprocessVideoFrame(TInputStreamState& ist, AVFrame* frame) {
  ++Engine.FResult.HookFrameCount;
  TPictureHooks& hooks = *Engine.FPictureHooks;
  const int64_t pts = ist.Pts;
  if (!hooks.FOnCustomHook && Engine.FValues.FUsingHooks) {
    if (Engine.FOnBeforeHook) {
      try {
        Engine.FOnBeforeHook(&Engine, pts, Engine.FHookAction);
      } catch (const std::exception& e) {
        Note(0, std::string("Error occurs OnBeforeHook: ") + e.what());
        Engine.FHookAction = haStop;
      }
      if (Engine.FHookAction == haStop) Engine.FValues.FUsingHooks = false;
    } else if (!Engine.FValues.FHookRanges.empty()) {
      Engine.FHookAction = haIgnore;
      const int count = int(Engine.FValues.FHookRanges.size());
      for (int i = Engine.FValues.FHookRangeIndex; i < count; ++i) {
        const THookRange& r = Engine.FValues.FHookRanges[i];
        if (r.Start <= pts && pts <= r.End) {
          Engine.FValues.FHookRangeIndex = i;
          Engine.FHookAction = haContinue;
          break;
        }
        if (i == count - 1 && r.End < pts) {
          Engine.FHookAction = haStop;
          Engine.FValues.FUsingHooks = false;
        }
      }
    }
  }
  const bool plugins = Engine.FValues.FUsingHooks && Engine.FHookAction == haContinue;
  if (!Engine.FValues.FDeinterlace && !hooks.FOnCustomHook && !plugins) return;
  // Hooks write into the picture: the decoder's buffer is copied first
  // when the decoder still holds it.
  if (ff::av_frame_make_writable(frame) < 0) {
    Note(0, "hook buf malloc error.");
    return;
  }
  if (Engine.FValues.FDeinterlace && !DeinterlaceInPlace(frame)) Note(0, "Deinterlacing failed.");
  if (hooks.FOnCustomHook)
    RunCustomHook(frame, pts);
  else if (plugins)
    ProcessFrameHooks(Engine.FHookList, frame, pts);
}

void TCustomFFmpeg::TRunState::RunCustomHook(AVFrame* frame, int64_t pts) {
  TPictureHooks& hooks = *Engine.FPictureHooks;
  TBitmapConverter& conv = hooks.FHookConverter;
  bool stop = !conv.FrameToBitmap(frame);
  if (stop) {
    Note(0, "Cannot initialize the toRGB conversion context");
  } else {
    bool update = true;
    try {
      hooks.FOnCustomHook(&Engine, conv.Bitmap(), Engine.FResult.HookFrameCount, pts, update, stop);
    } catch (const std::exception& e) {
      Note(0, std::string("Error occurs OnCustomHook: ") + e.what());
      update = false;
    }
    if (update && !conv.BitmapToFrame(frame->data, frame->linesize)) {
      Note(0, "Cannot initialize the fromRGB conversion context");
      stop = true;
    }
  }
  if (stop) {
    hooks.FOnCustomHook = nullptr;
    Engine.FHookAction = haStop;
    Engine.FValues.FUsingHooks = false;
  }
}

void TCustomFFmpeg::TRunState::WriteVideoFrame(TOutputStreamState& ost, AVFrame* in, int& frameSize) {
  frameSize = 0;
  AVCodecContext* enc = ost.Encoder;
  int64_t nb = 1;
  const double syncIpts = double(SeenOf(*ost.SyncInput).Pts - Engine.FValues.FStartTime) / 1000000.0;
  const double tb = av_q2d(enc->time_base);
  const int mode = Engine.FValues.FVideoSyncMode;
  // Pictures from before the start (the decoder begins at the key frame
  // before a trim start) are not part of the output.
  if (!Engine.FValues.FCopyTimestamps && syncIpts < -0.5 * tb) return;
  if (mode > 0 || (mode < 0 && tb > 0.001)) {
    const double vdelta = syncIpts / tb - double(ost.SyncPosition);
    if (vdelta < -1.1) {
      nb = 0;
    } else if (mode == 2 || (mode < 0 && (OutputContext(ost)->oformat->flags & AVFMT_VARIABLE_FPS))) {
      if (vdelta <= -0.6)
        nb = 0;
      else if (vdelta > 0.6)
        ost.SyncPosition = std::llrint(syncIpts / tb);
    } else if (vdelta > 1.1) {
      nb = std::llrint(vdelta);
      // A longer gap gets no copies: the picture goes to its own time and
      // the one before it stays on screen across the gap, so that a
      // damaged time stamp does not become hours of copies.
      if (double(nb - 1) * tb > MaxRepeatedSeconds) {
        nb = 1;
        ost.SyncPosition = std::llrint(syncIpts / tb);
      }
    }
    if (nb == 0) {
      ++Engine.FResult.FramesDropped;
      if (Engine.FValues.FVerbose > 2) Engine.Log(1, "*** drop!");
    } else if (nb > 1) {
      Engine.FResult.FramesDuplicated += int32_t(nb - 1);
      if (Engine.FValues.FVerbose > 2) Engine.Log(1, Format("*** %d dup!", int(nb - 1)));
    }
  } else {
    ost.SyncPosition = std::llrint(syncIpts / tb);
  }
  // The output ends at the recording time, whatever the other streams do.
  if (Engine.FValues.FRecordingTime != INT64_MAX && tb > 0) {
    const int64_t last = int64_t(std::ceil(double(Engine.FValues.FRecordingTime) / 1000000.0 / tb - 1e-6));
    nb = std::min<int64_t>(nb, last - ost.SyncPosition);
  }
  nb = std::min<int64_t>(nb, int64_t(Engine.FValues.FMaxFrames[0]) - ost.FrameCount);
  if (nb <= 0) return;

  AVFrame* picture = PreparePicture(ost, in);
  if (!picture) return;
  for (int64_t i = 0; i < nb && !Engine.StopRequested(); ++i) {
    EncodeVideo(ost, picture, frameSize);
    ++ost.SyncPosition;
    ++ost.FrameCount;
  }
}

AVFrame* TCustomFFmpeg::TRunState::PreparePicture(TOutputStreamState& ost, AVFrame* in) {
  // With a filter graph the graph scales (cropping is refused then); only
  // padding is left to do here.
  const bool filters = InputOf(ost).Filter != nullptr;
  AVFrame* picture = in;
  if (!filters && ost.Crop) {
    picture = CropView(ost, in);
    if (!picture) return PictureFailed("error cropping picture");
  }
  if (!filters && !FitScaler(ost, *picture)) return PictureFailed("error cropping picture");
  const bool scale = !filters && ost.Rescale;
  if (!ost.Pad && !scale) return picture;

  // Scaling and padding write into our own picture; the encoder may still
  // hold the last one.
  AVFrame* out = ost.OutputPicture.get();
  if (!out || ff::av_frame_make_writable(out) < 0)
    return PictureFailed(ost.Pad ? "error padding picture" : "error cropping picture");
  out->interlaced_frame = in->interlaced_frame;
  out->top_field_first = in->top_field_first;
  out->quality = in->quality;
  TPictureArea inner = PadInterior(out, ost);
  if (scale)
    ff::sws_scale(ost.ScaleContext.get(), picture->data, picture->linesize, 0, ost.ScaleSourceHeight, inner.Data,
                  inner.Linesize);
  // A scaled picture is in place already; otherwise the source is copied in.
  if (ost.Pad) PadPicture(out, ost, Engine.FValues.FPadColor.data(), scale ? nullptr : picture, inner);
  return out;
}

AVFrame* TCustomFFmpeg::TRunState::PictureFailed(const char* text) {
  if (Engine.FValues.FStopOnError) Fail(text);
  Engine.Log(0, text);
  return nullptr;
}

AVFrame* TCustomFFmpeg::TRunState::CropView(TOutputStreamState& ost, AVFrame* in) {
  const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(AVPixelFormat(in->format));
  if (!d || (d->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))) return nullptr;
  if (!ost.CropView) ost.CropView.reset(ff::av_frame_alloc());
  AVFrame* view = ost.CropView.get();
  if (!view) return nullptr;
  ff::av_frame_unref(view);
  if (ff::av_frame_ref(view, in) < 0) return nullptr;
  for (int p = 0; p < 4 && view->data[p]; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int top = chroma ? ost.CropTop >> d->log2_chroma_h : ost.CropTop;
    const int left = chroma ? ost.CropLeft >> d->log2_chroma_w : ost.CropLeft;
    view->data[p] += ptrdiff_t(top) * view->linesize[p] + ptrdiff_t(left) * PlaneStep(d, p);
  }
  view->width = in->width - Engine.FValues.FCropLeft - Engine.FValues.FCropRight;
  view->height = in->height - Engine.FValues.FCropTop - Engine.FValues.FCropBottom;
  return view;
}

bool TCustomFFmpeg::TRunState::FitScaler(TOutputStreamState& ost, const AVFrame& picture) {
  // A decoder may deliver another size or format than its stream
  // announced; such pictures go through the scaler as well.
  AVCodecContext* enc = ost.Encoder;
  const TInputClock& dec = SeenOf(InputOf(ost));
  const int srcW = dec.Width - Engine.FValues.FCropLeft - Engine.FValues.FCropRight,
            srcH = dec.Height - Engine.FValues.FCropTop - Engine.FValues.FCropBottom;
  const bool differs = picture.width != srcW || picture.height != srcH || picture.format != dec.PixFmt;
  if (!differs && !ost.Rescale) return true;
  if (!ost.OutputPicture) {
    AVFramePtr pic(ff::av_frame_alloc());
    if (!pic) return false;
    pic->format = enc->pix_fmt;
    pic->width = enc->width;
    pic->height = enc->height;
    if (ff::av_frame_get_buffer(pic.get(), 0) < 0) return false;
    ost.OutputPicture = std::move(pic);
  }
  SwsContext* sws = ff::sws_getCachedContext(
      ost.ScaleContext.release(), picture.width, picture.height, AVPixelFormat(picture.format),
      enc->width - ost.PadLeft - ost.PadRight, enc->height - ost.PadTop - ost.PadBottom, enc->pix_fmt,
      Engine.FValues.FScalerFlags, nullptr, nullptr, nullptr);
  ost.ScaleContext.reset(sws);
  if (!sws) return false;
  ost.Rescale = true;
  ost.ScaleSourceHeight = picture.height;
  return true;
}

void TCustomFFmpeg::TRunState::EncodeVideo(TOutputStreamState& ost, AVFrame* frame, int& frameSize) {
  AVCodecContext* enc = ost.Encoder;
  if (frame) {
    // Frame times must grow for the encoder, also when frame-rate control
    // is off and two inputs round to the same output time.
    int64_t pts = ost.SyncPosition;
    if (ost.LastFramePts != AV_NOPTS_VALUE && pts <= ost.LastFramePts) pts = ost.LastFramePts + 1;
    ost.LastFramePts = pts;
    frame->pts = pts;
    // The decoder's picture types would be forced onto the encoder.
    if (!Engine.FValues.FMeThreshold) frame->pict_type = AV_PICTURE_TYPE_NONE;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
      frame->top_field_first =
          Engine.FValues.FTopFieldFirst == -1 ? frame->top_field_first : Engine.FValues.FTopFieldFirst;
    if (enc->flags & AV_CODEC_FLAG_QSCALE)
      frame->quality =
          Engine.FValues.FSameQuality ? int(std::lrint(SeenOf(InputOf(ost)).Quality)) : enc->global_quality;
    frame->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
  int r = ff::avcodec_send_frame(enc, frame);
  if (r < 0 && r != AVERROR_EOF) Fail("Video encoding failed");
  if (frame && Engine.PostHooks() != 0)
    RunPostHooks(frame, ff::av_rescale_q(frame->pts, enc->time_base, kMicroseconds));
  ReceivePackets(ost, &frameSize);
}

void TCustomFFmpeg::TRunState::ReceivePackets(TOutputStreamState& ost, int* frameSize) {
  AVCodecContext* enc = ost.Encoder;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!ost.Received) ost.Received.reset(ff::av_packet_alloc());
  AVPacket* pkt = ost.Received.get();
  if (!pkt) Fail("av_mallocz fail");
  for (;;) {
    int r = ff::avcodec_receive_packet(enc, pkt);
    if (r == AVERROR(EAGAIN)) break;
    if (r == AVERROR_EOF) {
      if (ost.PassLogFile && enc->stats_out) std::fprintf(ost.PassLogFile, "%s", enc->stats_out);
      break;
    }
    if (r < 0) Fail(video ? "Video encoding failed" : "Audio encoding failed");
    size_t n = 0;
    const uint8_t* sd = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &n);
    if (sd && n >= 6) {
      ost.Quality = float(ReadLE32(sd)) / FF_QP2LAMBDA;
      ost.PictType = ff::av_get_picture_type_char(AVPictureType(sd[4]));
      ost.ErrorCount = std::min<int>(sd[5], 4);
      for (int i = 0; i < ost.ErrorCount && 8 + 8 * size_t(i + 1) <= n; ++i) ost.Errors[i] = ReadLE64(sd + 8 + 8 * i);
    }
    if (ost.PassLogFile && enc->stats_out) std::fprintf(ost.PassLogFile, "%s", enc->stats_out);
    if (frameSize) *frameSize = pkt->size;
    // A picture lasts one tick of the encoder's time base.
    if (video && pkt->duration <= 0) pkt->duration = 1;
    PassOnPacket(ost, pkt);
  }
}

void TCustomFFmpeg::TRunState::PassOnPacket(TOutputStreamState& ost, AVPacket* pkt) {
  if (!OnSoundStage()) {
    WriteEncodedPacket(ost, pkt);
    return;
  }
  TSoundPacket kept;
  for (size_t i = 0; i < Outputs.size(); ++i)
    if (Outputs[i].get() == &ost) kept.Output = int(i);
  kept.Packet.reset(ff::av_packet_alloc());
  if (!kept.Packet) Fail("av_mallocz fail");
  ff::av_packet_move_ref(kept.Packet.get(), pkt);
  SoundSlot->Packets.push_back(std::move(kept));
}

void TCustomFFmpeg::TRunState::WriteEncodedPacket(TOutputStreamState& ost, AVPacket* pkt) {
  if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    Engine.FResult.VideoSize += pkt->size;
  } else {
    Engine.FResult.AudioSize += pkt->size;
    ++ost.FrameCount;  // audio counts packets ("aframes")
  }
  WritePacket(ost, pkt, ost.Encoder->time_base);
}

void TCustomFFmpeg::TRunState::RunPostHooks(const AVFrame* picture, int64_t pts) {
  TPictureHooks& h = *Engine.FPictureHooks;
  int flags;
  std::shared_ptr<IPreviewTarget> target;
  {
    std::lock_guard<std::mutex> lock(PreviewLock());
    flags = h.FPostHooks;
    target = h.FPreviewTarget;
  }
  // A preview the user has closed ends this task's previews at the next
  // picture, not only at the next preview time.
  if ((flags & 1) && target && target->Closed()) {
    Engine.SetPostHooks(Engine.PostHooks() & ~1);
    flags &= ~1;
  }
  const int64_t now = ff::av_gettime_relative();
  if (now - h.FLastPreviewTime <= Engine.FPreviewInterval) return;
  // The callback and the target may hand the picture to another thread
  // (the converter's go to the main thread) and wait, so they run outside
  // the lock that the thread switching the previews takes.
  int cleared = 0;
  if ((flags & 2) && h.FOnPreviewBitmap) {
    if (h.FPreviewConverter.FrameToBitmap(picture))
      h.FOnPreviewBitmap(&Engine, h.FPreviewConverter.Bitmap(), Seen.HookFrameNumber, pts);
    else {
      Engine.Log(0, "Cannot initialize the toRGB conversion context");
      cleared = 2;
    }
    h.FLastPreviewTime = now;
  } else if (flags & 1) {
    if (h.FPreviewConverter.FrameToBitmap(picture)) {
      if (!target) target = NewPreviewTarget(h);
      if (!target || !target->Show(h.FPreviewConverter.Bitmap(), Seen.HookFrameNumber, pts)) cleared = 1;
    } else {
      Engine.Log(0, "Cannot initialize the toRGB conversion context");
      cleared = 1;
    }
    h.FLastPreviewTime = now;
  }
  if (cleared) Engine.SetPostHooks(Engine.PostHooks() & ~cleared);
}

}  // namespace pivora
