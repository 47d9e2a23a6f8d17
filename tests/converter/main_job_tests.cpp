// The window's job: presets, output naming and the fixed MP4 records.
#include "Converter/MainJob.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace pivora {
namespace {

namespace fs = std::filesystem;

// Each of the eight presets maps to one filter chain, and FindPreset finds it by its index written
// in decimal, by its caption or by its short name.
TEST(MainJob, PresetsAndTheirChains) {
  const char* chains[PresetCount] = {"",      "rotate=270", "rotate=180",      "rotate=90",
                                     "hflip", "vflip",      "rotate=90,vflip", "rotate=270,vflip"};
  for (int i = 0; i < PresetCount; ++i) {
    EXPECT_EQ(PresetFilter(i), chains[i]);
    EXPECT_EQ(FindPreset(std::to_string(i)), i);
    EXPECT_EQ(FindPreset(PresetCaptions[i]), i);
    EXPECT_EQ(FindPreset(PresetShortNames[i]), i);
  }
  // An index outside 0..7 gives an empty chain instead of failing. FindPreset matches text
  // exactly: "8" names no preset, "03" does not match "3", and a caption differing only in case is
  // refused.
  EXPECT_EQ(PresetFilter(-1), "");
  EXPECT_EQ(PresetFilter(8), "");
  EXPECT_EQ(FindPreset("8"), -1);
  EXPECT_EQ(FindPreset("03"), -1);
  EXPECT_EQ(FindPreset("Rotate 90°cw"), -1);
  EXPECT_STREQ(PresetCaptions[3], "Rotate 90°CW");
}

// Names are tried in order (a.mp4, then a_1.mp4, a_2.mp4 and so on) until one can be claimed, and
// each claim leaves an empty file behind. The test plants each kind of obstacle on its own suffix
// and checks which suffix the next call lands on.
TEST(MainJob, OutputNamesAreReservedAndNeverTakeAnExistingEntry) {
  const std::string dir = (fs::temp_directory_path() / ("pivora-naming-" + std::to_string(getpid()))).string() + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string error;
  auto reserve = [&](const std::string& templ, const std::string& source) {
    return ReserveOutputName(templ, source, dir, error);
  };
  EXPECT_EQ(reserve(OutputNameTemplate, "a.avi"), "a.mp4");
  // The name is taken from the moment it is chosen: an empty file holds it.
  ASSERT_TRUE(fs::is_regular_file(dir + "a.mp4"));
  EXPECT_EQ(fs::file_size(dir + "a.mp4"), 0u);
  EXPECT_EQ(reserve(OutputNameTemplate, "a.avi"), "a_1.mp4");
  fs::create_directory(dir + "a_2.mp4");                     // a folder
  fs::create_symlink("../victim.mp4", dir + "a_3.mp4");      // a dangling link
  // A temporary file whose writer still runs (it holds the lock) keeps its
  // name taken; one left by a run that is gone goes, with its reservation.
  std::ofstream(dir + ".a_4.mp4.part") << "still being written";
  // The exclusive flock stays held through this descriptor until close(writer) below, so for the
  // next two reservations .a_4.mp4.part belongs to a writer that still runs.
  const int writer = open((dir + ".a_4.mp4.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  std::ofstream(dir + "a_6.mp4");
  std::ofstream(dir + ".a_6.mp4.part") << "left by a killed run";
  // Trace: a_2 and a_3 are taken, a_4 is blocked by the locked .part, so a_5 is chosen. a_6 is not
  // reached yet.
  EXPECT_EQ(reserve(OutputNameTemplate, "a.avi"), "a_5.mp4");
  EXPECT_FALSE(fs::exists(dir + "a_4.mp4"));
  EXPECT_TRUE(fs::exists(dir + ".a_4.mp4.part"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / ".." / "victim.mp4"));
  // The unlocked .part beside a_6.mp4 marks a run that is gone. Both the .part and the empty
  // a_6.mp4 are treated as free, and a_6 is reserved again as an empty file.
  EXPECT_EQ(reserve(OutputNameTemplate, "a.avi"), "a_6.mp4");
  EXPECT_FALSE(fs::exists(dir + ".a_6.mp4.part"));
  EXPECT_EQ(fs::file_size(dir + "a_6.mp4"), 0u);
  close(writer);
  // Only the last extension is replaced, a name without one gets ".mp4" appended, and every
  // OriginalName in the template becomes the source stem.
  EXPECT_EQ(reserve(OutputNameTemplate, "my.clip.v2.mov"), "my.clip.v2.mp4");
  EXPECT_EQ(reserve(OutputNameTemplate, "noext"), "noext.mp4");
  EXPECT_EQ(reserve("OriginalName-OriginalName.mp4", "b.mkv"), "b-b.mp4");

  // Given back only while nothing was written to it.
  ReleaseOutputName(dir + "a.mp4");
  // ReleaseOutputName deletes the reservation only while it is still empty; a_1.mp4 with content
  // written to it survives.
  EXPECT_FALSE(fs::exists(dir + "a.mp4"));
  std::ofstream(dir + "a_1.mp4") << "a result";
  ReleaseOutputName(dir + "a_1.mp4");
  EXPECT_TRUE(fs::exists(dir + "a_1.mp4"));

  // A folder that cannot be written says why.
  EXPECT_EQ(ReserveOutputName(OutputNameTemplate, "a.avi", dir + "missing/", error), "");
  // A folder that cannot be written gives an empty name, and error holds the system's text for the
  // failing call, here the text for ENOENT.
  EXPECT_EQ(error, std::strerror(ENOENT));
  fs::remove_all(dir);
}

// Reservations made at the same moment (parallel runs, the window and the
// converter) never hand out one name twice.
TEST(MainJob, ConcurrentReservationsGetDistinctNames) {
  // Sixteen threads reserve names for the same source at once. A set as large as the vector proves
  // no name was handed out twice, and the absence of "" proves none failed.
  const std::string dir = (fs::temp_directory_path() / ("pivora-race-" + std::to_string(getpid()))).string() + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> names(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] {
      std::string error;
      names[i] = ReserveOutputName(OutputNameTemplate, "clip.avi", dir, error);
    });
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  EXPECT_EQ(distinct.count(""), 0u);
  fs::remove_all(dir);
}

// A source name at the file system's limit still gives a name that fits
// with a suffix and as a hidden temporary name, cut between characters.
TEST(MainJob, LongNamesAreShortenedOnACharacterBoundary) {
  const std::string dir = (fs::temp_directory_path() / ("pivora-long-" + std::to_string(getpid()))).string() + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string error;
  // Units of one, two and three bytes. The stem grows while the stem, one more unit and ".avi" fit
  // in 255 bytes: for "a" it stops at 251 bytes, so the source is exactly 255.
  for (const std::string unit : {std::string("a"), std::string("\xc3\xa9"), std::string("\xe2\x82\xac")}) {
    std::string stem;
    while (stem.size() + unit.size() + 4 <= 255) stem += unit;
    const std::string source = stem + ".avi";
    ASSERT_LE(source.size(), 255u);
    const std::string first = ReserveOutputName(OutputNameTemplate, source, dir, error);
    ASSERT_FALSE(first.empty()) << error;
    const std::string second = ReserveOutputName(OutputNameTemplate, source, dir, error);
    ASSERT_FALSE(second.empty()) << error;
    // Dropping ".mp4" gives the shortened stem. The second name must reuse that same stem with
    // "_1". The stem must be a prefix of the source stem, and its length a whole number of units,
    // so the cut never splits a character.
    const std::string firstStem = first.substr(0, first.size() - 4);
    EXPECT_EQ(second, firstStem + "_1.mp4");
    EXPECT_EQ(stem.compare(0, firstStem.size(), firstStem), 0);
    EXPECT_EQ(firstStem.size() % unit.size(), 0u) << "cut inside a character";
    // Even with a ten-digit suffix, the hidden temporary name must stay within the 255-byte limit.
    EXPECT_LE(("." + firstStem + "_1234567890.mp4.part").size(), 255u);
  }
  fs::remove_all(dir);
}

// FillMainInputOptions copies the file name and the trim start into the input record.
TEST(MainJob, RecordsCarryTheFixedSettings) {
  TMainJob job;
  job.FileName = "/videos/clip.avi";
  job.TrimStart = 1500;
  job.TrimDuration = 4000;
  job.PresetIndex = 6;
  TInputOptions in;
  FillMainInputOptions(job, in);
  EXPECT_EQ(in.FileName, job.FileName);
  EXPECT_EQ(in.StartTime, 1500);
  EXPECT_TRUE(in.ExtraOptions.empty());  // ".mp4" is not an audio-only output
  job.TrimStart = (int64_t(1) << 32) + 7;  // only the low 32 bits are kept
  FillMainInputOptions(job, in);
  EXPECT_EQ(in.StartTime, 7);

  // The default codec path uses a fixed MPEG-4 video bitrate and fixed audio settings.
  // RecordingTime comes from TrimDuration, the filter chain from preset 6, and the output
  // StartTime stays -1 because the trim is applied on the input side.
  TOutputOptions out;
  FillMainOutputOptions(job, out);
  EXPECT_EQ(out.RecordingTime, 4000);
  EXPECT_EQ(out.Metadata.Comment, OutputCommentText);
  EXPECT_TRUE(out.DisableSubtitles);
  EXPECT_EQ(out.Extension, ".mp4");
  EXPECT_EQ(out.VideoCodec, "mpeg4");
  EXPECT_EQ(out.VideoBitrate, 1300000);
  EXPECT_EQ(out.VideoFilters, "rotate=90,vflip");
  EXPECT_EQ(out.AudioCodec, "libfaac");
  EXPECT_EQ(out.AudioChannels, 2);
  EXPECT_EQ(out.AudioBitrate, 128000);
  EXPECT_EQ(out.AudioSampleRate, 44100);
  EXPECT_EQ(out.TVNorm, 0);
  EXPECT_EQ(out.StartTime, -1);
  EXPECT_EQ(out.MuxerOptions, "movflags=+faststart");
  EXPECT_TRUE(out.PixelFormat.empty() && out.VideoTag.empty() && out.VideoEncoderOptions.empty());
}

// The other codecs: their encoder (the first listed when the libraries are
// not loaded), quality, picture format, tag and options; each crops odd
// sides off after the preset's chain.
TEST(MainJob, RecordsCarryTheCodecsSettings) {
  // Quality -1 or a value outside the codec's range gives its default CRF: 23 for libx264, 35 for
  // libsvtav1. 51 is kept. Only H.265 gets the hvc1 tag.
  const struct {
    TVideoCodec Codec;
    int Quality;
    const char* Encoder;
    const char* Tag;
    const char* Crf;
  } cases[] = {
      {TVideoCodec::vcH264, -1, "libx264", "", "crf=23"},
      {TVideoCodec::vcH264, 51, "libx264", "", "crf=51"},
      {TVideoCodec::vcH264, 0, "libx264", "", "crf=23"},  // lossless is outside the range
      {TVideoCodec::vcH265, 20, "libx265", "hvc1", "crf=20"},
      {TVideoCodec::vcAV1, -1, "libsvtav1", "", "crf=35"},
  };
  for (const auto& c : cases) {
    TMainJob job;
    job.PresetIndex = 3;
    job.VideoCodec = c.Codec;
    job.Quality = c.Quality;
    TOutputOptions out;
    FillMainOutputOptions(job, out);
    SCOPED_TRACE(c.Crf);
    EXPECT_EQ(out.VideoCodec, c.Encoder);
    // These codecs are quality-driven, so the bitrate stays -1.
    EXPECT_EQ(out.VideoBitrate, -1);
    EXPECT_EQ(out.PixelFormat, "yuv420p");
    EXPECT_EQ(out.VideoTag, c.Tag);
    EXPECT_EQ(out.VideoFilters, std::string("rotate=90,") + EvenSizeFilter);
    EXPECT_EQ(out.MuxerOptions, "movflags=+faststart");
    // SplitExtraOptions turns the option string into key/value pairs; threads=auto must come first
    // and the CRF last.
    const auto options = SplitExtraOptions(out.VideoEncoderOptions);
    EXPECT_EQ(options.back().first + "=" + options.back().second, c.Crf);
    EXPECT_EQ(options.front(), std::make_pair(std::string("threads"), std::string("auto")));
  }
}

// EnsureOutputFolder creates every missing level. A folder that already exists succeeds, with or
// without a trailing slash.
TEST(MainJob, OutputFoldersAreCreatedWholeOrTheReasonIsNamed) {
  const std::string dir = (fs::temp_directory_path() / ("pivora-folders-" + std::to_string(getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir + "/notes.txt") << "x";
  std::string error;
  EXPECT_TRUE(EnsureOutputFolder(dir + "/a/b/c/", error)) << error;
  EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
  EXPECT_TRUE(EnsureOutputFolder(dir + "/a/b/c", error));  // there already

  // A path running through a file fails. The message names the file, and when deeper levels were
  // asked for it is wrapped in "Cannot create the output folder" with the full path.
  EXPECT_FALSE(EnsureOutputFolder(dir + "/notes.txt/", error));
  EXPECT_EQ(error, "The output folder " + dir + "/notes.txt is a file, not a folder.");
  EXPECT_FALSE(EnsureOutputFolder(dir + "/notes.txt/x/y", error));
  EXPECT_EQ(error, "Cannot create the output folder " + dir + "/notes.txt/x/y: " + dir +
                       "/notes.txt is a file, not a folder.");
  // Root ignores the mode bits, so this case cannot fail for root and is skipped.
  if (geteuid() != 0) {  // root may write anywhere
    fs::create_directories(dir + "/locked");
    fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(EnsureOutputFolder(dir + "/locked/new", error));
    EXPECT_EQ(error, "Cannot create the output folder " + dir + "/locked/new: Permission denied.");
    // Write access is given back so that remove_all can delete the folder.
    fs::permissions(dir + "/locked", fs::perms::owner_all);
  }
  fs::remove_all(dir);
}

// A "Load library <path> error: <detail>" text is rewritten with the file name after the last
// slash. The detail goes in parentheses only when it is not empty, and the Debian package follows
// from the soname: libavcodec.so.59 gives libavcodec59, libSDL2-2.0.so.0 gives libsdl2-2.0-0.
TEST(MainJob, AMissingLibraryNamesItsDebianPackage) {
  struct TCase {
    std::string loaderError;
    std::string expected;
  };
  const std::vector<TCase> cases = {
      {"Load library /opt/pivora/Dll/libavcodec.so.59 error: libavcodec.so.59: cannot open shared "
       "object file: No such file or directory",
       "The media library libavcodec.so.59 cannot be loaded (libavcodec.so.59: cannot open shared "
       "object file: No such file or directory). It comes with the Debian package libavcodec59: "
       "sudo apt-get install libavcodec59"},
      {"Load library Dll/libswresample.so.4 error: ",
       "The media library libswresample.so.4 cannot be loaded. It comes with the Debian package "
       "libswresample4: sudo apt-get install libswresample4"},
      {"Load library libSDL2-2.0.so.0 error: gone",
       "The media library libSDL2-2.0.so.0 cannot be loaded (gone). It comes with the Debian package "
       "libsdl2-2.0-0: sudo apt-get install libsdl2-2.0-0"},
      {"avcodec_open2 not found", "avcodec_open2 not found"},  // names no library: unchanged
  };
  // A text that names no library, such as a missing symbol, comes back unchanged.
  for (const TCase& c : cases) EXPECT_EQ(LibraryLoadFailureText(c.loaderError), c.expected);
}

}  // namespace
}  // namespace pivora
