// The option vocabulary: dispatch of the engine's own option names, and the
// generic path that hands every other name to the libraries' option system.
#include "Engine/FFmpeg.h"

#include "Engine/FFUtils.h"

#include <cstring>

namespace pivora {

namespace {

using THandler = void (*)(TCustomFFmpeg& e, const std::string& name, const std::string& value);

// One vocabulary entry: an exact option name and the handler it dispatches to. The handler
// receives the engine, the name as given and the raw value text. Passing the name lets one handler
// serve several names, as "b", "vb" and "ab" share SetBitRate, and "t", "ss", "itsoffset" and
// "timestamp" share ParseTimeOption.
struct TOptionEntry {
  const char* Name;
  THandler Handler;
};

}  // namespace

// The table's handlers reach the engine's private helpers and its option
// values through this bridge, the engine's friend: the table is built
// inside it.
struct TOptionBridge {
  // The whole vocabulary in dispatch order. Names are compared exactly
  // (case-sensitive); the first equal name wins.
  static const TOptionEntry* Table(int& count);
  // For names that are accepted but change nothing. A note is written only when a log callback is
  // set (see LogIgnored).
  static void Ignore(TCustomFFmpeg& e, const std::string& n, const std::string&) { e.LogIgnored(n); }
  // For names that are recognised but not supported, such as "threads". Setting one throws, so
  // such a name never falls through to the generic library path.
  static void Todo(TCustomFFmpeg&, const std::string& n, const std::string&) {
    throw FFmpegException("TODO: option - " + n);
  }
  // Adds a stream of the given kind to the output added last. A type other than video or audio
  // gives a subtitle stream.
  static void NewStream(TCustomFFmpeg& e, AVMediaType type) {
    // With no output file yet there is nothing to attach the stream to, so this throws instead of
    // indexing at -1.
    if (e.FOutputFileCount < 1) throw FFmpegException("At least one output file must be specified");
    // The newest output: with two outputs added, last is 1.
    const int last = e.FOutputFileCount - 1;
    if (type == AVMEDIA_TYPE_VIDEO)
      e.NewVideoStream(last);
    else if (type == AVMEDIA_TYPE_AUDIO)
      e.NewAudioStream(last);
    else
      e.NewSubtitleStream(last);
  }
};

void TCustomFFmpeg::LogIgnored(const std::string& name) {
  // Level 1 and only with a log callback set, so ignored options are silent by default.
  if (FOnLog) Log(1, "Do nothing: option - " + name);
}

// Linear search in dispatch order: the first exactly equal name runs its handler and returns. Any
// name outside the table goes to SetDefaultOption. Its false result is dropped here, so a name
// that no library option matches is silently ignored.
void TCustomFFmpeg::SetOption(const std::string& name, const std::string& value) {
  int count = 0;
  const TOptionEntry* table = TOptionBridge::Table(count);
  for (int i = 0; i < count; ++i) {
    if (name == table[i].Name) {
      table[i].Handler(*this, name, value);
      return;
    }
  }
  SetDefaultOption(name, value);
}

// Only the table's names are listed, in dispatch order. Names reachable only through the generic
// library path are not included.
std::vector<std::string> EngineOptionNames() {
  int count = 0;
  const TOptionEntry* table = TOptionBridge::Table(count);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.emplace_back(table[i].Name);
  return names;
}

// The array is a function-local static, built once on the first call; count is refilled on every
// call. The lambdas capture nothing, so each converts to a plain THandler function pointer.
const TOptionEntry* TOptionBridge::Table(int& count) {
  using E = TCustomFFmpeg;
  using S = const std::string&;
  // Entries such as "copyts" and "xerror" ignore the value text and only set a flag to true. A
  // name listed twice would only ever reach its first entry.
  static const TOptionEntry table[] = {
      {"L", TOptionBridge::Ignore},
      {"h", TOptionBridge::Ignore},
      {"version", TOptionBridge::Ignore},
      {"formats", TOptionBridge::Ignore},
      {"f", [](E& e, S, S v) { e.SetFormat(v); }},
      {"i", TOptionBridge::Ignore},
      {"y", TOptionBridge::Ignore},
      {"map", [](E& e, S, S v) { e.AddStreamMap(v); }},
      {"map_meta_data", [](E& e, S, S v) { e.AddMetadataMap(v); }},
      {"t", [](E& e, S n, S v) { e.ParseTimeOption(n, v); }},
      {"fs", [](E& e, S, S v) { e.FValues.FFileSizeLimit = StrToInt64(v); }},
      {"ss", [](E& e, S n, S v) { e.ParseTimeOption(n, v); }},
      {"itsoffset", [](E& e, S n, S v) { e.ParseTimeOption(n, v); }},
      {"itsscale", [](E& e, S, S v) { e.SetTimeScale(v); }},
      {"timestamp", [](E& e, S n, S v) { e.ParseTimeOption(n, v); }},
      {"metadata", [](E& e, S, S v) { e.AddMetadata(v); }},
      {"dframes", [](E& e, S, S v) { e.FValues.FMaxFrames[2] = StrToInt(v); }},
      {"benchmark", TOptionBridge::Ignore},
      {"dump", [](E& e, S, S v) { e.FValues.FPacketDump = FlagValue(v); }},
      {"hex", [](E& e, S, S v) { e.FValues.FHexDump = FlagValue(v); }},
      {"re", [](E& e, S, S v) { e.FValues.FNativeRateInput = FlagValue(v); }},
      {"loop_input", [](E& e, S, S v) { e.FValues.FLoopInput = FlagValue(v); }},
      {"loop_output", [](E& e, S, S v) { e.FValues.FLoopOutput = StrToInt(v); }},
      {"v", [](E& e, S, S v) { e.SetVerbose(StrToInt(v)); }},
      {"target", [](E& e, S, S v) { e.SetTarget(v); }},
      {"threads", TOptionBridge::Todo},
      {"vsync", [](E& e, S, S v) { e.FValues.FVideoSyncMode = StrToInt(v); }},
      {"async", [](E& e, S, S v) { e.FValues.FAudioSyncMode = StrToInt(v); }},
      {"adrift_threshold", [](E& e, S, S v) { e.FValues.FAudioDriftThreshold = float(StrToFloat(v)); }},
      {"vglobal", [](E& e, S, S v) { e.FValues.FVideoGlobalHeader = StrToInt(v); }},
      {"copyts", [](E& e, S, S) { e.FValues.FCopyTimestamps = true; }},
      {"shortest", [](E& e, S, S v) { e.FValues.FShortest = FlagValue(v); }},
      {"dts_delta_threshold", [](E& e, S, S v) { e.FValues.FDtsDeltaThreshold = float(StrToFloat(v)); }},
      {"programid", [](E& e, S, S v) { e.FValues.FProgramId = StrToInt(v); }},
      {"xerror", [](E& e, S, S) { e.FValues.FStopOnError = true; }},
      {"copyinkf", [](E& e, S, S v) { e.FValues.FCopyInitialNonKeyframes = StrToInt(v); }},
      {"b", [](E& e, S n, S v) { e.SetBitRate(n, v); }},
      {"vb", [](E& e, S n, S v) { e.SetBitRate(n, v); }},
      {"vframes", [](E& e, S, S v) { e.FValues.FMaxFrames[0] = StrToInt(v); }},
      {"r", [](E& e, S, S v) { e.SetFrameRate(v); }},
      {"s", [](E& e, S, S v) { e.SetFrameSize(v); }},
      {"aspect", [](E& e, S, S v) { e.SetAspect(v); }},
      {"pix_fmt", [](E& e, S, S v) { e.SetPixelFormat(v); }},
      {"croptop", [](E& e, S, S v) { e.SetCropTop(StrToInt(v)); }},
      {"cropbottom", [](E& e, S, S v) { e.SetCropBottom(StrToInt(v)); }},
      {"cropleft", [](E& e, S, S v) { e.SetCropLeft(StrToInt(v)); }},
      {"cropright", [](E& e, S, S v) { e.SetCropRight(StrToInt(v)); }},
      {"padtop", [](E& e, S, S v) { e.SetPadTop(StrToInt(v)); }},
      {"padbottom", [](E& e, S, S v) { e.SetPadBottom(StrToInt(v)); }},
      {"padleft", [](E& e, S, S v) { e.SetPadLeft(StrToInt(v)); }},
      {"padright", [](E& e, S, S v) { e.SetPadRight(StrToInt(v)); }},
      {"padcolor", [](E& e, S, S v) { e.SetPadColor(StrToInt(v)); }},
      {"intra", [](E& e, S, S v) { e.FValues.FIntraOnly = FlagValue(v); }},
      {"vn", [](E& e, S, S v) { e.FValues.FVideoDisable = FlagValue(v); }},
      {"vdt", [](E& e, S, S v) { e.FValues.FVideoDiscard = StrToInt(v); }},
      {"qscale", [](E& e, S, S v) { e.SetQScale(v); }},
      {"rc_override", [](E& e, S, S v) { e.FValues.FRcOverride = v; }},
      {"vcodec", [](E& e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_VIDEO, v); }},
      {"me_threshold", [](E& e, S, S v) { e.FValues.FMeThreshold = StrToInt(v); }},
      {"sameq", [](E& e, S, S v) { e.FValues.FSameQuality = FlagValue(v); }},
      {"pass", [](E& e, S, S v) { e.SetPass(v); }},
      {"passlogfile", [](E& e, S, S v) { e.FValues.FPassLogFile = v; }},
      {"deinterlace", [](E& e, S, S v) { e.FValues.FDeinterlace = FlagValue(v); }},
      {"psnr", [](E& e, S, S v) { e.FValues.FDoPsnr = FlagValue(v); }},
      {"vstats", [](E& e, S, S) { e.SetVStats(); }},
      {"vstats_file", [](E& e, S, S v) { e.SetVStatsFile(v); }},
      {"vhook", [](E& e, S, S v) { e.AddVideoHook(v); }},
      {"vfilters", [](E& e, S, S v) { e.SetVideoFilters(v); }},
      {"intra_matrix", [](E& e, S, S v) { e.SetIntraMatrix(v); }},
      {"inter_matrix", [](E& e, S, S v) { e.SetInterMatrix(v); }},
      {"top", [](E& e, S, S v) { e.FValues.FTopFieldFirst = StrToInt(v); }},
      {"dc", [](E& e, S, S v) { e.FValues.FIntraDcPrecision = StrToInt(v); }},
      {"vtag", [](E& e, S, S v) { e.SetVideoTag(v); }},
      {"newvideo", [](E& e, S, S) { TOptionBridge::NewStream(e, AVMEDIA_TYPE_VIDEO); }},
      {"qphist", [](E& e, S, S v) { e.FValues.FQpHistogram = FlagValue(v); }},
      {"force_fps", [](E& e, S, S v) { e.FValues.FForceFps = FlagValue(v); }},
      {"ab", [](E& e, S n, S v) { e.SetBitRate(n, v); }},
      {"aframes", [](E& e, S, S v) { e.FValues.FMaxFrames[1] = StrToInt(v); }},
      {"aq", [](E& e, S, S v) { e.FValues.FAudioQScale = float(StrToFloat(v)); }},
      {"ar", [](E& e, S, S v) { e.SetAudioSampleRate(StrToInt(v)); }},
      {"ac", [](E& e, S, S v) { e.SetAudioChannels(StrToInt(v)); }},
      {"an", [](E& e, S, S v) { e.FValues.FAudioDisable = FlagValue(v); }},
      {"acodec", [](E& e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_AUDIO, v); }},
      {"atag", [](E& e, S, S v) { e.SetAudioTag(v); }},
      {"vol", [](E& e, S, S v) { e.FValues.FAudioVolume = StrToInt(v); }},
      {"newaudio", [](E& e, S, S) { TOptionBridge::NewStream(e, AVMEDIA_TYPE_AUDIO); }},
      {"alang", [](E& e, S, S v) { e.FValues.FAudioLanguage = v; }},
      {"sample_fmt", [](E& e, S, S v) { e.SetSampleFormat(v); }},
      {"sn", [](E& e, S, S v) { e.FValues.FSubtitleDisable = FlagValue(v); }},
      {"scodec", [](E& e, S, S v) { e.SetCodecName(AVMEDIA_TYPE_SUBTITLE, v); }},
      {"newsubtitle", [](E& e, S, S) { TOptionBridge::NewStream(e, AVMEDIA_TYPE_SUBTITLE); }},
      {"slang", [](E& e, S, S v) { e.FValues.FSubtitleLanguage = v; }},
      {"vc", [](E& e, S, S v) { e.FValues.FVideoChannel = StrToInt(v); }},
      {"tvstd", [](E& e, S, S v) { e.FValues.FVideoStandard = v; }},
      {"isync", [](E& e, S, S v) { e.FValues.FInputSync = FlagValue(v); }},
      {"muxdelay", [](E& e, S, S v) { e.FValues.FMuxMaxDelay = float(StrToFloat(v)); }},
      {"muxpreload", [](E& e, S, S v) { e.FValues.FMuxPreload = float(StrToFloat(v)); }},
      {"absf", [](E& e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"vbsf", [](E& e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"sbsf", [](E& e, S n, S v) { e.AddBitstreamFilter(n, v); }},
      {"apre", TOptionBridge::Ignore},
      {"vpre", TOptionBridge::Ignore},
      {"spre", TOptionBridge::Ignore},
  };
  // Derived from the array size, so adding an entry needs no other change.
  count = int(sizeof(table) / sizeof(table[0]));
  return table;
}

// ---- generic path ----

bool TCustomFFmpeg::SetDefaultOptionInt(const std::string& name, int value) {
  // The value becomes decimal text and takes the same path as any text value.
  return SetDefaultOption(name, std::to_string(value));
}

// Lookup order: codec defaults for each media type, then format defaults, then scaler defaults,
// then a one-letter kind prefix. True only when some option was found and set without error; the
// found name is then recorded for ApplyOptions.
bool TCustomFFmpeg::SetDefaultOption(const std::string& name, const std::string& value) {
  // Blank or whitespace-only names and values are rejected. This also guarantees name[0] below
  // exists.
  if (Trim(name).empty() || Trim(value).empty()) return false;
  // Without the defaults objects there is nothing to look names up in.
  if (!FOptionSet.Allocated()) return false;  // libraries not prepared

  // Indexed by media type: video 0, audio 1, data 2, subtitle 3, attachment 4. Data and attachment
  // use flags 0, which places no flag requirement on the lookup.
  static const int typeFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                   AV_OPT_FLAG_SUBTITLE_PARAM, 0};
  const AVOption* found = nullptr;
  int result = 0;
  const char* n = name.c_str();
  const char* v = value.c_str();
  // A codec option goes to every media type that knows it.
  for (int t = 0; t < 5; ++t) {
    // The lookup always runs against CodecDefaults[0] with the type's flags, while the value is
    // set on that type's own defaults object.
    const AVOption* o =
        ff::av_opt_find(FOptionSet.CodecDefaults[0].get(), n, nullptr, typeFlags[t], 0);
    if (o) {
      found = o;
      result = ff::av_opt_set(FOptionSet.CodecDefaults[t].get(), n, v, 0);
    }
    // Stops at the first failed set. Found is already non-null then, so the error branch below
    // reports the value.
    if (result < 0) break;
  }
  // Format defaults are tried only when no codec option matched.
  if (!found && FOptionSet.FormatDefaults) {
    found = ff::av_opt_find(FOptionSet.FormatDefaults.get(), n, nullptr, 0, 0);
    if (found) result = ff::av_opt_set(FOptionSet.FormatDefaults.get(), n, v, 0);
  }
  // Scaler defaults are the last context tried before the prefix rule.
  if (!found && FOptionSet.ScalerDefaults) {
    found = ff::av_opt_find(FOptionSet.ScalerDefaults.get(), n, nullptr, 0, 0);
    if (found) result = ff::av_opt_set(FOptionSet.ScalerDefaults.get(), n, v, 0);
  }
  // "vb" sets the video "b", "ab" the audio "b", "sxyz" the subtitle "xyz".
  if (!found && (name[0] == 'a' || name[0] == 'v' || name[0] == 's')) {
    // The prefix picks the media type: 'a' gives audio (1), 'v' video (0), 's' subtitle (3). The
    // lookup here passes flags 0, so any option of that context matches the remainder of the name.
    const int t = name[0] == 'a' ? 1 : name[0] == 'v' ? 0 : 3;
    const char* rest = n + 1;
    found = ff::av_opt_find(FOptionSet.CodecDefaults[t].get(), rest, nullptr, 0, 0);
    if (found) result = ff::av_opt_set(FOptionSet.CodecDefaults[t].get(), rest, v, 0);
  }
  // A known option with a rejected value is logged and not recorded, so ApplyOptions will not copy
  // it.
  if (found && result < 0) {
    ff::av_log(nullptr, 0, "Invalid value \"%s\" for option \"%s\"\n", v, n);
    return false;
  }
  if (!found) return false;

  // The library's own name for the option is recorded, not the name given; for "ab" that is "b". A
  // name set twice is recorded twice, and ApplyOptions then copies the current default each time.
  FOptionSet.OptionNames.emplace_back(found->name);
  // Once either debug field is nonzero, logging is raised to level 2 through DebugCallback if one
  // is set, else directly in the library.
  if (FOptionSet.CodecDefaults[0]->debug ||
      (FOptionSet.FormatDefaults && FOptionSet.FormatDefaults->debug)) {
    if (FOptionSet.DebugCallback) FOptionSet.DebugCallback(2);
    else ff::av_log_set_level(2);
  }
  return true;
}

// Copies each recorded option from a defaults object onto a target, both objects the library's
// option system can read. Either pointer null means nothing is done. Values travel as text, and a
// failed set on the target is ignored.
void TCustomFFmpeg::ApplyOptions(void* target, void* defaults, int flags) {
  if (!target || !defaults) return;
  for (const std::string& name : FOptionSet.OptionNames) {
    const AVOption* o = ff::av_opt_find(defaults, name.c_str(), nullptr, 0, 0);
    // Only options carrying every requested flag are copied. An input's audio decoder, for
    // example, asks for audio and decoding flags, so an option marked only for encoding is
    // skipped.
    if (!o || (o->flags & flags) != flags) continue;
    uint8_t* text = nullptr;
    if (ff::av_opt_get(defaults, name.c_str(), 0, &text) >= 0 && text) {
      // Takes ownership of the text that av_opt_get allocated, holding it across the set.
      AVCharPtr owned(reinterpret_cast<char*>(text));
      ff::av_opt_set(target, name.c_str(), owned.get(), 0);
    }
  }
}

}  // namespace pivora
