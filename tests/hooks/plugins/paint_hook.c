/* Sample frame hook: paints a square of one value into the top-left corner
 * of the first plane. Arguments: [value [size]]; value "refuse" makes
 * Configure fail. Counters are exported for the tests. */
#include "Hooks/PivoraFrameHook.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

typedef struct PaintContext {
  int value;
  int size;
} PaintContext;

/* These counters belong to one loaded copy of the library, which is why each test loads its own
   copy. */
static int g_configures, g_processes, g_releases, g_last_argc, g_null_terminated;
/* Stays -1 until the first Process call. */
static int64_t g_last_pts = -1;
/* The first four arguments, each cut to 511 bytes; the last byte of each zeroed static row is
   never written, so every entry stays terminated. */
static char g_last_argv[4][512];

PIVORA_HOOK_EXPORT int Configure(void **ctxp, int argc, char *argv[]) {
  PaintContext *ctx;
  int i;
  g_configures++;
  g_last_argc = argc;
  /* Records whether the host ends argv with NULL, as C's main receives it. */
  g_null_terminated = argv[argc] == NULL;
  for (i = 0; i < 4; i++) {
    g_last_argv[i][0] = 0;
    if (i < argc) strncpy(g_last_argv[i], argv[i], sizeof g_last_argv[i] - 1);
  }
  /* Refusing before allocating means no context exists, and the host is owed no Release for it. */
  if (argc > 1 && strcmp(argv[1], "refuse") == 0) return 1;
  ctx = (PaintContext *)calloc(1, sizeof *ctx);
  if (!ctx) return 1;
  /* Defaults are value 255 and size 8; atoi gives 0 for text that is not a number. */
  ctx->value = argc > 1 ? atoi(argv[1]) : 255;
  ctx->size = argc > 2 ? atoi(argv[2]) : 8;
  *ctxp = ctx;
  return 0;
}

PIVORA_HOOK_EXPORT void Process(void *opaque, PivoraPicture *picture, int pix_fmt, int width,
                                int height, int64_t pts) {
  PaintContext *ctx = (PaintContext *)opaque;
  int bpp = (pix_fmt == PIVORA_PIX_FMT_RGB24 || pix_fmt == PIVORA_PIX_FMT_BGR24) ? 3 : 1;
  /* The square is clipped to the picture, so a 4x2 picture with size 8 gets a 4x2 patch. */
  int w = ctx->size < width ? ctx->size : width;
  int h = ctx->size < height ? ctx->size : height;
  int y;
  g_processes++;
  g_last_pts = pts;
  /* Each row starts at its own stride and gets w * bpp bytes. */
  for (y = 0; y < h; y++)
    memset(picture->data[0] + (ptrdiff_t)y * picture->linesize[0], ctx->value, (size_t)(w * bpp));
}

PIVORA_HOOK_EXPORT void Release(void *ctx) {
  g_releases++;
  free(ctx);
}

/* Test access: "configures", "processes", "releases", "argc", "terminated". */
PIVORA_HOOK_EXPORT int PaintHookCounter(const char *what) {
  if (!strcmp(what, "configures")) return g_configures;
  if (!strcmp(what, "processes")) return g_processes;
  if (!strcmp(what, "releases")) return g_releases;
  if (!strcmp(what, "argc")) return g_last_argc;
  if (!strcmp(what, "terminated")) return g_null_terminated;
  return -1;
}
PIVORA_HOOK_EXPORT const char *PaintHookArg(int i) { return g_last_argv[i]; }
PIVORA_HOOK_EXPORT int64_t PaintHookLastPts(void) { return g_last_pts; }
