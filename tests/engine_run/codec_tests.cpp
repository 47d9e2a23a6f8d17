// The output video codecs: each one's file as our probe sees it, its index
// before its data, odd picture sizes, and the last pass that moves the
// index (progress and stop).
#include "EngineJob.h"

#include "Converter/VideoCodecs.h"
#include "Converter/ZEraziVIV.h"
#include "Probe/AVProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

using namespace pivora;
using namespace pivora::test;

namespace {

// The top-level boxes of an MP4 file, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::string> boxes;
  for (;;) {
    unsigned char head[8];
    if (!f.read(reinterpret_cast<char*>(head), 8)) break;
    uint64_t size = (uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size == 1) {  // a 64-bit size follows
      unsigned char large[8];
      if (!f.read(reinterpret_cast<char*>(large), 8)) break;
      size = 0;
      for (unsigned char b : large) size = size << 8 | b;
      f.seekg(std::streamoff(size - 16), std::ios::cur);
    } else if (size >= 8) {
      f.seekg(std::streamoff(size - 8), std::ios::cur);
    } else {
      break;  // to the end of the file, or broken
    }
  }
  return boxes;
}

bool IndexBeforeData(const std::string& path) {
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  return moov != boxes.end() && mdat != boxes.end() && moov < mdat;
}

// Hides the named encoders from the binding's lookup while it lives, as a
// libavcodec built without them would. One at a time.
class TEncodersHidden {
 public:
  explicit TEncodersHidden(std::vector<std::string> names) {
    Names = std::move(names);
    Real = ff::avcodec_find_encoder_by_name;
    ff::avcodec_find_encoder_by_name = &Lookup;
  }
  ~TEncodersHidden() {
    ff::avcodec_find_encoder_by_name = Real;
    Names.clear();
  }
  TEncodersHidden(const TEncodersHidden&) = delete;
  TEncodersHidden& operator=(const TEncodersHidden&) = delete;

 private:
  static const AVCodec* Lookup(const char* name) {
    return std::find(Names.begin(), Names.end(), name) != Names.end() ? nullptr : Real(name);
  }
  static inline std::vector<std::string> Names;
  static inline decltype(ff::avcodec_find_encoder_by_name) Real = nullptr;
};

struct TCodecCase {
  TVideoCodec Codec;
  const char* Hide;      // an encoder hidden from the lookup, or nullptr
  AVCodecID Id;
  const char* Tag;
  bool EvenSize;         // odd sides are cropped to even ones
  const char* Label;
};

const TCodecCase CodecCases[] = {
    {TVideoCodec::vcMpeg4, nullptr, AV_CODEC_ID_MPEG4, "mp4v", false, "mpeg4"},
    {TVideoCodec::vcH264, nullptr, AV_CODEC_ID_H264, "avc1", true, "h264"},
    {TVideoCodec::vcH265, nullptr, AV_CODEC_ID_HEVC, "hvc1", true, "h265"},
    {TVideoCodec::vcAV1, nullptr, AV_CODEC_ID_AV1, "av01", true, "av1_svt"},
    {TVideoCodec::vcAV1, "libsvtav1", AV_CODEC_ID_AV1, "av01", false, "av1_aom"},
};

void PrintTo(const TCodecCase& c, std::ostream* os) { *os << c.Label; }

std::string TagText(uint32_t tag) { return std::string(reinterpret_cast<const char*>(&tag), 4); }

// The video stream of a file as our probe opens it.
struct TProbed {
  AVCodecID Id = AV_CODEC_ID_NONE;
  int Width = 0, Height = 0;
  std::string Tag;
  QImage First;  // the first picture
};

TProbed ProbeVideo(const std::string& path) {
  TAVProbe probe;
  TProbed r;
  if (!probe.Open(path) || probe.FirstVideoStream() < 0) {
    ADD_FAILURE() << path << ": " << probe.LastError();
    return r;
  }
  const AVCodecParameters* p = probe.FormatContext()->streams[probe.FirstVideoStream()]->codecpar;
  r.Id = p->codec_id;
  r.Width = p->width;
  r.Height = p->height;
  r.Tag = TagText(p->codec_tag);
  r.First = probe.GetFrame(-1).convertToFormat(QImage::Format_BGR888);
  return r;
}

class CodecOutput : public ::testing::TestWithParam<TCodecCase> {
 protected:
  void SetUp() override { LoadConverterLibraries(); }
};

FixtureSpec ShortClip(int width, int height) {
  FixtureSpec s;
  s.kind = width % 2 || height % 2 ? "avi" : "mp4";
  s.width = width;
  s.height = height;
  s.seconds = 0.4;
  return s;
}

// Converts the clip with the case's codec and a quarter turn; the output path.
std::string ConvertWith(const TCodecCase& c, const FixtureSpec& spec, const std::string& name) {
  std::optional<TEncodersHidden> hidden;
  if (c.Hide) hidden.emplace(std::vector<std::string>{c.Hide});
  const std::string output = OutputPath(name + "_" + c.Label + ".mp4");
  TJobEvents ev;
  TJobSettings s;
  s.Preset = 3;
  s.Codec = c.Codec;
  auto e = RunJob(Fixture(spec), output, s, ev);
  EXPECT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  EXPECT_TRUE(e->RunResult().Finished);
  return output;
}

}  // namespace

// The probe reads the codec, the turned size and the tag, the first picture
// is the source's turned (so moving the index kept the data whole), and
// the index comes before the data.
TEST_P(CodecOutput, OpensTurnedWithItsIndexFirst) {
  const TCodecCase c = GetParam();
  const FixtureSpec spec = ShortClip(160, 120);
  const std::string output = ConvertWith(c, spec, "codec");
  const TProbed v = ProbeVideo(output);
  EXPECT_EQ(v.Id, c.Id);
  EXPECT_EQ(v.Width, 120);
  EXPECT_EQ(v.Height, 160);
  EXPECT_EQ(v.Tag, c.Tag);
  const std::vector<QImage> src = DecodeVideoFrames(Fixture(spec), 1);
  ASSERT_EQ(src.size(), 1u);
  EXPECT_GT(Psnr(v.First, Transform(src[0], 3)), 26.0);
  EXPECT_TRUE(IndexBeforeData(output)) << ::testing::PrintToString(TopLevelBoxes(output));
}

// An odd width and height: encoders that take only even sides get the
// picture less its last column and row; the others keep it whole. Either
// way the edges are the picture's own, not a band of invented colour.
TEST_P(CodecOutput, OddSizesKeepTheirEdges) {
  const TCodecCase c = GetParam();
  const FixtureSpec spec = ShortClip(161, 121);
  const std::string output = ConvertWith(c, spec, "odd");
  const TProbed v = ProbeVideo(output);
  const int width = c.EvenSize ? 120 : 121, height = c.EvenSize ? 160 : 161;
  ASSERT_EQ(v.Width, width);
  ASSERT_EQ(v.Height, height);
  const std::vector<QImage> src = DecodeVideoFrames(Fixture(spec), 1);
  ASSERT_EQ(src.size(), 1u);
  const QImage expected = Transform(src[0], 3).copy(0, 0, width, height);
  const QRect edges[] = {{width - 2, 0, 2, height}, {0, height - 2, width, 2}};
  for (const QRect& r : edges)
    EXPECT_GT(Psnr(v.First.copy(r), expected.copy(r)), 20.0) << r.x() << "," << r.y();
}

// The default job on a short clip, reporting at every chance (so also
// while the index is being moved).
std::unique_ptr<TCustomFFmpeg> ReportingJob(const std::string& output, TJobEvents& ev) {
  LoadConverterLibraries();
  auto e = ConfigureJob(Fixture(ShortClip(160, 120)), output, TJobSettings{}, ev);
  e->SetProgressInterval(0);
  return e;
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecOutput, ::testing::ValuesIn(CodecCases),
                         [](const auto& info) { return std::string(info.param.Label); });

// The last pass, which copies the file to put its index first, reports
// progress below the total until it is done, and the total only at the end;
// reports never go back.
TEST(IndexPass, ProgressCoversItAndReachesTheTotalLast) {
  const std::string output = OutputPath("pass_progress.mp4");
  TJobEvents ev;
  auto e = ReportingJob(output, ev);
  std::vector<std::pair<int, bool>> reports;  // milliseconds, during the pass
  e->SetOnProgress([&reports](TCustomFFmpeg* sender, int, int, int currentMs, float, float, int64_t, int) {
    reports.emplace_back(currentMs,
                         TEngineAccess::Run(*sender) && TEngineAccess::Run(*sender)->ReadBackDone >= 0);
  });
  e->StartConversion(false);
  ASSERT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  ASSERT_TRUE(IndexBeforeData(output));
  ASSERT_GE(reports.size(), 2u);
  const int total = e->OptionValues().FTotalDurationMs;
  EXPECT_EQ(reports.back().first, total);
  bool passReported = false;
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_LT(reports[i].first, total) << i;
    EXPECT_LE(reports[i].first, reports[i + 1].first) << i;
    passReported = passReported || reports[i].second;
  }
  EXPECT_TRUE(passReported);
}

// A stop that arrives during that pass leaves no file, neither under the
// output's name nor as its temporary file.
TEST(IndexPass, StopDuringItLeavesNothing) {
  const std::string output = OutputPath("pass_stop.mp4");
  TJobEvents ev;
  auto e = ReportingJob(output, ev);
  bool stopped = false;
  e->SetOnProgress([&stopped](TCustomFFmpeg* sender, int, int, int, float, float, int64_t, int) {
    if (!stopped && TEngineAccess::Run(*sender) && TEngineAccess::Run(*sender)->ReadBackDone >= 0) {
      stopped = true;
      sender->StopConversion();  // from the run's own thread: a request
    }
  });
  e->StartConversion(false);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(e->RunResult().Finished);
  EXPECT_FALSE(e->RunResult().HasError) << e->RunResult().ErrorMessage;
  e->ReleaseFiles();
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(std::filesystem::exists(TemporaryOutputName(output)));
}

// A libavcodec without the codec's encoders: the job says which codec and
// which package, and nothing is written.
TEST(MissingEncoder, IsNamedWithItsPackageAndNothingIsWritten) {
  LoadConverterLibraries();
  const struct {
    TVideoCodec Codec;
    std::vector<std::string> Hide;
    std::string Text;
  } cases[] = {
      {TVideoCodec::vcH264, {"libx264"},
       "The installed libavcodec has no H.264 encoder (libx264). Debian's package libavcodec59 has it, built "
       "with libx264-164: sudo apt-get install libavcodec59"},
      {TVideoCodec::vcAV1, {"libsvtav1", "libaom-av1"},
       "The installed libavcodec has no AV1 encoder (libsvtav1 or libaom-av1)."},
  };
  for (const auto& c : cases) {
    const std::string folder = OutputPath("missing_encoder") + "/";
    std::filesystem::create_directories(folder);
    const TEncodersHidden hidden(c.Hide);
    TZEraziVIV converter;
    TMainJob job;
    job.FileName = Fixture(ShortClip(160, 120));
    job.VideoCodec = c.Codec;
    std::string outPath;
    EXPECT_EQ(ConfigureMainJob(converter, job, folder, outPath), TMainJobResult::mjEncoderMissing);
    EXPECT_EQ(converter.LastError.rfind(c.Text, 0), 0u) << converter.LastError;
    EXPECT_TRUE(outPath.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    converter.ClearTasks();
    std::filesystem::remove_all(folder);
  }
}
