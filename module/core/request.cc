// Request dispatch and the exception boundary of the entry point.
#include "core/request.h"

#include <atomic>
#include <cstdint>

#include "core/host_bridge.h"
#include "core/page_services.h"
#include "core/registration.h"
#include "core/settings.h"
#include "core/tag_name.h"
#include "core/vocabulary.h"
#include "foundation/memory.h"

namespace {

// Set by the first initialise request that has warned about a random link key.
std::atomic<bool> link_key_warned{false};

VOKCode Initialize(VOKContext* context) {
  // Comes first so that the host's allocator is in place before the registrations below.
  SetHostAllocator(context->allocate, context->deallocate);
  // Every registration is attempted, whatever the ones before it answered.
  bool ok = RegisterModuleName(context, ModuleName);
  // On a bool, &= still evaluates its right side when ok is already false; && would skip the
  // remaining registrations after the first refusal.
  ok &= RegisterModuleVersion(context, QUORVANE_VERSION);
  ok &= RegisterModuleVendor(context, "Tarnwick Software, Inc.");
  ok &= RegisterVersionTracker(context, VersionTrackerAddress);
  ok &= RegisterTag(context, BannerAdTag, kTagOptionWord);
  ok &= RegisterTag(context, CreditBankTag, kTagOptionWord);
  ok &= RegisterTag(context, CreditCardTag, kTagOptionWord);
  ok &= RegisterAction(context, ClickThroughAction.Text(), ClickThroughAction);
  // The key is tested first, so the flag is set only when a warning is due. exchange returns the
  // old value, so of several requests arriving together just one writes the line.
  if (LinkKeyIsRandom() && !link_key_warned.exchange(true)) {
    WriteLogText(context,
                 "Quorvane Module: QUORVANE_LINK_KEY is missing or is not 30 hexadecimal digits; "
                 "click-through links use a random key until the module is reloaded.");
  }
  return ok ? VOKCode{kVOKOk} : VOKCode{kVOKResultInitializeFailed};
}

VOKCode ProcessTag(VOKContext* context, const VOKRequestHandlers& handlers, VOKString& pageText) {
  // The name is kept in two forms: the host's own spelling is the preference key, while the
  // VOKTagName is compared by key to choose the handler.
  VOKString reported = GetTagName(context);
  VOKTagName tag(reported);
  // A tag that is switched off succeeds with an empty page text, so the tag leaves nothing on the
  // page.
  if (TagSwitchedOff(context, reported)) return kVOKOk;
  VOKRequestHandler handler = nullptr;
  if (tag.Key() == BannerAdTag.Key()) {
    handler = handlers.bannerAdTag;
  } else if (tag.Key() == CreditBankTag.Key()) {
    handler = handlers.creditBankTag;
  } else if (tag.Key() == CreditCardTag.Key()) {
    handler = handlers.creditCardTag;
  }
  // An unknown tag or a null handler is not an error; it ends like a switched-off tag.
  return handler != nullptr ? handler(context, pageText) : VOKCode{kVOKOk};
}

VOKCode ProcessAction(VOKContext* context, const VOKRequestHandlers& handlers,
                      VOKString& pageText) {
  // Lower-cased in the same way as the identity that RegisterAction stores, so that the two keys
  // can match.
  VOKHashedName action(GetActionName(context), VOKHashedName::kLowerCase);
  if (action.Key() != ClickThroughAction.Key() || handlers.clickThroughAction == nullptr) {
    return kVOKOk;
  }
  return handlers.clickThroughAction(context, pageText);
}

// The request code's four characters, or "????" when they are not printable.
void RequestCodeText(VOKWord request, char out[4]) {
  for (int i = 0; i < 4; ++i) {
    // The highest byte comes first. 0x41420143 gives "AB?C", because 0x01 is not printable. Bytes
    // from 0x80 up become '?' whether char is signed or not: they fail one bound or the other.
    char c = static_cast<char>((request >> (24 - 8 * i)) & 0xFF);
    out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
}

}  // namespace

// Handlers only collect text in pageText, which is written once after the switch. Initialise,
// terminate and unknown requests return before that write.
VOKCode DispatchRequest(VOKContext* context, const VOKRequestHandlers& handlers) {
  VOKString pageText;
  VOKCode result = kVOKOk;
  switch (context->request) {
    case kVOKRequestInitialize:
      return Initialize(context);
    case kVOKRequestTag:
      result = ProcessTag(context, handlers, pageText);
      break;
    case kVOKRequestAction:
      result = ProcessAction(context, handlers, pageText);
      break;
    case kVOKRequestGetPreferences:
      pageText = BuildPreferencesPage(context);
      break;
    case kVOKRequestSavePreferences:
      SavePreferencesPage(context);
      break;
    case kVOKRequestTerminate:
      return kVOKOk;
    default:
      return kVOKResultUnknownRequest;
  }
  // The text is written even when the handler returned an error code, and a refused write does not
  // change the result. After saving preferences the text is empty, so no host call is made.
  WritePageText(context, pageText);
  return result;
}

VOKCode ProcessRequestAtBoundary(VOKContext* context, const VOKRequestHandlers& handlers) noexcept {
  // Must come before the try block, since the catch block reads context too.
  if (context == nullptr) return kVOKResultInternalError;
  try {
    return DispatchRequest(context, handlers);
  } catch (...) {
    // The message is built in a local array and sent through the raw callback, with no VOKString
    // involved. The exception may come from a failed allocation, and a second one leaving this
    // noexcept function would end the process.
    char line[] = "Quorvane Module: an internal error ended the request ????.";
    // sizeof counts the NUL, so the last six bytes are the four question marks, the full stop and
    // the NUL; stepping back 6 lands on the first question mark.
    RequestCodeText(context->request, line + sizeof line - 6);
    std::uint32_t count = sizeof line;
    std::uint32_t kind = kVOKLogError;
    // The exception may have been thrown with no callback set, in which case the log line is
    // skipped and the error code alone reports the failure.
    if (context->callback != nullptr) {
      context->callback(context->cookie, kVOKWriteLogText, Arg(line), Arg(&count), 0, 0,
                        Arg(&kind));
    }
    return kVOKResultInternalError;
  }
}
