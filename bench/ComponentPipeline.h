// The same job through the converter component, configured the way the
// window and the command-line converter configure it.
#pragma once

#include "Converter/VideoCodecs.h"

#include <string>

namespace pivora::bench {

// Converts input with the given preset (and video codec, at its default
// quality; or losslessly, where the clip allows it) into folder (created
// when missing) and returns the output path. Throws std::runtime_error
// with the component's text.
std::string ConvertWithComponent(const std::string& input, const std::string& folder, int preset,
                                 TVideoCodec codec = TVideoCodec::vcMpeg4, bool lossless = false);

}  // namespace pivora::bench
