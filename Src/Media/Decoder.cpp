/*
 * Opens decoders: a stream's decoder is found by codec id, given a new context filled from the
 * stream's parameters, adjusted by tune, then opened with the packet time base under
 * LibraryLock(). Library result codes are passed back unchanged.
 */
#include "Media/Decoder.h"

#include "Binding/FFmpegLoader.h"
#include "Binding/Stubs.h"

#include <cerrno>
#include <mutex>

namespace pivora {

int OpenDecoder(AVCodecContext* dec, const AVCodec* codec, AVRational packetTimeBase) {
  dec->pkt_timebase = packetTimeBase;
  std::lock_guard<std::recursive_mutex> lock(LibraryLock());
  return ff::avcodec_open2(dec, codec, nullptr);
}

AVCodecContextPtr OpenStreamDecoder(const AVStream* st, int& result,
                                    const std::function<void(AVCodecContext&)>& tune) {
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    result = AVERROR_DECODER_NOT_FOUND;
    return nullptr;
  }
  AVCodecContextPtr dec(ff::avcodec_alloc_context3(codec));
  result = dec ? ff::avcodec_parameters_to_context(dec.get(), st->codecpar) : AVERROR(ENOMEM);
  if (result < 0) return nullptr;
  // Tune runs after the stream parameters are copied, so its settings win, and before the open.
  if (tune) tune(*dec);
  result = OpenDecoder(dec.get(), codec, st->time_base);
  if (result < 0) return nullptr;
  return dec;
}

}  // namespace pivora
