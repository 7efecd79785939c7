// Request routing, protected paths and the page cache.
#include "site/site.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "modules/module_loader.h"
#include "modules/request_view.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "site/click_link.h"
#include "site/paths.h"
#include "util/ascii.h"
#include "util/host_log.h"
#include "util/html.h"
#include "util/task_pool.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

// What the module calls of a page or an action use, kept on the heap so
// that an answer held back for durability can finish later.
struct CallScope {
  explicit CallScope(HttpRequestView request_view) : view(std::move(request_view)) {}
  HttpRequestView view;
  // Declared after view and so destroyed before it, while the view that env points to still
  // exists.
  CallEnvironment env;  // env.request points to view
};

// The answers that may wait for the committer at once, per worker thread,
// unless limits.held_answers says otherwise.
constexpr size_t kHeldAnswersPerWorker = 8;

// Requests to protected paths waiting for a thread; beyond that they are
// served on the worker.
constexpr size_t kMaxQueuedProtected = 1024;

constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, OPTIONS";

// The name of the query argument that carries a pass to a guarded page.
constexpr std::string_view kGuardArgument = "vokhost_guard";

// A request from the loopback interface that names no client behind a
// proxy: a proxy on this machine (nginx in front of vokhost) also connects
// from loopback, but says for whom.
bool IsDirectLoopback(const HttpRequest& request) {
  const std::string& a = request.remote_addr;
  bool loopback = a.starts_with("127.") || a == "::1" || a.starts_with("::ffff:127.");
  return loopback && request.Header("x-forwarded-for") == nullptr &&
         request.Header("forwarded") == nullptr && request.Header("x-real-ip") == nullptr;
}

// For load balancers and monitoring, before any login: the health check
// always, the metrics to a client on this machine that no proxy forwarded.
bool OpenWithoutLogin(const HttpRequest& request, const std::string& path) {
  return path == kHealthPath || (path == kMetricsPath && IsDirectLoopback(request));
}

HttpResponse LoginRequired(bool has_users) {
  // No path of the machine: an anonymous client reads this page.
  HttpResponse response =
      has_users ? MessagePage(401, "Login required", "This part of the site needs a login.")
                : MessagePage(401, "Login required",
                              "No login has been set up yet. The administrator creates the first "
                              "one on the server with vokhost passwd.");
  // This header makes a browser ask for a name and password and repeat the request with them.
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"vokhost\", charset=\"UTF-8\"");
  return response;
}

// The groups of the longest protected prefix that path starts with
// ("/_vokhost/" always counts), or null when no prefix protects it.
const std::vector<std::string>* AdmittedGroups(const Config& config, const std::string& path) {
  // Static, since the function returns a pointer to it.
  static const std::vector<std::string> kAdministrators = {"admin"};
  static const std::string kHostPages(kAdminPrefix);
  const std::string* best = nullptr;
  auto consider = [&](const std::string& prefix) {
    // The longest prefix decides alone: with "/staff/" and "/staff/pay/", a request for
    // "/staff/pay/x" is judged by the groups of "/staff/pay/", and a group admitted to "/staff/"
    // does not count unless listed there too.
    if (PathHasPrefix(path, prefix) && (best == nullptr || prefix.size() > best->size())) {
      best = &prefix;
    }
  };
  consider(kHostPages);
  for (const std::string& prefix : config.protected_prefixes) consider(prefix);
  if (best == nullptr) return nullptr;
  auto it = config.admitted_groups.find(*best);
  // A prefix without groups of its own admits just administrators.
  return it != config.admitted_groups.end() ? &it->second : &kAdministrators;
}

bool IsGuarded(const Config& config, const std::string& path) {
  return std::any_of(config.guarded.begin(), config.guarded.end(),
                     [&](const std::string& prefix) { return PathHasPrefix(path, prefix); });
}

// Parses the query by itself because Authorize needs the pass before ReadArguments has run. The
// first argument of that name counts; none gives an empty string.
std::string QueryValue(const std::string& query, std::string_view name) {
  Arguments arguments;
  ParseUrlEncoded(query, &arguments);
  const std::string* value = FindArgument(arguments, name, 0);
  return value ? *value : std::string();
}

// The store of the host's own state that several hosts share: the engine
// when the preferences live in a data source, else none (memory only).
db::Engine* SharedState(const Config& config, db::Engine* engine) {
  return config.preferences_source.empty() ? nullptr : engine;
}

GuardTokens::Key KeyOrRandom(const GuardTokens::Key* key) {
  if (key != nullptr) return *key;
  GuardTokens::Key out{};
  while (getrandom(out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
    // A key anyone could guess would let anyone forge passes.
    if (errno != EINTR) throw std::runtime_error("no random source for the guard key");
  }
  return out;
}

// The 403 of a guarded page opened directly or again, with a link to the
// folder whose page leads to it.
HttpResponse GuardedRefusal(const std::string& path) {
  // For "/ads/go.html" the folder is "/ads/". It is escaped because it goes into both the link's
  // address and its text.
  std::string folder = HtmlEscape(path.substr(0, path.rfind('/') + 1));
  return ErrorPage(
      403, Charset::kUtf8, "Forbidden",
      {{"", "This page opens only through the page that leads to it, once, soon after."},
       {"", "<a href=\"" + folder + "\">Back to " + folder + "</a>, the page that leads here."}});
}

// "1 second", "30 seconds".
std::string Seconds(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

HttpResponse Refusal(int status, const std::string& title, const std::string& text,
                     int retry_after) {
  HttpResponse response = MessagePage(status, title, text);
  if (retry_after > 0) response.headers.emplace_back("Retry-After", std::to_string(retry_after));
  return response;
}

}  // namespace

// Keeps the pointers it is given, so modules, engine and log have to outlive the Site. auth_ gets
// a quarter of the hardware threads, held between 1 and 4: 16 threads give 4, 8 give 2, and both 2
// and an unknown count of 0 give 1.
Site::Site(const Config& config, ModuleSet* modules, db::Engine* engine, HostLog* log,
           const GuardTokens::Key* guard_key)
    : config_(config),
      modules_(modules),
      engine_(engine),
      log_(log),
      preferences_(engine, std::chrono::seconds(2)),
      auth_(config.users_file, config.login_cache_seconds, log,
            std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 4, 1, 4),
            SharedState(config, engine)),
      counting_(config.counting, nullptr, SharedState(config, engine)),
      guard_tokens_(KeyOrRandom(guard_key), engine),
      link_key_(LinkKeyFromEnvironment()) {
  std::error_code ec;
  // ResolveUnderRoot compares resolved files with root_ component by component, so links in the
  // configured root have to be resolved here. The absolute path is the fallback when the folder
  // cannot be resolved.
  root_ = fs::canonical(config_.root, ec);
  if (ec) root_ = fs::absolute(config_.root);
  fs::path files = fs::absolute(config_.files_folder);
  files_folder_ = files.string();
  // files_folder_ ends in '/' from here on, whether or not it was configured so.
  if (files_folder_.empty() || files_folder_.back() != '/') files_folder_.push_back('/');
  html_type_ = HtmlContentType(config_.charset);
  int threads =
      config_.threads > 0 ? config_.threads : static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency() may return 0, so at least one thread is assumed.
  delivery_ = std::make_unique<HeldDelivery>(std::max(1, threads));
  // Without a configured limit, 4 threads allow 8 * 4 = 32 held answers.
  size_t held_answers = config_.limits.held_answers > 0
                            ? config_.limits.held_answers
                            : kHeldAnswersPerWorker * static_cast<size_t>(std::max(1, threads));
  admission_ = std::make_unique<Admission>(held_answers, std::max(1, threads));
  protected_work_ = std::make_unique<TaskPool>(std::max(1, threads), kMaxQueuedProtected);
}

Site::~Site() = default;

// With no login and no HeldAnswer, Authorize checks the login itself and the response returned is
// complete.
HttpResponse Site::Handle(const HttpRequest& request) { return Answer(request, nullptr, nullptr); }

// Counts the request, routes it, then finishes the response. A held answer sets held->finish; the
// response returned then is an empty placeholder and the real one comes from finish.
HttpResponse Site::Answer(const HttpRequest& request, const Login* login, HeldAnswer* held) {
  stats_.requests.fetch_add(1, std::memory_order_relaxed);
  HttpResponse response = Route(request, login, held);
  bool options_request = request.method == "OPTIONS";
  if (held != nullptr && held->finish) {
    // Wraps the earlier finish so that the error count, the Allow header and the error layout
    // apply to the final response, once. The old function is moved into the capture before the new
    // one is assigned.
    held->finish = [this, options_request, finish = std::move(held->finish)] {
      HttpResponse finished = finish();
      FinishAnswer(options_request, &finished);
      return finished;
    };
    return response;
  }
  FinishAnswer(options_request, &response);
  return response;
}

void Site::FinishAnswer(bool options_request, HttpResponse* response) {
  if (response->status >= 500) stats_.server_errors.fetch_add(1, std::memory_order_relaxed);
  if (options_request) {
    response->headers.emplace_back("Allow", std::string(kAllowedMethods));
  }
  LayOut(response);
}

void Site::LayOut(HttpResponse* page) {
  // A page without an error heading keeps its own look, and so does an error page when the site
  // has no template.
  if (page->error_heading.empty()) return;
  if (std::shared_ptr<const std::string> layout = ErrorLayout()) {
    ApplyErrorTemplate(*layout, config_.charset, page);
  }
}

std::shared_ptr<const std::string> Site::ErrorLayout() {
  struct stat st {};
  std::string file = root_.string() + "/" + std::string(kErrorTemplate);
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  MutexLock lock(&layout_mutex_);
  // The file is read again when its time or size has changed. The lock is held while reading, so
  // other requests wait instead of reading it too.
  if (layout_ == nullptr || layout_mtime_ns_ != mtime || layout_size_ != st.st_size) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return nullptr;
    layout_ = std::make_shared<const std::string>(text.str());
    layout_mtime_ns_ = mtime;
    layout_size_ = st.st_size;
  }
  // Callers share ownership, so a text still in use survives when a later request replaces
  // layout_.
  return layout_;
}

// Returns a response that is ready at once, or nullopt when resume will get a continuation that
// yields it. Open paths go through StartOpen; protected ones first have their login checked and
// are then normally answered in protected_work_.
std::optional<HttpResponse> Site::Start(const HttpRequest& request,
                                        std::function<void(Next)> resume) {
  if (!NeedsLogin(request)) {
    // The request stays unchanged until resume's continuation has run.
    if (admission_->Full() && MayWaitForCommitter(request) &&
        admission_->Park([this, &request, resume] {
          // Start has already returned nullopt when a parked request runs, so a response that
          // StartOpen has ready goes out through resume.
          if (std::optional<HttpResponse> response = StartOpen(request, resume, true)) {
            resume([response = std::move(*response)](const HttpRequest&) mutable {
              return std::move(response);
            });
          }
        })) {
      stats_.parked_requests.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    // Reached when there is room, when the request may not wait, or when Park did not take it.
    // resume was copied into the parked work, so it can be moved here.
    return StartOpen(request, std::move(resume), false);
  }
  // Called once, with the outcome of the login's check; the request stays
  // unchanged until resume's continuation has run.
  auto serve = [this, &request, resume = std::move(resume)](Login checked) {
    // The checked login goes along, so Authorize does not verify it a second time. Without a
    // HeldAnswer the pool's thread stays with the request until its response is complete.
    bool queued = protected_work_->Submit([this, &request, resume, checked] {
      HttpResponse response = Answer(request, &checked, nullptr);
      resume([response = std::move(response)](const HttpRequest&) mutable {
        return std::move(response);
      });
    });
    if (!queued) {
      // With the queue full, the continuation does the work itself wherever resume runs it.
      resume([this, checked](const HttpRequest& same) { return Answer(same, &checked, nullptr); });
    }
  };
  Login login;
  // True means that the outcome is known at once and stands in login; otherwise VerifyAsync calls
  // serve later.
  if (auth_.VerifyAsync(request.Header("authorization"), request.remote_addr, &login, serve)) {
    serve(std::move(login));
  }
  return std::nullopt;
}

bool Site::NeedsLogin(const HttpRequest& request) {
  std::string_view raw_path = std::string_view(request.target).substr(0, request.target.find('?'));
  std::optional<std::string> path = DecodeUrlPath(raw_path);
  // Has to agree with Authorize. A path that cannot be decoded, an open host page and a cross-site
  // request count as needing no login here, because Route answers them without checking one.
  return path && !OpenWithoutLogin(request, *path) && AdmittedGroups(config_, *path) != nullptr &&
         !IsCrossSite(request);
}

void Site::AddGuardPass(const HttpRequest& request, const std::string& user,
                        HttpResponse* response) {
  // A pass travels in a redirect's Location, so other responses are left alone, and so is a site
  // that guards nothing.
  if (response->status < 300 || response->status >= 400 || config_.guarded.empty()) return;
  for (auto& [name, location] : response->headers) {
    if (name != "Location") continue;
    size_t end = location.find_first_of("?#");
    std::string_view target = std::string_view(location).substr(0, end);
    // Only an address on this host: a path, a path relative to the page's
    // folder, or an absolute URL naming the request's own host.
    std::string raw_path;
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos) {
      std::string_view rest = target.substr(scheme + 3);
      // The text up to the first '/' is compared with the whole Host header, port included and
      // case ignored. An address without a path gets no pass.
      size_t slash = rest.find('/');
      const std::string* host = request.Header("host");
      if (host == nullptr || slash == std::string_view::npos ||
          LowerAscii(rest.substr(0, slash)) != LowerAscii(*host)) {
        return;
      }
      raw_path = std::string(rest.substr(slash));
    } else if (target.substr(0, 2) == "//" || target.find(':') != std::string_view::npos) {
      // A target such as "//other/x" names a host, and one with ':' may begin with a scheme such
      // as "mailto:".
      return;
    } else if (!target.empty() && target.front() == '/') {
      raw_path = std::string(target);
    } else {
      // A redirect to "win.html" from "/ads/go.html" becomes "/ads/win.html".
      std::string page = request.target.substr(0, request.target.find('?'));
      raw_path = page.substr(0, page.rfind('/') + 1) + std::string(target);
    }
    // The pass is issued for the decoded path because Authorize admits by the decoded path. A
    // target with a ".." segment is refused by the decoding and gets none.
    std::optional<std::string> path = DecodeUrlPath(raw_path);
    if (!path || !IsGuarded(config_, *path)) return;
    auto now = GuardTokens::Clock::now();
    // A look that changes nothing gets a pass that admits nothing.
    bool paid = request.method == "GET" || request.method == "POST";
    std::string token = guard_tokens_.Issue(user, *path, now, paid);
    std::string pass = std::string(kGuardArgument) + "=" + token;
    // The pass goes before the fragment: "/w.html?a=1#top" becomes
    // "/w.html?a=1&vokhost_guard=TOKEN#top". A '?' behind the '#' belongs to the fragment, so
    // "/w.html#a?b" gets a '?' of its own.
    size_t hash = location.find('#');
    size_t query = location.find('?');
    std::string head = location.substr(0, hash);
    std::string tail = hash == std::string::npos ? std::string() : location.substr(hash);
    location = head + (query == std::string::npos || query > hash ? "?" : "&") + pass + tail;
    return;
  }
}

CallEnvironment Site::Environment(const RequestView* view, const std::string& path,
                                  bool keep_nothing, const std::optional<std::string>& login,
                                  const std::string& address) {
  CallEnvironment env;
  // For a HEAD or OPTIONS request the transaction is rolled back before a module runs.
  if (keep_nothing) env.transaction.Rollback();
  env.modules = modules_;
  env.engine = engine_;
  env.preferences = &preferences_;
  env.log = log_;
  env.stats = &stats_;
  env.charset = config_.charset;
  env.files_folder = files_folder_;
  env.region = RegionFor(path, config_.regions);
  env.request = view;
  env.source_threads = delivery_->source_threads();
  env.journal.path = path;
  if (login) env.journal.login = *login;
  env.journal.address = address;
  return env;
}

CallHistory* Site::ActionHistory(const Binding* binding) {
  MutexLock lock(&action_mutex_);
  // Creates the entry on the first call. The history lives on the heap, so the pointer stays good
  // when the map grows after the lock is released.
  std::unique_ptr<CallHistory>& history = action_histories_[binding];
  if (history == nullptr) history = std::make_unique<CallHistory>();
  return history.get();
}

std::shared_ptr<const fs::path> Site::Resolve(const std::string& path, struct stat* st) {
  std::string candidate;
  candidate.reserve(root_.native().size() + path.size());
  candidate.append(root_.native()).append(path);
  // stat follows links, so st describes the file that the path leads to now.
  if (::stat(candidate.c_str(), st) != 0) return nullptr;
  {
    ReaderLock lock(&cache_mutex_);
    auto it = resolved_.find(path);
    // A cached resolution counts only while the path still leads to the same device and inode. A
    // link pointed at another file fails this test and passes through ResolveUnderRoot again.
    if (it != resolved_.end() && it->second.dev == st->st_dev && it->second.ino == st->st_ino) {
      return it->second.file;
    }
  }
  std::optional<fs::path> found = ResolveUnderRoot(root_, path);
  // Taken again for the resolved path, so that st describes the file that is returned.
  if (!found || ::stat(found->c_str(), st) != 0) return nullptr;
  auto file = std::make_shared<const fs::path>(std::move(*found));
  WriterLock lock(&cache_mutex_);
  // Emptying the whole map bounds its size; files already handed out live on through their
  // shared_ptr.
  if (resolved_.size() > 16384) resolved_.clear();
  resolved_[path] = {file, st->st_dev, st->st_ino};
  return file;
}

std::shared_ptr<const Site::CachedPage> Site::LoadPage(const fs::path& file,
                                                       const struct stat& st) {
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    ReaderLock lock(&cache_mutex_);
    auto it = cache_.find(file.native());
    // A page counts as unchanged while its time and size stay the same.
    if (it != cache_.end() && it->second->mtime_ns == mtime && it->second->size == st.st_size) {
      return it->second;
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  auto page = std::make_shared<CachedPage>();
  page->mtime_ns = mtime;
  page->size = st.st_size;
  // A page that fails to scan is cached too, with its error, until the file changes or the cache
  // is emptied.
  page->ok = ScanPage(
      text.str(), [this](std::string_view name) { return modules_->FindTag(name) != nullptr; },
      config_.charset, &page->page, &page->error);
  // Without a tag that a module offers, the page's text is the same for each request. It is joined
  // once here, and ServeFile sends it without building a call environment.
  if (page->ok && std::none_of(page->page.segments.begin(), page->page.segments.end(),
                               [this](const PageSegment& segment) {
                                 return segment.is_tag && modules_->FindTag(segment.tag.key);
                               })) {
    std::string& plain = page->plain.emplace();
    for (const PageSegment& segment : page->page.segments) plain += segment.text;
  }
  // One history for each segment; they are dropped with the page, so a changed file starts with
  // new ones.
  if (!page->plain) page->histories = std::make_unique<CallHistory[]>(page->page.segments.size());
  WriterLock lock(&cache_mutex_);
  if (cache_.size() > 4096) cache_.clear();
  cache_[file.native()] = page;
  return page;
}

HttpResponse Site::AdminPage(const HttpRequest& request, const std::string& path,
                             const std::string& query, const Arguments& body_args,
                             const std::string& user, bool is_admin) {
  AdminContext site{config_, root_,         files_folder_, modules_,     engine_,
                    log_,    &preferences_, stats_,        server_stats_};
  return ServeAdminPage(site, AdminRequest{request, path, query, body_args, user, is_admin});
}

HttpResponse Site::Route(const HttpRequest& request, const Login* login, HeldAnswer* held) {
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "POST" && method != "OPTIONS") {
    HttpResponse response = MessagePage(405, "Method not allowed", "Use GET or POST.");
    response.headers.emplace_back("Allow", std::string(kAllowedMethods));
    return response;
  }
  RouteState route(request);
  route.held = held;
  route.look = method == "HEAD" || method == "OPTIONS";
  size_t question = request.target.find('?');
  // A view into request.target, which has to stay unchanged while the route is in use.
  route.raw_path = std::string_view(request.target).substr(0, question);
  if (question != std::string::npos) route.query = request.target.substr(question + 1);
  std::optional<std::string> decoded = DecodeUrlPath(route.raw_path);
  if (!decoded) return MessagePage(400, "Bad request", "The request's path is not acceptable.");
  route.path = std::move(*decoded);

  // Comes before Authorize, as these pages need no login. The arguments passed are still empty.
  if (OpenWithoutLogin(request, route.path)) {
    return AdminPage(request, route.path, route.query, route.body_arguments, "", false);
  }

  // Login and guard come first, so the posted form of a refused request is not parsed.
  if (std::optional<HttpResponse> refused = Authorize(&route, login)) return std::move(*refused);
  if (std::optional<HttpResponse> refused = ReadArguments(&route)) return std::move(*refused);
  // user is set here: AdmittedGroups protects this prefix in each configuration, and Authorize has
  // then stored the verified user.
  if (PathHasPrefix(route.path, kAdminPrefix)) {
    HttpResponse response = AdminPage(request, route.path, route.query, route.body_arguments,
                                      *route.user, route.is_admin);
    response.user = *route.user;
    return response;
  }
  // An action's name is tried before the file system, so a file named like an action is not
  // served.
  if (std::optional<HttpResponse> answer = RunAction(&route)) return std::move(*answer);
  return ServeFile(&route);
}

std::optional<HttpResponse> Site::Authorize(RouteState* route, const Login* login) {
  const HttpRequest& request = route->request;
  const std::vector<std::string>* admitted = AdmittedGroups(config_, route->path);
  route->is_protected = admitted != nullptr;
  if (route->is_protected) {
    // A browser sends stored Basic credentials on its own, so a page of another site could
    // otherwise act under the user's login.
    if (IsCrossSite(request)) {
      return MessagePage(403, "Forbidden", "This page cannot be used from another site's page.");
    }
    // Lives outside the if because login points to it until the end of the block.
    Login checked;
    if (login == nullptr) {
      checked = auth_.Verify(request.Header("authorization"), request.remote_addr);
      login = &checked;
    }
    switch (login->result) {
      case Login::Result::kHeldBack:
        return Refusal(429, "Too many failed logins",
                       "Logins from here or for this user have failed too often. Wait " +
                           Seconds(login->retry_after_seconds) + " before the next try.",
                       login->retry_after_seconds);
      case Login::Result::kBusy:
        return Refusal(503, "Busy", "Too many logins are being checked. Try again shortly.",
                       login->retry_after_seconds);
      case Login::Result::kNone:
      case Login::Result::kRefused:
        // Absent and wrong credentials get the same answer, so the browser asks again.
        return LoginRequired(auth_.HasUsers());
      case Login::Result::kVerified:
        break;
    }
    bool member = std::any_of(admitted->begin(), admitted->end(), [&](const std::string& group) {
      return std::find(login->groups.begin(), login->groups.end(), group) != login->groups.end();
    });
    if (!member) {
      HttpResponse refused =
          MessagePage(403, "Forbidden", "Your login does not open this part of the site.");
      refused.user = login->user;
      return refused;
    }
    route->user = login->user;
    // Someone admitted through another group is a member but no administrator.
    route->is_admin =
        std::find(login->groups.begin(), login->groups.end(), "admin") != login->groups.end();
  }
  route->guarded = IsGuarded(config_, route->path);
  if (route->guarded) {
    // Comes after the login because the pass is checked against the user, who is empty on an open
    // page. The last argument is false for HEAD and OPTIONS.
    GuardTokens::Admission admission =
        guard_tokens_.Admit(QueryValue(route->query, kGuardArgument), route->user.value_or(""),
                            route->path, GuardTokens::Clock::now(), !route->look);
    if (admission != GuardTokens::Admission::kAdmitted) {
      // The pass stays good when the store could not record its spending.
      HttpResponse refused =
          admission == GuardTokens::Admission::kUnavailable
              ? Refusal(503, "Busy", "This page cannot be opened just now. Reload it shortly.", 1)
              : GuardedRefusal(route->path);
      if (route->user) refused.user = *route->user;
      return refused;
    }
  }
  return std::nullopt;
}

std::optional<HttpResponse> Site::ReadArguments(RouteState* route) {
  // One budget covers the query and the posted form together.
  ArgumentBudget budget{config_.limits.arguments, config_.limits.argument_bytes};
  // On a protected path the query's arguments are left out of route->arguments, so a link cannot
  // supply them; just posted fields count there. The raw query stays available in route->query.
  if (!route->is_protected && !ParseUrlEncoded(route->query, &route->arguments, &budget)) {
    return MessagePage(414, "URI too long",
                       "The request's query has more arguments than this server accepts.");
  }
  if (route->request.method == "POST") {
    const std::string* type = route->request.Header("content-type");
    switch (ParseBody(type ? *type : std::string(), route->request.body, &route->body_arguments,
                      &budget)) {
      case BodyParse::kMalformed:
        return MessagePage(400, "Bad request", "The posted form data could not be read.");
      case BodyParse::kTooLarge:
        return MessagePage(413, "Content too large",
                           "The posted form has more arguments than this server accepts.");
      default:
        break;
    }
    // Posted fields follow those of the query. body_arguments stays as it is, because AdminPage
    // takes it separately.
    route->arguments.insert(route->arguments.end(), route->body_arguments.begin(),
                            route->body_arguments.end());
  }
  return std::nullopt;
}

std::optional<HttpResponse> Site::RunAction(RouteState* route) {
  std::string_view last = std::string_view(route->path).substr(route->path.rfind('/') + 1);
  // The suffix alone, with no name before it, is no action. nullopt sends the request on to
  // ServeFile.
  if (last.size() <= kActionSuffix.size() ||
      !EqualsIgnoreAsciiCase(last.substr(last.size() - kActionSuffix.size()), kActionSuffix)) {
    return std::nullopt;
  }
  std::string_view action = last.substr(0, last.size() - kActionSuffix.size());
  const Binding* binding = modules_->FindAction(action);
  if (binding == nullptr) return MessagePage(404, "Not found", "No module offers this action.");
  std::string meaning;
  // With a link key set, the click action runs only for a link that reads correctly with that key
  // and names a configured source. Its parts then go to Judge as meaning.
  if (link_key_ && EqualsIgnoreAsciiCase(action, kClickAction)) {
    ClickLink link;
    if (!ReadClickLink(route->arguments, *link_key_, &link) ||
        !IsConfiguredSource(config_, link.source)) {
      return MessagePage(404, "Not found", "There is no such link on this site.");
    }
    meaning = link.id + '\n' + link.url + '\n' + link.source;
  }
  // The arguments are moved out of route, which works because each path from here on answers the
  // request and none returns nullopt.
  auto scope = std::make_shared<CallScope>(
      HttpRequestView(route->request, route->path, route->query, std::move(route->arguments),
                      route->user, root_.native()));
  CallEnvironment& env = scope->env;
  env =
      Environment(&scope->view, route->path, route->look, route->user, route->request.remote_addr);
  // Judge returns an empty string when the call counts, else the reason why not. Protected paths
  // and HEAD or OPTIONS requests are not judged.
  if (!route->is_protected && !route->look) {
    std::string reason =
        counting_.Judge(route->request, route->path, route->query, action, meaning);
    if (!reason.empty()) env.transaction.NotCounted(std::move(reason));
  }
  CallHistory* history = ActionHistory(binding);
  CallOutcome outcome = RunCall(*binding->module, CallKind::kAction, binding->name, nullptr, env,
                                route->held != nullptr, history);
  // Capturing scope keeps the view and the environment alive until a held answer is finished.
  auto answer = [scope, user = route->user](const CallOutcome& outcome) {
    HttpResponse response = ActionResponse(outcome, scope->env);
    if (user) response.user = *user;
    return response;
  };
  if (outcome.held) {
    HoldAnswer(std::move(outcome), *binding->module, CallKind::kAction, binding->name, nullptr,
               scope->env, history, std::move(answer), route->held);
    return HttpResponse();
  }
  return answer(outcome);
}

HttpResponse Site::PlainPage(const RouteState& route, const std::string& text) {
  // Its view still starts the counting window of its path, as a page with
  // tags does; it changes nothing that a count could keep.
  if (!route.is_protected && !route.look)
    counting_.Judge(route.request, route.path, route.query, "");
  HttpResponse response;
  response.headers.emplace_back("Content-Type", html_type_);
  response.body = text;
  // A copy kept by the browser would show the page again without a pass.
  if (route.guarded) response.headers.emplace_back("Cache-Control", "no-store");
  if (route.user) response.user = *route.user;
  return response;
}

HttpResponse Site::ServeFile(RouteState* route) {
  const std::string& path = route->path;
  HttpResponse response;
  struct stat st {};
  std::shared_ptr<const fs::path> file = Resolve(path, &st);
  if (!file) return MessagePage(404, "Not found", "There is no such page on this site.");
  if (S_ISDIR(st.st_mode)) {
    // With the slash added, relative links on the folder's page resolve inside the folder. The raw
    // path is used, so "/my%20ads" redirects to "/my%20ads/" with its escape intact.
    if (path.back() != '/') {
      response.status = 301;
      // One leading slash: "//ads/" would name the host "ads".
      size_t start = route->raw_path.find_first_not_of('/');
      std::string location = "/";
      location.append(route->raw_path.substr(start)).append("/");
      if (!route->query.empty()) location.append("?").append(route->query);
      response.headers.emplace_back("Location", std::move(location));
      return response;
    }
    // st is filled anew and describes index.html from here on.
    file = Resolve(path + "index.html", &st);
    if (!file) return MessagePage(404, "Not found", "There is no such page on this site.");
  }
  // index.html may itself be a folder, and devices or sockets are not served either.
  if (!S_ISREG(st.st_mode)) {
    return MessagePage(404, "Not found", "There is no such page on this site.");
  }
  if (IsPageFile(*file)) {
    std::shared_ptr<const CachedPage> page = LoadPage(*file, st);
    if (page == nullptr)
      return MessagePage(404, "Not found", "There is no such page on this site.");
    if (!page->ok) {
      if (log_) {
        log_->Write("vokhost", file->string() + " line " + std::to_string(page->error.line) + ": " +
                                   page->error.message);
      }
      return ErrorPage(500, config_.charset, "This page could not be shown",
                       {{HtmlEscape(page->error.message),
                         "Line " + std::to_string(page->error.line) +
                             " of the page. Please contact the webmaster to report this "
                             "problem."}});
    }
    if (page->plain) return PlainPage(*route, *page->plain);
    auto scope = std::make_shared<CallScope>(HttpRequestView(route->request, path, route->query,
                                                             std::move(route->arguments),
                                                             route->user, root_.native()));
    CallEnvironment& env = scope->env;
    env = Environment(&scope->view, path, route->look, route->user, route->request.remote_addr);
    if (!route->is_protected && !route->look) {
      std::string reason = counting_.Judge(route->request, path, route->query, "");
      if (!reason.empty()) env.transaction.NotCounted(std::move(reason));
    }
    // The request stays unchanged until a held answer has finished.
    auto complete = [this, scope, request = &route->request, user = route->user,
                     guarded = route->guarded](HttpResponse response) {
      // A request not counted gets no pass: a guard's pass is paid for.
      if (scope->env.transaction.uncounted().empty()) {
        AddGuardPass(*request, user.value_or(""), &response);
      }
      if (guarded) response.headers.emplace_back("Cache-Control", "no-store");
      if (user) response.user = *user;
      return response;
    };
    if (route->held == nullptr) {
      return complete(
          RenderPage(page->page, env, config_.show_failed_tags_inline, page->histories.get()));
    }
    // StartPage either returns the finished page or sets held->finish for later.
    std::optional<HttpResponse> rendered = StartPage(
        page->page, env, config_.show_failed_tags_inline, route->held, page->histories.get());
    if (rendered) return complete(std::move(*rendered));
    // The capture of page keeps its segments and histories alive even if the cache is emptied
    // meanwhile. complete adds the pass and the headers to the final response.
    route->held->finish = [page, complete, finish = std::move(route->held->finish)] {
      return complete(finish());
    };
    return HttpResponse();
  }
  if (route->request.method == "POST") {
    HttpResponse refused = MessagePage(405, "Method not allowed", "Files cannot be posted to.");
    refused.headers.emplace_back("Allow", "GET, HEAD, OPTIONS");
    return refused;
  }
  response.status = 200;
  response.headers.emplace_back("Content-Type", std::string(ContentTypeFor(*file)));
  // The response names the file instead of holding its content; the size is the one stat gave in
  // Resolve.
  response.file = *file;
  response.file_size = static_cast<uint64_t>(st.st_size);
  if (route->guarded) response.headers.emplace_back("Cache-Control", "no-store");
  if (route->user) response.user = *route->user;
  return response;
}

}  // namespace vokhost
