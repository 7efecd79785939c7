// The module's exported entry point, declared for the tests that call it directly.
#ifndef QUORVANE_CORE_ENTRY_H_
#define QUORVANE_CORE_ENTRY_H_

#include "vok_interface.h"

extern "C" VOKCode VOKAPI ProcessVOKRequest(VOKContext* context);

#endif  // QUORVANE_CORE_ENTRY_H_
