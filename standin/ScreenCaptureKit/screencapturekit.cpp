// Screen capture: the library exists so that the binding can open it; the capture
// classes come with the screenshot feature.
#include "standin/desktop/desktop.h"

extern "C" __attribute__((visibility("default"))) int zr_screencapturekit_standin(void) {
  return zrd_permission(zrd_permission_screen_recording);
}
