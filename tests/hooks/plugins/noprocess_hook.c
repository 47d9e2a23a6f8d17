/* A broken plug-in: Configure without Process. */
#include "Hooks/PivoraFrameHook.h"

static int g_configures;

PIVORA_HOOK_EXPORT int Configure(void **ctxp, int argc, char *argv[]) {
  (void)ctxp;
  (void)argc;
  (void)argv;
  return ++g_configures, 0;
}
