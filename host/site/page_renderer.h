// Runs module calls for a request (with the database retry rule) and turns
// a scanned page or an action's answer into the HTTP response.
#ifndef VOKHOST_SITE_PAGE_RENDERER_H_
#define VOKHOST_SITE_PAGE_RENDERER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "db/engine.h"
#include "http/http_types.h"
#include "http/message_page.h"
#include "modules/result_codes.h"
#include "modules/services.h"
#include "pages/page_scanner.h"
#include "util/charset.h"

namespace vokhost {

class HostLog;
class ModuleSet;
class PreferenceStore;
struct Module;

struct Stats {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> server_errors{0};  // answers with status >= 500
  std::atomic<uint64_t> failed_tags{0};
  std::atomic<uint64_t> database_retries{0};
};

// What every module call of one request shares.
struct CallEnvironment {
  ModuleSet* modules = nullptr;
  db::Engine* engine = nullptr;
  PreferenceStore* preferences = nullptr;
  HostLog* log = nullptr;
  Stats* stats = nullptr;
  Charset charset = Charset::kUtf8;
  std::string files_folder;  // with a trailing '/'
  std::string region;
  const RequestView* request = nullptr;
  db::RequestInfo journal;  // what the journal says about this request
  // Whether the request keeps the changes of its calls that succeed.
  db::TransactionScope transaction;
};

// The result of one tag or action call, after any database retries.
struct CallOutcome {
  VOKCode result = 0;               // the module's result, or a host code when the store failed
  std::string output;               // as the module wrote it (ISO-8859-1)
  std::vector<db::Report> reports;  // module charset
  std::optional<std::string> redirect;
  int status = 0;
};

// At most this many extra runs of a call whose store asked for a retry.
inline constexpr int kMaxDatabaseRetries = 3;

// Calls the module for a tag (kTag, tag non-null) or an action (kAction).
// Its database changes are committed after it returned, only when it
// succeeded and env.transaction was not rolled back; otherwise (or when it
// throws) they are rolled back. When the store asks for it, the call's
// output, reports and redirect are discarded and it runs again on a fresh
// session, at most kMaxDatabaseRetries times; a failed commit fails the call.
CallOutcome RunCall(Module& module, CallKind kind, const std::string& name, const PageTag* tag,
                    const CallEnvironment& env);

// Runs the page's tags in order and builds the answer: the page, a redirect
// when a tag asked for one, or the error page when a tag failed.
HttpResponse RenderPage(const ScannedPage& page, const CallEnvironment& env, bool inline_errors);

// Builds the answer of an action from the module's page text.
HttpResponse ActionResponse(const CallOutcome& outcome, const CallEnvironment& env);

}  // namespace vokhost

#endif  // VOKHOST_SITE_PAGE_RENDERER_H_
