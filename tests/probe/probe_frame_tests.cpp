// Frame side of the probe: grabbing pictures, the cached answers and the end
// of the stream, and the conversion into the bitmap.
#include "ProbeTestSupport.h"

#include "Binding/LibPtr.h"
#include "Binding/Stubs.h"

#include <cmath>
#include <filesystem>

namespace pivora::test {
namespace {

using ProbeFrames = ProbeTest;

int FrameNumber(int64_t us, int fps = 25) { return int(std::lround(double(us) * fps / 1e6)); }

// What the window does for its thumbnail: seek to the middle, take the next
// frame. The picture must be the generated one at the reported time.
TEST_F(ProbeFrames, MiddleFrameOfAClipShowsThePictureAtItsTime) {
  for (const std::string kind : {"mp4", "avi"}) {
    SCOPED_TRACE(kind);
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(Fixture(Clip(kind, 3)))) << probe.LastError();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    ASSERT_GT(info.Duration, 2800000);
    ASSERT_TRUE(probe.Seek(probe.FirstVideoStream(), info.Duration / 2)) << probe.LastError();
    const QImage image = probe.GetFrame(probe.FirstVideoStream());
    ASSERT_TRUE(probe.FrameReady()) << probe.LastError();
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    ASSERT_EQ(image.size(), QSize(320, 240));

    const int n = FrameNumber(probe.FrameTime());
    EXPECT_GE(n, 37);  // at or after the middle: the next key frame
    // The generated AVI stamps its frames from the second one on one frame
    // late, so there the picture may be the one before its time.
    const int shown = BestPatternMatch(image, n);
    if (kind == "avi") {
      EXPECT_TRUE(shown == n || shown == n - 1) << shown << " at " << n;
    } else {
      EXPECT_EQ(shown, n);
    }
    EXPECT_GT(Psnr(image, PatternFrame(320, 240, shown)), 30.0);
  }
}

// No key frame after 2.5 s: the probe seeks back to one and decodes up to the
// wanted time; a later time on the same stream decodes on without seeking.
TEST_F(ProbeFrames, ReadFrameAfterTheLastKeyFrameDecodesUpToTheTime) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 3))));
  const int v = probe.FirstVideoStream();
  for (int64_t t : {2500000, 2800000}) {
    SCOPED_TRACE(t);
    const QImage image = probe.ReadFrame(v, t);
    ASSERT_TRUE(probe.FrameReady()) << probe.LastError();
    const int n = FrameNumber(probe.FrameTime());
    EXPECT_EQ(n, FrameNumber(t));
    EXPECT_EQ(BestPatternMatch(image, n), n);
  }
  // An earlier time seeks again (forward, to the key frame at 1 s).
  probe.ReadFrame(v, 600000);
  ASSERT_TRUE(probe.FrameReady()) << probe.LastError();
  EXPECT_EQ(FrameNumber(probe.FrameTime()), 25);
}

// A stream whose parameters have no picture size cannot be decoded into a
// bitmap: black, with the reason (the log line keeps its final period).
TEST_F(ProbeFrames, StreamWithoutPictureSizeFailsBlack) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 1)))) << probe.LastError();
  probe.FormatContext()->streams[probe.FirstVideoStream()]->codecpar->width = 0;
  LogRecorder log;
  const QImage image = probe.ReadFrame(probe.FirstVideoStream(), 0);
  EXPECT_FALSE(probe.FrameReady());
  EXPECT_EQ(probe.LastError(), "frame size of codec is invalid");
  EXPECT_TRUE(log.Has("0:frame size of codec is invalid.")) << ::testing::PrintToString(log.Lines());
}

TEST_F(ProbeFrames, RepeatedRequestAnswersFromTheStoredFrame) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 3))));
  const int v = probe.FirstVideoStream();
  const QImage first = probe.ReadFrame(v, 2500000);
  ASSERT_TRUE(probe.FrameReady());
  const int64_t time = probe.FrameTime();
  const QImage second = probe.ReadFrame(v, 2500000);
  EXPECT_TRUE(probe.FrameReady());
  EXPECT_EQ(probe.FrameTime(), time);
  EXPECT_EQ(Psnr(first, second), 100.0);
  // The stored answer did not move the file: the next frame follows on.
  probe.GetFrame(v);
  EXPECT_EQ(FrameNumber(probe.FrameTime()), FrameNumber(time) + 1);
}

// Reading frame after frame yields every frame (those the decoder still
// holds at the end of the input included), then the end of the stream.
TEST_F(ProbeFrames, EndOfStreamIsReportedAndRemembered) {
  TAVProbe probe;
  ASSERT_TRUE(probe.Open(Fixture(Clip("mp4", 1))));
  const int v = probe.FirstVideoStream();
  int frames = 0, last = -1;
  for (; frames < 100; ++frames) {
    probe.GetFrame(v);
    if (!probe.FrameReady()) break;
    const int n = FrameNumber(probe.FrameTime());
    EXPECT_EQ(n, last + 1);
    last = n;
  }
  EXPECT_EQ(frames, 25);
  EXPECT_EQ(probe.LastError(), "stream eof reached.");

  LogRecorder log;
  const QImage black = probe.ReadFrame(v, 5000000);
  EXPECT_FALSE(probe.FrameReady());
  EXPECT_EQ(probe.LastError(), "stream eof reached.");
  EXPECT_TRUE(log.Has("2:stream eof reached."));
  ASSERT_EQ(black.size(), QSize(320, 240));
  EXPECT_EQ(black.pixelColor(10, 10), QColor(Qt::black));
  EXPECT_EQ(black.pixelColor(319, 239), QColor(Qt::black));

  // The same request again is answered from memory, without a seek.
  LogRecorder again;
  probe.ReadFrame(v, 5000000);
  EXPECT_EQ(probe.LastError(), "stream eof reached.");
  EXPECT_EQ(again.Lines(), std::vector<std::string>{"2:stream eof reached."});

  // Another time seeks again and finds a frame.
  probe.ReadFrame(v, 0);
  EXPECT_TRUE(probe.FrameReady()) << probe.LastError();
  EXPECT_EQ(FrameNumber(probe.FrameTime()), 0);
}

TEST_F(ProbeFrames, StillImageIsDecodedOnce) {
  struct Case {
    std::string kind, format;
    double minPsnr;
  } cases[] = {{"png", "image2", 99}, {"png", "", 99}, {"jpg", "", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + "/" + c.format);
    TAVProbe probe;
    FixtureSpec spec;
    spec.kind = c.kind;
    ASSERT_TRUE(probe.Open(Fixture(spec), c.format)) << probe.LastError();
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    LogRecorder log;
    EXPECT_TRUE(probe.Seek(-1, 1000000));
    EXPECT_TRUE(log.Has("1:\"image2\" format cannot to be seeked."));
    const QImage first = probe.GetFrame(-1);
    ASSERT_TRUE(probe.FrameReady()) << probe.LastError();
    EXPECT_GE(Psnr(first, PatternFrame(320, 240, 0)), c.minPsnr);
    // The picture has been read: a second decode would hit the end.
    const QImage second = probe.GetFrame(-1);
    EXPECT_TRUE(probe.FrameReady()) << probe.LastError();
    EXPECT_EQ(Psnr(first, second), 100.0);
  }
}

// Uncompressed BGR24 pictures take the direct row copy (even size, rows
// as wide as the bitmap's) or the converter (odd size).
TEST_F(ProbeFrames, Bgr24PicturesArriveUnchanged) {
  for (QSize size : {QSize(320, 240), QSize(321, 241)}) {
    SCOPED_TRACE(size.width());
    const QImage pattern = PatternFrame(size.width(), size.height(), 7);
    const std::string file =
        FixtureDir() + "/probe-bgr24-" + std::to_string(size.width()) + ".bmp";
    ASSERT_TRUE(pattern.save(QString::fromStdString(file), "BMP"));
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(file)) << probe.LastError();
    const QImage image = probe.GetFrame(-1);
    ASSERT_TRUE(probe.FrameReady()) << probe.LastError();
    EXPECT_EQ(Psnr(image, pattern), 100.0);
  }
}

class DeliveringProbe : public TAVProbe {
 public:
  using TAVProbe::Deliver;
};

// Bottom-up pictures (negative line sizes, as a vertical flip produces)
// must come out upright and without reading outside the planes.
TEST_F(ProbeFrames, NegativeLineSizesAreCopiedUpright) {
  const QImage pattern = PatternFrame(64, 48, 3);
  struct Case {
    AVPixelFormat format;
    double minPsnr;
  } cases[] = {{AV_PIX_FMT_BGR24, 99}, {AV_PIX_FMT_YUV420P, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.format));
    // Fill a frame of the format with the pattern turned upside down.
    AVFramePtr frame(ff::av_frame_alloc());
    frame->format = c.format;
    frame->width = 64;
    frame->height = 48;
    ASSERT_EQ(ff::av_frame_get_buffer(frame.get(), 0), 0);
    const QImage flipped = pattern.mirrored(false, true);
    SwsContextPtr toFrame(ff::sws_getContext(64, 48, AV_PIX_FMT_BGR24, 64, 48, c.format,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr));
    const uint8_t* src[4] = {flipped.constBits()};
    const int srcStride[4] = {int(flipped.bytesPerLine())};
    ff::sws_scale(toFrame.get(), src, srcStride, 0, 48, frame->data, frame->linesize);

    // Present the same memory bottom-up: last row first, negative strides.
    AVFramePtr view(ff::av_frame_alloc());
    view->format = c.format;
    view->width = 64;
    view->height = 48;
    const int planes = c.format == AV_PIX_FMT_BGR24 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
      const int rows = p == 0 ? 48 : 24;
      view->data[p] = frame->data[p] + (rows - 1) * frame->linesize[p];
      view->linesize[p] = -frame->linesize[p];
    }
    DeliveringProbe probe;
    ASSERT_TRUE(probe.Deliver(view.get())) << probe.LastError();
    EXPECT_GE(Psnr(probe.FrameBitmap(), pattern), c.minPsnr);
  }
}

}  // namespace
}  // namespace pivora::test
