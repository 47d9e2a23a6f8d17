// RAII owners for library objects. Each alias frees its object through the
// binding table; no other code calls a library free function.
#pragma once

#include "Binding/Stubs.h"

#include <memory>
#include <type_traits>

namespace pivora {

// Slot is the binding-table entry of the library's free function. Functions
// taking T* get the pointer; those taking only T** (av_frame_free and the
// like) get the address of a local copy. T* is tried first because a T**
// also converts to the void* of av_free.
template <typename T, auto* Slot>
struct LibDeleter {
  void operator()(T* p) const noexcept {
    if (!p || !*Slot) return;
    if constexpr (std::is_invocable_v<decltype(*Slot), T*>) {
      (*Slot)(p);
    } else {
      (*Slot)(&p);
    }
  }
};

template <typename T, auto* Slot>
using LibPtr = std::unique_ptr<T, LibDeleter<T, Slot>>;

namespace detail {
// Owners that do more than one library call: a local file's I/O context
// (UnicodeProtocol.cpp) goes with its buffer and its descriptor, and an
// opened input (MediaFiles.cpp) with the I/O context it reads through.
void FreeUnicodeIO(AVIOContext* io);
void CloseMediaInput(AVFormatContext** context);
inline void (*const FreeUnicodeIOSlot)(AVIOContext*) = &FreeUnicodeIO;
inline void (*const CloseMediaInputSlot)(AVFormatContext**) = &CloseMediaInput;
}  // namespace detail

using AVFramePtr = LibPtr<AVFrame, &ff::av_frame_free>;
using AVPacketPtr = LibPtr<AVPacket, &ff::av_packet_free>;
using AVCodecContextPtr = LibPtr<AVCodecContext, &ff::avcodec_free_context>;
// An opened input (avformat_open_input or OpenMediaInput) and an output or
// bare context.
using AVInputContextPtr = LibPtr<AVFormatContext, &detail::CloseMediaInputSlot>;
using AVFormatContextPtr = LibPtr<AVFormatContext, &ff::avformat_free_context>;
using UnicodeIOPtr = LibPtr<AVIOContext, &detail::FreeUnicodeIOSlot>;  // from OpenUnicodeIO
using SwsContextPtr = LibPtr<SwsContext, &ff::sws_freeContext>;
using SwrContextPtr = LibPtr<SwrContext, &ff::swr_free>;
using AVFilterGraphPtr = LibPtr<AVFilterGraph, &ff::avfilter_graph_free>;
using AVFilterInOutPtr = LibPtr<AVFilterInOut, &ff::avfilter_inout_free>;
using AVAudioFifoPtr = LibPtr<AVAudioFifo, &ff::av_audio_fifo_free>;
using AVBSFContextPtr = LibPtr<AVBSFContext, &ff::av_bsf_free>;
using AVDictionaryPtr = LibPtr<AVDictionary, &ff::av_dict_free>;
using AVMemPtr = LibPtr<void, &ff::av_free>;
using AVCharPtr = LibPtr<char, &ff::av_free>;
using AVSubtitleContentPtr = LibPtr<AVSubtitle, &ff::avsubtitle_free>;  // frees the rects, not the record
using SDLWavePtr = LibPtr<Uint8, &ff::SDL_FreeWAV>;  // samples of SDL_LoadWAV_RW
using SDLWindowPtr = LibPtr<SDL_Window, &ff::SDL_DestroyWindow>;
using SDLRendererPtr = LibPtr<SDL_Renderer, &ff::SDL_DestroyRenderer>;
using SDLTexturePtr = LibPtr<SDL_Texture, &ff::SDL_DestroyTexture>;

namespace detail {
// A custom I/O context (avio_alloc_context) owns a buffer that it may have
// replaced meanwhile: both go, the buffer first.
inline void FreeCustomIO(AVIOContext** io) {
  if (ff::av_freep) ff::av_freep(&(*io)->buffer);
  ff::avio_context_free(io);
}
inline void (*const FreeCustomIOSlot)(AVIOContext**) = &FreeCustomIO;
}  // namespace detail
using AVIOContextPtr = LibPtr<AVIOContext, &detail::FreeCustomIOSlot>;

}  // namespace pivora
