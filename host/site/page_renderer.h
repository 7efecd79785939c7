// Turns a scanned page, its tags run through the commit policy, or an
// action's answer into the HTTP response.
#ifndef VOKHOST_SITE_PAGE_RENDERER_H_
#define VOKHOST_SITE_PAGE_RENDERER_H_

#include <optional>

#include "http/http_types.h"
#include "http/message_page.h"
#include "modules/result_codes.h"
#include "pages/page_scanner.h"
#include "site/commit_policy.h"

namespace vokhost {

// Runs the page's tags in order and builds the answer: the page, a redirect
// when a tag asked for one, or the error page when a tag failed.
// `histories` (null, or one per segment of the page, alive as long as the
// answer) are the CallHistory of its tags.
HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors,
                        CallHistory* histories = nullptr);
// Like RenderPage, except that the page's last tag with a binding may hand
// its commit on: when it did, the answer is left in *held and nothing is
// returned. Nothing of the page is sent before then, so a commit that fails
// still turns it into the error page.
std::optional<HttpResponse> StartPage(const ScannedPage& page, const CallEnvironment& env,
                                      bool inline_errors, HeldAnswer* held,
                                      CallHistory* histories = nullptr);

// Builds the answer of an action from the module's page text.
HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env);

}  // namespace vokhost

#endif  // VOKHOST_SITE_PAGE_RENDERER_H_
