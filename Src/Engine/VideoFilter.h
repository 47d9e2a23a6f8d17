// The video filter graph of a conversion: buffer source -> optional scale ->
// the input's display turn and the user's chain -> buffersink restricted to
// the encoder's pixel format. The display turn is folded into the exact
// turns and flips at the head of the chain, so that a turned clip costs no
// more filtering than an upright one.
//
// The chains the window produces speak of "rotate=A" as a quarter turn by A
// degrees clockwise with the size exchanged for 90 and 270. The installed
// filter library's "rotate" is an arbitrary-angle filter in radians that
// keeps the frame size, so the chain is rewritten into exact quarter turns
// (transpose / hflip,vflip) before it is parsed.
//
// Threads: one graph belongs to one input stream of one run; it is used by
// one thread at a time: the run's thread at setup, then the thread that
// decodes (the decode stage of a split run).
#pragma once

#include "Binding/LibPtr.h"
#include "Binding/PictureTransform.h"

#include <string>

namespace pivora {

// Rewrites every chain item "rotate=A" (also "rotate=a=A", "rotate=angle=A")
// with A in 0, 90, 180, 270 into the equivalent exact filters; other items
// pass unchanged. Returns false with a reason in error for any other angle.
bool RewriteFilterChain(const std::string& chain, std::string& rewritten, std::string& error);

// True when one of the chain's filters (text before "=", lowercased, not
// trimmed) is crop, rotate, scale or transpose.
bool ChainResizesFrame(const std::string& chain);

// What the graph is built from.
struct TVideoFilterParams {
  int InWidth = 0, InHeight = 0;
  AVPixelFormat InPixFmt = AV_PIX_FMT_NONE;
  AVRational InTimeBase{1, 1000000};
  AVRational InAspect{0, 1};
  AVPixelFormat OutPixFmt = AV_PIX_FMT_YUV420P;
  // A "scale" filter is inserted before the chain when ScaleWidth > 0.
  int ScaleWidth = 0, ScaleHeight = 0;
  int ScalerFlags = SWS_BICUBIC;
  std::string Chain;  // as the user gave it; rewritten here
  // How the input's pictures are to be shown (its display matrix); done
  // after the scale and before the chain.
  TPictureTransform SourceTransform;
};

// The rewritten chain with the source transform put in front of it: the
// transform and the exact turns and flips that open the chain (null, hflip,
// vflip, transpose=clock, cclock, clock_flip, cclock_flip) become the
// fewest filters that do the same.
std::string PrependTransform(const TPictureTransform& source, const std::string& chain);

class TVideoFilterGraph {
 public:
  TVideoFilterGraph() = default;
  TVideoFilterGraph(const TVideoFilterGraph&) = delete;
  TVideoFilterGraph& operator=(const TVideoFilterGraph&) = delete;

  // Builds and configures the graph. 0 on success; -1 on failure with a
  // refusal text in error when there is one (empty for library failures).
  int Configure(const TVideoFilterParams& params, std::string& error);
  bool Configured() const { return FSink != nullptr; }
  // What the graph was last configured with.
  const TVideoFilterParams& Params() const { return FParams; }

  // What the sink delivers (valid after Configure).
  int OutWidth() const;
  int OutHeight() const;
  AVRational OutTimeBase() const;
  AVRational OutAspect() const;

  // Hands a decoded picture to the source (the frame is left untouched; its
  // pts must be in the params' InTimeBase). nullptr marks the end of input.
  int Push(const AVFrame* frame);
  // 0 with a picture in frame, AVERROR(EAGAIN) when the graph needs more
  // input, AVERROR_EOF after the end.
  int Pull(AVFrame* frame);

  void Reset();

 private:
  AVFilterGraphPtr FGraph;
  TVideoFilterParams FParams;
  AVFilterContext* FSource = nullptr;
  AVFilterContext* FSink = nullptr;
};

}  // namespace pivora
