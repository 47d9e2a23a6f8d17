#include "Converter/FFmpegTask.h"

#include "Converter/ConverterOptions.h"
#include "Probe/AVProbe.h"

namespace pivora {

TFFmpeg::TFFmpeg() : FProbe(std::make_unique<TAVProbe>()) {}

TFFmpeg::~TFFmpeg() {
  // The run must be over before the engine goes; the probe only borrows the
  // input, so it lets go of it before the engine frees it.
  StopConversion();
  FProbe->Close();
}

void TFFmpeg::ApplyExtraOptions(const std::string& text, bool streamOptions) {
  ApplyExtraOptionText(*this, text, streamOptions);
}

}  // namespace pivora
