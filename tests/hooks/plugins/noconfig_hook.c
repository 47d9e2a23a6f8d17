/* Sample frame hook without Configure: inverts the first row of the first
 * plane. It records whether it was handed a context. */
#include "Hooks/PivoraFrameHook.h"

static int g_processes, g_releases, g_context_seen;

PIVORA_HOOK_EXPORT void Process(void *ctx, PivoraPicture *picture, int pix_fmt, int width,
                                int height, int64_t pts) {
  int bpp = (pix_fmt == PIVORA_PIX_FMT_RGB24 || pix_fmt == PIVORA_PIX_FMT_BGR24) ? 3 : 1;
  int x;
  (void)height;
  (void)pts;
  g_processes++;
  if (ctx) g_context_seen = 1;
  for (x = 0; x < width * bpp; x++) picture->data[0][x] = (uint8_t)(255 - picture->data[0][x]);
}

PIVORA_HOOK_EXPORT void Release(void *ctx) {
  g_releases++;
  if (ctx) g_context_seen = 1;
}

PIVORA_HOOK_EXPORT int NoConfigHookCounter(const char *what) {
  if (what[0] == 'p') return g_processes;
  if (what[0] == 'r') return g_releases;
  return g_context_seen;
}
