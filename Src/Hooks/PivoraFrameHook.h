/*
 * Frame-hook plug-in interface.
 *
 * A frame hook is a shared library that the converter loads (option "vhook",
 * value: the library path followed by the hook's own arguments) and that may
 * change every decoded video picture in place before it is filtered, scaled
 * and encoded. This header is plain C so that plug-ins can be written in C
 * without the rest of the program's headers.
 *
 * A plug-in exports, with C linkage and default visibility:
 *
 *   "Process"   required. Called on the conversion's worker thread once per
 *               picture, hooks in the order they were added.
 *   "Configure" optional. Called once per added hook on the thread that sets
 *               the conversion's options. argv[0] is the plug-in path as
 *               given, argv[argc] is NULL; the strings stay valid until the
 *               hook is released. Store your state in *ctxp and return 0;
 *               any other result refuses the hook. A plug-in without
 *               Configure is accepted only when it is given no arguments;
 *               its context is then NULL.
 *   "Release"   optional. Called with the context when the hook list is
 *               released (after every conversion run).
 *
 * The same library may be added several times: it is loaded once per process
 * (and never unloaded), and every addition gets its own Configure call and
 * context. Keep per-hook state in the context, not in globals.
 *
 * Pictures: four plane pointers and four line sizes (bytes per row; a line
 * size may be negative for bottom-up planes). The pixel format is FFmpeg 5.1's
 * enum AVPixelFormat value; the most common ones are given below. The time is
 * the picture's presentation time in microseconds.
 */
#ifndef PIVORA_FRAME_HOOK_PLUGIN_H
#define PIVORA_FRAME_HOOK_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PivoraPicture {
  uint8_t *data[4];
  int linesize[4];
} PivoraPicture;

/* enum AVPixelFormat values of FFmpeg 5.1 (libavutil 57). */
#define PIVORA_PIX_FMT_YUV420P 0
#define PIVORA_PIX_FMT_RGB24 2
#define PIVORA_PIX_FMT_BGR24 3

typedef int (*PivoraHookConfigureProc)(void **ctxp, int argc, char *argv[]);
typedef void (*PivoraHookProcessProc)(void *ctx, PivoraPicture *picture, int pix_fmt,
                                      int width, int height, int64_t pts);
typedef void (*PivoraHookReleaseProc)(void *ctx);

#if defined(_WIN32)
#define PIVORA_HOOK_EXPORT __declspec(dllexport)
#else
#define PIVORA_HOOK_EXPORT __attribute__((visibility("default")))
#endif

/* The prototypes a plug-in implements. The host program defines
 * PIVORA_FRAME_HOOK_HOST and only uses the pointer types above. */
#ifndef PIVORA_FRAME_HOOK_HOST
PIVORA_HOOK_EXPORT int Configure(void **ctxp, int argc, char *argv[]);
PIVORA_HOOK_EXPORT void Process(void *ctx, PivoraPicture *picture, int pix_fmt, int width,
                                int height, int64_t pts);
PIVORA_HOOK_EXPORT void Release(void *ctx);
#endif

#ifdef __cplusplus
}
#endif

#endif /* PIVORA_FRAME_HOOK_PLUGIN_H */
