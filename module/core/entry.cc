// The module's only exported function: every request of the host arrives here and is served by
// the core's dispatch with the handlers of the tags this build offers.
#include "core/entry.h"

#include "core/request.h"
#include "tags/creditcard/creditcard.h"

namespace {

constexpr VOKRequestHandlers kHandlers = [] {
  VOKRequestHandlers handlers;
  handlers.creditCardTag = &ProcessCreditCardTag;
  return handlers;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) VOKCode VOKAPI
ProcessVOKRequest(VOKContext* context) {
  return ProcessRequestAtBoundary(context, kHandlers);
}
