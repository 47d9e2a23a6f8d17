/*
 * Builds a libavfilter video graph from TVideoFilterParams and moves decoded frames through it.
 * RewriteFilterChain first turns each rotate item into exact quarter-turn filters.
 * PrependTransform then merges the input's display transform with any exact turns and flips that
 * open the chain. Configure wires a buffer source, an optional scale, the parsed chain and a
 * buffersink fixed to the output pixel format, and records the source and sink only after the
 * graph configures. Push, Pull and the Out getters return fallbacks until then, and Reset clears
 * both pointers before freeing the graph that owns them.
 */
#include "Engine/VideoFilter.h"

#include "Engine/FFUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pivora {

namespace {

// The exact filters for a clockwise turn by angle degrees; empty when the
// angle is not a quarter turn.
std::string QuarterTurn(const std::string& value) {
  std::string v = Trim(value);
  // Only the first matching prefix is stripped, so "a= 90" becomes "90".
  for (const char* key : {"angle=", "a="}) {
    if (v.rfind(key, 0) == 0) {
      v = Trim(v.substr(std::char_traits<char>::length(key)));
      break;
    }
  }
  if (v.empty()) return {};
  char* end = nullptr;
  long angle = std::strtol(v.c_str(), &end, 10);
  // strtol must consume at least one digit and leave only whitespace, so "90deg" is refused.
  if (end == v.c_str() || Trim(end) != "") return {};
  // Only these exact values map; 360 or -90 give an empty result, which the caller reports as an
  // error.
  switch (angle) {
    case 0: return "null";
    case 90: return "transpose=clock";
    case 180: return "hflip,vflip";
    case 270: return "transpose=cclock";
    default: return {};
  }
}

// The transform an exact chain item performs: "null" or the one filter of
// a transform's own chain; false for any other item.
bool ExactTransform(const std::string& item, TPictureTransform& t) {
  if (item == "null") {
    t = TPictureTransform::Identity();
    return true;
  }
  // All eight turn and mirror combinations are tried, and an item matches only when its text
  // equals a candidate's chain exactly; an empty item never matches.
  for (bool mirror : {false, true})
    for (int turns = 0; turns < 4; ++turns) {
      const TPictureTransform candidate = TPictureTransform::Make(turns, mirror);
      if (!item.empty() && item == candidate.FilterChain()) {
        t = candidate;
        return true;
      }
    }
  return false;
}

// The buffer source, described by the input's size, format, time base and
// aspect. Null on failure.
AVFilterContext* CreateSource(AVFilterGraph* g, const TVideoFilterParams& p) {
  const AVFilter* buffer = ff::avfilter_get_by_name("buffer");
  if (!buffer) return nullptr;
  // "pixel_aspect" 0/0 is refused by the buffer source; 0/1 means unknown.
  AVRational sar = p.InAspect;
  // A non-positive numerator or denominator means the aspect is unknown.
  if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 1};
  AVRational tb = p.InTimeBase;
  // An unusable time base falls back to microseconds, the same default as TVideoFilterParams.
  if (tb.num <= 0 || tb.den <= 0) tb = AVRational{1, 1000000};
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", p.InWidth,
                p.InHeight, int(p.InPixFmt), tb.num, tb.den, sar.num, sar.den);
  AVFilterContext* src = nullptr;
  if (ff::avfilter_graph_create_filter(&src, buffer, "src", args, nullptr, g) < 0) return nullptr;
  return src;
}

// The buffer sink. It offers exactly the encoder's pixel format, so the
// negotiation inserts whatever conversion the chain needs. Null on failure.
AVFilterContext* CreateSink(AVFilterGraph* g, const TVideoFilterParams& p) {
  const AVFilter* sink = ff::avfilter_get_by_name("buffersink");
  if (!sink) return nullptr;
  AVFilterContext* out = ff::avfilter_graph_alloc_filter(g, sink, "out");
  if (!out) return nullptr;
  // A one-entry list, so negotiation can end in no other format.
  AVPixelFormat fmts[] = {p.OutPixFmt};
  if (ff::av_opt_set_bin(out, "pix_fmts", reinterpret_cast<const uint8_t*>(fmts), sizeof fmts,
                         AV_OPT_SEARCH_CHILDREN) < 0)
    return nullptr;
  // The option must be set before init; after init the format list would not restrict the sink.
  if (ff::avfilter_init_str(out, nullptr) < 0) return nullptr;
  return out;
}

// A "scale" filter to the params' size after last; null on failure.
AVFilterContext* AppendScale(AVFilterGraph* g, const TVideoFilterParams& p, AVFilterContext* last) {
  const AVFilter* scale = ff::avfilter_get_by_name("scale");
  if (!scale) return nullptr;
  char args[256];
  std::snprintf(args, sizeof args, "%d:%d:sws_flags=%d", p.ScaleWidth, p.ScaleHeight, p.ScalerFlags);
  AVFilterContext* sc = nullptr;
  if (ff::avfilter_graph_create_filter(&sc, scale, nullptr, args, nullptr, g) < 0) return nullptr;
  if (ff::avfilter_link(last, 0, sc, 0) < 0) return nullptr;
  return sc;
}

// The chain between last and the sink; a blank chain links them directly.
int LinkChain(AVFilterGraph* g, const std::string& chain, AVFilterContext* last, AVFilterContext* out) {
  // Returns -1 on a library failure, as the parsed path below does.
  if (Trim(chain).empty()) return ff::avfilter_link(last, 0, out, 0) < 0 ? -1 : 0;
  AVFilterInOutPtr outputs(ff::avfilter_inout_alloc());
  AVFilterInOutPtr inputs(ff::avfilter_inout_alloc());
  if (!outputs || !inputs) return -1;
  // The chain's open input is fed from last and its open output goes to the sink.
  outputs->name = ff::av_strdup("in");
  outputs->filter_ctx = last;
  outputs->pad_idx = 0;
  inputs->name = ff::av_strdup("out");
  inputs->filter_ctx = out;
  inputs->pad_idx = 0;
  // The parser takes the lists and may rewrite them; whatever it hands back is freed by the
  // wrappers on success and on failure alike.
  AVFilterInOut* in = inputs.release();
  AVFilterInOut* o = outputs.release();
  int r = ff::avfilter_graph_parse_ptr(g, chain.c_str(), &in, &o, nullptr);
  AVFilterInOutPtr freeIn(in), freeOut(o);
  return r < 0 ? -1 : 0;
}

}  // namespace

bool RewriteFilterChain(const std::string& chain, std::string& rewritten, std::string& error) {
  rewritten.clear();
  error.clear();
  size_t pos = 0;
  bool first = true;
  // The "<=" lets an empty chain or a trailing comma produce an empty item, which is kept as it
  // is. For example, "scale=2:2, rotate=90" becomes "scale=2:2,transpose=clock". Items that are
  // not rotate keep their spacing untrimmed.
  while (pos <= chain.size()) {
    size_t comma = chain.find(',', pos);
    std::string item = chain.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    std::string trimmed = Trim(item);
    size_t eq = trimmed.find('=');
    std::string name = trimmed.substr(0, eq);
    if (name == "rotate") {
      // A bare "rotate" has an empty value, which QuarterTurn refuses.
      std::string value = eq == std::string::npos ? std::string() : trimmed.substr(eq + 1);
      std::string turn = QuarterTurn(value);
      if (turn.empty()) {
        error = "Unsupported rotation \"" + trimmed +
                "\": only rotate=0, rotate=90, rotate=180 and rotate=270 are available.";
        rewritten.clear();
        return false;
      }
      item = turn;
    }
    if (!first) rewritten += ',';
    rewritten += item;
    first = false;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

std::string PrependTransform(const TPictureTransform& source, const std::string& chain) {
  TPictureTransform folded = source;
  std::string rest = Trim(chain);
  // Folding stops at the first item that is not an exact transform, and rest keeps the text from
  // that item on.
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    TPictureTransform step;
    if (!ExactTransform(Trim(rest.substr(0, comma)), step)) break;
    folded = folded.Then(step);
    rest = comma == std::string::npos ? std::string() : Trim(rest.substr(comma + 1));
  }
  const std::string head = folded.FilterChain();
  // Avoids a leading or trailing comma when either part is empty.
  if (head.empty() || rest.empty()) return head + rest;
  return head + "," + rest;
}

bool ChainResizesFrame(const std::string& chain) {
  std::string rest = LowerCase(chain);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    std::string name = item.substr(0, item.find('='));
    // Wrapping the name in commas forces a whole-name match, so "cropdetect" does not count.
    if (std::string(",crop,rotate,scale,transpose,").find("," + name + ",") != std::string::npos)
      return true;
  }
  return false;
}

int TVideoFilterGraph::Configure(const TVideoFilterParams& p, std::string& error) {
  // A failed Configure leaves no old graph behind, and Configured() is false.
  Reset();
  error.clear();
  // Params() reflects this attempt even when it fails.
  FParams = p;
  std::string chain;
  if (!RewriteFilterChain(p.Chain, chain, error)) return -1;
  // Runs after the rewrite so that rotate items already appear as exact filters that can be
  // folded.
  if (!p.SourceTransform.IsIdentity()) chain = PrependTransform(p.SourceTransform, chain);

  FGraph.reset(ff::avfilter_graph_alloc());
  if (!FGraph) return -1;
  AVFilterGraph* g = FGraph.get();
  // The graph runs on the thread that feeds it and starts none of its own.
  g->nb_threads = 1;
  AVFilterContext* src = CreateSource(g, p);
  if (!src) return -1;
  AVFilterContext* out = CreateSink(g, p);
  if (!out) return -1;
  char sws[64];
  std::snprintf(sws, sizeof sws, "sws_flags=%d", p.ScalerFlags);
  // These flags also apply to the scalers that format negotiation inserts.
  g->scale_sws_opts = ff::av_strdup(sws);
  AVFilterContext* last = src;
  // Both sizes must be positive; otherwise the source feeds the chain directly.
  if (p.ScaleWidth > 0 && p.ScaleHeight > 0) {
    last = AppendScale(g, p, src);
    if (!last) return -1;
  }
  if (LinkChain(g, chain, last, out) < 0) return -1;
  if (ff::avfilter_graph_config(g, nullptr) < 0) return -1;
  // Set only here, so every earlier failure leaves the graph unconfigured.
  FSource = src;
  FSink = out;
  return 0;
}

int TVideoFilterGraph::OutWidth() const { return FSink ? ff::av_buffersink_get_w(FSink) : 0; }
int TVideoFilterGraph::OutHeight() const { return FSink ? ff::av_buffersink_get_h(FSink) : 0; }
AVRational TVideoFilterGraph::OutTimeBase() const {
  // The fallbacks equal the defaults in TVideoFilterParams.
  return FSink ? ff::av_buffersink_get_time_base(FSink) : AVRational{1, 1000000};
}
AVRational TVideoFilterGraph::OutAspect() const {
  return FSink ? ff::av_buffersink_get_sample_aspect_ratio(FSink) : AVRational{0, 1};
}

int TVideoFilterGraph::Push(const AVFrame* frame) {
  if (!FSource) return AVERROR(EINVAL);
  // KEEP_REF makes the source take its own reference, so the caller keeps and may reuse the frame.
  return ff::av_buffersrc_add_frame_flags(FSource, const_cast<AVFrame*>(frame),
                                          AV_BUFFERSRC_FLAG_KEEP_REF);
}

int TVideoFilterGraph::Pull(AVFrame* frame) {
  // When unconfigured, it returns EOF so that a drain loop ends at once.
  if (!FSink) return AVERROR_EOF;
  return ff::av_buffersink_get_frame(FSink, frame);
}

void TVideoFilterGraph::Reset() {
  // The contexts belong to the graph, so they are cleared before it is freed.
  FSource = nullptr;
  FSink = nullptr;
  FGraph.reset();
}

}  // namespace pivora
