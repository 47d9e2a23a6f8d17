// Life cycle of the engine: creation, preparation, option reset, release.
#include "Engine/FFmpeg.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/MediaFiles.h"
#include "Common/Support.h"
#include "Log/FFmpegLogger.h"

#include <cstdio>

namespace pivora {

void TOutputContextDeleter::operator()(AVFormatContext* context) const noexcept {
  CloseMediaOutput(context);
}

TCustomFFmpeg::TCustomFFmpeg() {
  FOptionSet.DebugCallback = [this](int level) { SetVerbose(level); };
  ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() {
  // A run still under way uses the files; it ends before they are freed.
  StopConversion();
  ReleaseFiles();
}

void TCustomFFmpeg::Log(int level, const std::string& msg) {
  if (FOnLog) FOnLog(this, level, msg);
}

void TCustomFFmpeg::SetVerbose(int level) {
  FValues.FVerbose = level;
  SetLibraryLogLevel(level);
}

void TCustomFFmpeg::PrepareEngine() {
  const TLibraryKinds needed{TLibraryKind::lkAVCodec, TLibraryKind::lkAVFormat,
                             TLibraryKind::lkAVUtil, TLibraryKind::lkSWScale};
  if (!Loader().AllLoaded(needed)) return;
  ReleaseFiles();
  ResetOptions();
  ClearRunFlags();

  // Per-type codec defaults: the type's own option defaults, so that the
  // audio bit rate default does not overwrite the video one.
  static const int typeFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                   AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  for (int t = 0; t < 5; ++t) {
    AVCodecContextPtr c(ff::avcodec_alloc_context3(nullptr));
    if (c) {
      c->codec_type = AVMediaType(t);
      ff::av_opt_set_defaults2(c.get(), typeFlags[t], typeFlags[t]);
    }
    FOptionSet.CodecDefaults[t] = std::move(c);
  }
  FOptionSet.FormatDefaults.reset(ff::avformat_alloc_context());
  FOptionSet.ScalerDefaults.reset(ff::sws_alloc_context());
  if (FOptionSet.ScalerDefaults)
    ff::av_opt_set_int(FOptionSet.ScalerDefaults.get(), "sws_flags", FValues.FScalerFlags, 0);
}

void TCustomFFmpeg::ResetOptions() {
  FValues = TEngineOptionValues{};
  FInputFileCount = 0;
  FOutputFileCount = 0;
  // The default contexts stay allocated; only what was set through them is
  // forgotten (ApplyOptions copies remembered names only).
  FOptionSet.OptionNames.clear();
  ReleaseFrameHooks(FHookList);
}

void TCustomFFmpeg::ReleaseFiles() {
  FOptionSet.OptionNames.clear();
  for (auto& c : FOptionSet.CodecDefaults) c.reset();
  FOptionSet.FormatDefaults.reset();
  FOptionSet.ScalerDefaults.reset();

  // Every slot, not only the counted ones: a failed or reset job may leave
  // contexts behind the count.
  for (auto& file : FOutputFiles) {
    if (!file.Context) continue;
    AVFormatContext* oc = file.Context.get();
    const bool writesFile = oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE) && oc->pb;
    const std::string name = file.FileName;
    file.Streams.clear();  // encoder contexts; the streams go with the context
    file.Context.reset();  // closes the byte stream, frees streams and metadata
    file.Target.reset();   // a temporary file not committed is removed
    file.MuxerOptions.reset();
    // An output that never received a byte is not a result: remove it.
    if (writesFile && !name.empty() && FileExists(name) && FileSizeByName(name) == 0)
      std::remove(name.c_str());
    file.FileName.clear();
  }
  FOutputFileCount = 0;
  for (auto& file : FInputFiles) {
    file.Decoders.clear();
    file.Context.reset();
    file.FileName.clear();
  }
  FInputFileCount = 0;

  FValues.FIntraMatrix.reset();
  FValues.FInterMatrix.reset();
  FValues.FRcOverride.clear();
  FValues.FVideoCodecName.clear();
  FValues.FAudioCodecName.clear();
  FValues.FSubtitleCodecName.clear();
  FValues.FVStatsFileName.clear();
  FValues.FVideoStandard.clear();
  FValues.FAudioLanguage.clear();
  FValues.FSubtitleLanguage.clear();
  ReleaseFrameHooks(FHookList);
}

}  // namespace pivora
