/*
 * Maps media type numbers and library result codes to display text, keeping no state.
 */
#include "Media/MediaErrors.h"

#include "Binding/Stubs.h"

#include <cerrno>

namespace pivora {

std::string MediaTypeName(int codecType) {
  switch (codecType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    // Any value outside the five known types, including negative ones, lands here.
    default: return "Unknown";
  }
}

std::string LibraryErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A negative return means the library has no description, so the bare number is shown instead,
  // such as "Error number -1234 occurred".
  if (ff::av_strerror(code, text, sizeof text) < 0) return "Error number " + std::to_string(code) + " occurred";
  return text;
}

std::string OpenErrorText(const std::string& name, int code) {
  // A file that no demuxer recognises comes back as invalid data or as
  // EILSEQ; both mean an unknown format.
  if (code == AVERROR_INVALIDDATA || code == AVERROR(EILSEQ)) return name + ": Unknown format";
  switch (code) {
    case AVERROR(EDOM):
      return name +
             ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
             "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
             "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
    case AVERROR(EINVAL): return name + ": Error while parsing header";
    case AVERROR(ENOMEM): return name + ": memory allocation error occurred";
    case AVERROR(EIO):
      return name + ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    case AVERROR(ENOENT): return name + ": no such file or directory";
    case AVERROR(ENAMETOOLONG): return name + ": file name too long";
    // Every code not listed above gets this generic text.
    default: return name + ": Error while opening file";
  }
}

}  // namespace pivora
