#include "Media/InputSource.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/MediaFiles.h"
#include "Media/MediaErrors.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

namespace pivora {

namespace {

struct TPassThrough {
  const char* Prefix;     // without its ":"
  const char* Protocols;  // the protocol and the ones it is carried on
};

// The pass-through protocols and what each may use underneath.
constexpr TPassThrough PassThrough[] = {
    {"stream", "stream"}, {"gopher", "gopher,tcp"}, {"http", "http,tcp"}, {"pipe", "pipe"},
    {"rtp", "rtp,udp"},   {"tcp", "tcp"},            {"udp", "udp"},
};

// Demuxers that read other files or addresses named inside the data (lists,
// playlists, manifests, scripts, session descriptions): a local file is
// never opened with them.
constexpr const char* ReadsOtherFiles[] = {"concat", "hls", "dash", "imf", "webm_dash_manifest",
                                           "avisynth", "vapoursynth", "sdp", "rtsp"};

// Every demuxer but those, in the library's list form.
std::string SelfContainedDemuxers() {
  std::string list;
  void* state = nullptr;
  while (const AVInputFormat* f = ff::av_demuxer_iterate(&state)) {
    bool excluded = false;
    for (const char* name : ReadsOtherFiles) excluded = excluded || std::strcmp(f->name, name) == 0;
    if (excluded) continue;
    if (!list.empty()) list += ',';
    list += f->name;
  }
  return list;
}

const char* NotRegularKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "this entry";
}

}  // namespace

TInputSource ResolveInput(const std::string& fileName, std::string& error) {
  TInputSource source;
  source.Name = fileName;
  const size_t colon = fileName.find(':');
  if (colon != std::string::npos) {
    const std::string prefix = fileName.substr(0, colon);
    for (const TPassThrough& p : PassThrough) {
      if (prefix != p.Prefix) continue;
      source.LibraryName = fileName;
      source.Protocols = p.Protocols;
      source.Local = false;
      return source;
    }
  }
  struct stat st {};
  if (stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = fileName + ": " + NotRegularKind(st.st_mode) + " is not a regular file";
    return source;
  }
  source.LibraryName = "file:" + fileName;
  source.Protocols = "file";
  return source;
}

int OpenInputSource(AVFormatContext** context, const TInputSource& source, const AVInputFormat* format,
                    AVDictionary** options) {
  AVDictionary* own = nullptr;
  AVDictionary** opts = options ? options : &own;
  int r;
  if (source.Local) {
    // Read through the wide-name protocol, which opens the file by its own
    // bytes; nothing else may be opened from it.
    ff::av_dict_set(opts, "format_whitelist", SelfContainedDemuxers().c_str(), 0);
    r = OpenMediaInput(context, source.Name, format, opts, true);
  } else {
    ff::av_dict_set(opts, "protocol_whitelist", source.Protocols.c_str(), 0);
    r = ff::avformat_open_input(context, source.LibraryName.c_str(), format, opts);
  }
  const AVDictionaryPtr left(own);
  return r;
}

AVInputContextPtr OpenInput(const std::string& fileName, TInputRequest request, std::string& error) {
  const TInputSource source = ResolveInput(fileName, error);
  if (source.LibraryName.empty()) return nullptr;
  AVFormatContext* context = ff::avformat_alloc_context();
  if (!context) {
    error = OpenErrorText(fileName, AVERROR(ENOMEM));
    return nullptr;
  }
  context->interrupt_callback = request.Interrupt;
  if (request.Prepare) request.Prepare(*context);
  // The open call frees the context and clears the pointer when it fails.
  AVDictionary* options = request.Options.release();
  const int opened = OpenInputSource(&context, source, request.Format, &options);
  request.Options.reset(options);
  if (opened < 0) {
    error = OpenErrorText(fileName, opened);
    return nullptr;
  }
  AVInputContextPtr input(context);
  if (request.BeforeProbe) request.BeforeProbe(*input);
  int found;
  {
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    found = ff::avformat_find_stream_info(input.get(), nullptr);
  }
  if (found < 0 && request.ProbeRequired) {
    error = fileName + ": could not find codec parameters";
    return nullptr;
  }
  return input;
}

}  // namespace pivora
