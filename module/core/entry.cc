// The module's only exported function: every request of the host arrives here and is served by
// the core's dispatch with the handlers of the tags this build offers.
#include "core/entry.h"

#include "core/request.h"
#include "tags/bannerad/bannerad.h"
#include "tags/creditbank/creditbank.h"
#include "tags/creditcard/creditcard.h"

namespace {

constexpr VOKRequestHandlers kHandlers = [] {
  VOKRequestHandlers handlers;
  handlers.bannerAdTag = &ProcessBannerAdTag;
  handlers.creditBankTag = &ProcessCreditBankTag;
  handlers.creditCardTag = &ProcessCreditCardTag;
  handlers.clickThroughAction = &ProcessBannerAdAction;
  return handlers;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) VOKCode VOKAPI
ProcessVOKRequest(VOKContext* context) {
  return ProcessRequestAtBoundary(context, kHandlers);
}
