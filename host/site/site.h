// The site: routes one HTTP request to a static file, a page, an action or
// the host's own pages, enforcing logins on protected paths.
#ifndef VOKHOST_SITE_SITE_H_
#define VOKHOST_SITE_SITE_H_

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config.h"
#include "http/handler.h"
#include "http/http_types.h"
#include "http/server_stats.h"
#include "modules/preference_store.h"
#include "pages/page_scanner.h"
#include "site/admission.h"
#include "site/auth.h"
#include "site/click_link.h"
#include "site/counting.h"
#include "site/guard_tokens.h"
#include "site/page_renderer.h"
#include "util/mutex.h"

namespace vokhost {

struct Binding;
class HostLog;
class ModuleSet;
class TaskPool;

// The file in the document root that, when present, lays out the host's
// error pages in the site's look (see ApplyErrorTemplate).
inline constexpr std::string_view kErrorTemplate = "vokhost-error.html";

// The host's pages for load balancers and monitoring.
inline constexpr std::string_view kHealthPath = "/_vokhost/health";
inline constexpr std::string_view kMetricsPath = "/_vokhost/metrics";
// The prefix of the host's own pages, and the suffix of an action's path.
inline constexpr std::string_view kAdminPrefix = "/_vokhost/";
inline constexpr std::string_view kActionSuffix = ".vokmodule";

class Site : public RequestHandler {
 public:
  // config must be finished (FinishConfig); modules, engine and log outlive
  // the site. guard_key signs the passes to guarded pages (null: a random
  // key for this site's life). Thread-safe: Handle may run on many threads
  // at once.
  Site(const Config& config, ModuleSet* modules, db::Engine* engine, HostLog* log,
       const GuardTokens::Key* guard_key = nullptr);
  ~Site() override;

  // Checks a login's password on the calling thread.
  HttpResponse Handle(const HttpRequest& request) override;
  // Checks a login's password on the login-checking threads and serves a
  // protected path (the administration pages, whose imports and exports
  // take long) on threads of its own, so that the worker goes on with its
  // other connections; holds back an answer whose changes are not durable
  // yet without blocking the worker, resuming once they are (or failed).
  std::optional<HttpResponse> Start(const HttpRequest& request,
                                    std::function<void(Next)> resume) override;
  // Lays out an error page in the site's template, when it has one.
  void LayOut(HttpResponse* page) override;

  // The HTTP server's counters for the metrics page; set before serving.
  void set_server_stats(const ServerStats* stats) { server_stats_ = stats; }

  // Rereads the logins (on SIGHUP).
  void ReloadLogins() { auth_.Reload(); }

  Stats& stats() { return stats_; }
  const Config& config() const { return config_; }

 private:
  struct CachedPage {
    int64_t mtime_ns = 0;
    int64_t size = 0;
    bool ok = false;
    ScannedPage page;
    ScanError error;
    // The page's whole text when none of its segments is a tag that a
    // module binds: it is answered as it is.
    std::optional<std::string> plain;
    // One per segment of a page with tags: what its tag's last call reached.
    std::unique_ptr<CallHistory[]> histories;
  };

  // What Route learns of a request, step by step.
  struct RouteState {
    explicit RouteState(const HttpRequest& http) : request(http) {}
    const HttpRequest& request;
    std::string_view raw_path;  // as received, within request.target
    std::string query;
    std::string path;  // decoded
    bool is_protected = false;
    bool guarded = false;
    bool look = false;                // HEAD or OPTIONS: runs as GET, keeps no database change
    std::optional<std::string> user;  // the login, on a protected path
    bool is_admin = false;            // the login is in the group "admin"
    Arguments arguments;              // query (not on a protected path), then body
    Arguments body_arguments;
    // Where a page or an action may leave its answer to wait for its
    // changes to become durable; null: they wait on this thread.
    HeldAnswer* held = nullptr;
  };

  // The answer to request; login is the outcome of its credentials' check
  // (null: check them now, when the path needs a login). Its steps follow:
  // each answers a refusal, or nothing to go on.
  // With `held`, the answer may be left in *held instead (finish set; what
  // is returned then means nothing); request must stay unchanged until
  // finish has run.
  HttpResponse Route(const HttpRequest& request, const Login* login, HeldAnswer* held);
  // Protected paths (login, groups, cross-site requests) and guarded pages.
  std::optional<HttpResponse> Authorize(RouteState* r, const Login* login);
  // The query's and the posted body's arguments, within the limits.
  std::optional<HttpResponse> ReadArguments(RouteState* r);
  // The answer of an action, or nothing when the path names none. A click
  // through a banner ad's link whose data-source values were changed is
  // refused.
  std::optional<HttpResponse> RunAction(RouteState* r);
  // A folder, a page or a static file.
  HttpResponse ServeFile(RouteState* r);
  // The answer of a page without tags whose text is `text`: what the page
  // with its tags run would answer.
  HttpResponse PlainPage(const RouteState& r, const std::string& text);
  // Route's answer, counted in the stats and finished by FinishAnswer
  // (see Route for `held`).
  HttpResponse Answer(const HttpRequest& request, const Login* login, HeldAnswer* held);
  // What every answer gets on its way out: the count of server errors, the
  // allowed methods for an OPTIONS request, the site's error-page layout.
  void FinishAnswer(bool options_request, HttpResponse* response);
  // True iff request's path needs a login and the request is not refused
  // before one is checked.
  bool NeedsLogin(const HttpRequest& request);
  // Start for a request without a login to check: answers it, or holds its
  // answer until its changes are durable (then nullopt). admitted: it holds
  // an admission slot already (a parked request, started), given back once
  // its answer no longer waits.
  std::optional<HttpResponse> StartOpen(const HttpRequest& request,
                                        std::function<void(Next)> resume, bool admitted);
  // True iff request is an action or a page with tags whose calls may wait
  // for the embedded store's committer (neither a static file nor a page
  // without tags, nor calls that last used no store or a source that locks
  // rows).
  bool MayWaitForCommitter(const HttpRequest& request);
  // Adds a pass to a redirect that leads to a guarded page.
  void AddGuardPass(const HttpRequest& request, const std::string& user, HttpResponse* response);
  // The site's error-page template (kErrorTemplate in the root), or null
  // when there is none; read again when it changes.
  std::shared_ptr<const std::string> ErrorLayout() EXCLUDES(layout_mutex_);
  // The canonical file for a decoded URL path iff it exists inside the root;
  // *st describes it. A path seen before costs one stat(): the earlier
  // resolution holds while the path still reaches the same file.
  // The entry is shared with the cache, never changed.
  std::shared_ptr<const std::filesystem::path> Resolve(const std::string& path, struct stat* st)
      EXCLUDES(cache_mutex_);
  std::shared_ptr<const CachedPage> LoadPage(const std::filesystem::path& file,
                                             const struct stat& st) EXCLUDES(cache_mutex_);
  // The page under /_vokhost/ that path names (see admin_router.h).
  // user: the login ("" on a page open without one); is_admin: it is in the
  // group "admin".
  HttpResponse AdminPage(const HttpRequest& request, const std::string& path,
                         const std::string& query, const Arguments& body_args,
                         const std::string& user, bool is_admin);
  // keep_nothing: the request's module calls keep none of their database
  // changes (a HEAD or OPTIONS request).
  // login: the request's REMOTE_USER ("" without one); address: its
  // REMOTE_ADDR, for the journal.
  CallEnvironment Environment(const RequestView* view, const std::string& path, bool keep_nothing,
                              const std::optional<std::string>& login, const std::string& address);
  // What the last call of the action of `binding` reached.
  CallHistory* ActionHistory(const Binding* binding) EXCLUDES(action_mutex_);

  // Constant after construction (server_stats_: set before serving).
  Config config_;
  std::filesystem::path root_;  // canonical
  std::string files_folder_;    // with a trailing '/'
  std::string html_type_;       // the Content-Type of the site's pages
  ModuleSet* modules_;
  db::Engine* engine_;
  HostLog* log_;
  const ServerStats* server_stats_ = nullptr;

  // Thread-safe on their own.
  PreferenceStore preferences_;
  Authenticator auth_;
  CountingJudge counting_;
  GuardTokens guard_tokens_;
  // The key of the module's click-through links, when the host knows it.
  std::optional<LinkKey> link_key_;
  Stats stats_;

  // The error-page layout, with its file's modification time and size.
  Mutex layout_mutex_;
  std::shared_ptr<const std::string> layout_ GUARDED_BY(layout_mutex_);
  int64_t layout_mtime_ns_ GUARDED_BY(layout_mutex_) = 0;
  int64_t layout_size_ GUARDED_BY(layout_mutex_) = 0;

  // The scanned pages by file, and the files that URL paths resolved to.
  SharedMutex cache_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const CachedPage>> cache_
      GUARDED_BY(cache_mutex_);
  struct ResolvedPath {
    std::shared_ptr<const std::filesystem::path> file;
    dev_t dev;
    ino_t ino;
  };
  std::unordered_map<std::string, ResolvedPath> resolved_ GUARDED_BY(cache_mutex_);

  Mutex action_mutex_;
  std::unordered_map<const Binding*, std::unique_ptr<CallHistory>> action_histories_
      GUARDED_BY(action_mutex_);

  // Hands held answers back to the workers, rerunning on threads of its own.
  std::unique_ptr<HeldDelivery> delivery_;
  // Parks the requests that arrive while many answers wait for the
  // committer, and starts them as those go.
  std::unique_ptr<Admission> admission_;
  // Serves the requests to protected paths for Start; last: its threads
  // stop first.
  std::unique_ptr<TaskPool> protected_work_;
};

}  // namespace vokhost

#endif  // VOKHOST_SITE_SITE_H_
