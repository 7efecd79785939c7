// Request dispatch: what the entry point does with each request code of the host. The tag and
// action handlers are supplied by the caller (the entry point), so this layer does not depend on
// the tag layers.
#ifndef QUORVANE_CORE_REQUEST_H_
#define QUORVANE_CORE_REQUEST_H_

#include "foundation/vok_string.h"
#include "vok_interface.h"

// A tag or action handler: appends its HTML to pageText (never writes the page itself) and
// returns 0 or a four-character failure code.
using VOKRequestHandler = VOKCode (*)(VOKContext* context, VOKString& pageText);

// The handlers of the module's three tags and its action. A null handler stands for a tag or
// action that this build does not offer: its requests give 0 and write nothing.
struct VOKRequestHandlers {
  VOKRequestHandler bannerAdTag = nullptr;
  VOKRequestHandler creditBankTag = nullptr;
  VOKRequestHandler creditCardTag = nullptr;
  VOKRequestHandler clickThroughAction = nullptr;
};

// Serves one request. Exceptions of the library pass through.
VOKCode DispatchRequest(VOKContext* context, const VOKRequestHandlers& handlers);

// DispatchRequest at the C boundary: an exception that reaches it ends the request with
// kVOKResultInternalError after one line in the host's log (written without allocating, so it
// works when memory has run out).
VOKCode ProcessRequestAtBoundary(VOKContext* context, const VOKRequestHandlers& handlers) noexcept;

#endif  // QUORVANE_CORE_REQUEST_H_
