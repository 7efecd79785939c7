// The module's only exported function: every request of the host arrives here.
#include "vok_interface.h"

extern "C" __attribute__((visibility("default"))) VOKCode VOKAPI
ProcessVOKRequest(VOKContext* context) {
  (void)context;
  return kVOKResultUnknownRequest;
}
