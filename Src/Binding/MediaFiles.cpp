#include "Binding/MediaFiles.h"

#include "Binding/UnicodeProtocol.h"

#include <cstring>

namespace pivora {

namespace {

// A demuxer that opens its files by name itself (an image sequence): the
// library chooses one from the name alone before it opens anything, and so
// do we, since a context with I/O of its own skips that step.
const AVInputFormat* NamedWithoutFile(const std::string& libraryName) {
  AVProbeData pd{};
  pd.filename = libraryName.c_str();
  int score = AVPROBE_SCORE_RETRY;
  const AVInputFormat* f = ff::av_probe_input_format2(&pd, 0, &score);
  return f && (f->flags & AVFMT_NOFILE) ? f : nullptr;
}

// Further files a demuxer opens: local ones through the protocol too.
int OpenNested(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (IsPassThroughAddress(url)) return ff::avio_open2(pb, url, flags, &s->interrupt_callback, options);
  UnicodeIOPtr io;
  const int r = OpenUnicodeIO(url, flags, s->interrupt_callback, io);
  *pb = io.release();
  return r;
}

// A local input may open itself again (a single picture does), nothing else.
int OpenOnlyItself(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  if (!s->url || std::strcmp(url, s->url) != 0 || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
  return OpenNested(s, pb, url, flags, options);
}

int CloseNested(AVFormatContext*, AVIOContext* pb) {
  if (IsUnicodeIO(pb)) {
    UnicodeIOPtr closed(pb);
    return 0;
  }
  return ff::avio_closep(&pb);
}

}  // namespace

int OpenMediaInput(AVFormatContext** context, const std::string& name, const AVInputFormat* format,
                   AVDictionary** options, bool onlyItself) {
  auto fail = [context](int code) {
    AVFormatContextPtr discarded(*context);
    *context = nullptr;
    return code;
  };
  const std::string libraryName = ToLibraryName(name);
  if (libraryName.empty()) return fail(name.empty() ? AVERROR(ENOENT) : AVERROR(ENAMETOOLONG));
  if (IsPassThroughAddress(libraryName))
    return ff::avformat_open_input(context, libraryName.c_str(), format, options);

  if (!*context) *context = ff::avformat_alloc_context();
  if (!*context) return AVERROR(ENOMEM);
  AVFormatContext* ic = *context;
  ic->io_open = onlyItself ? &OpenOnlyItself : &OpenNested;
  ic->io_close2 = &CloseNested;
  if (!format) format = NamedWithoutFile(libraryName);
  // A demuxer that opens files by name (NOFILE) gets them from OpenNested,
  // except for a name the library cannot read: that one is a single file,
  // read from the context's own I/O.
  UnicodeIOPtr io;
  if (!format || !(format->flags & AVFMT_NOFILE) || IsUnicodeUrl(libraryName)) {
    const int r = OpenUnicodeIO(libraryName, AVIO_FLAG_READ, ic->interrupt_callback, io);
    if (r < 0) return fail(r);
    ic->pb = io.get();
  }
  // On failure the library frees the context but leaves our I/O to us.
  const int r = ff::avformat_open_input(context, libraryName.c_str(), format, options);
  if (r >= 0) io.release();  // the context's now, see CloseMediaInput
  return r;
}

void CloseMediaOutput(AVFormatContext* context) {
  if (!context) return;
  const bool custom = (context->flags & AVFMT_FLAG_CUSTOM_IO) != 0;
  // Freed after the context, which may still refer to it.
  const UnicodeIOPtr ours(custom && IsUnicodeIO(context->pb) ? context->pb : nullptr);
  if (!custom && context->pb && context->oformat && !(context->oformat->flags & AVFMT_NOFILE) &&
      ff::avio_closep)
    ff::avio_closep(&context->pb);
  if (ff::avformat_free_context) ff::avformat_free_context(context);
}

namespace detail {

void CloseMediaInput(AVFormatContext** context) {
  AVFormatContext* s = *context;
  const UnicodeIOPtr ours((s->flags & AVFMT_FLAG_CUSTOM_IO) && IsUnicodeIO(s->pb) ? s->pb : nullptr);
  if (ff::avformat_close_input) ff::avformat_close_input(context);
}

}  // namespace detail

}  // namespace pivora
