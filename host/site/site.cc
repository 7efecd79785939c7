// Request routing, protected paths and the page cache.
#include "site/site.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "modules/module_loader.h"
#include "modules/request_view.h"
#include "site/paths.h"
#include "util/host_log.h"
#include "util/html.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActionSuffix = ".vokmodule";
constexpr std::string_view kAdminPrefix = "/_vokhost/";

HttpResponse LoginRequired(bool has_users, const fs::path& users_file) {
  HttpResponse response =
      has_users ? MessagePage(401, "Login required", "This part of the site needs a login.")
                : MessagePage(401, "Login required",
                              "No login has been set up yet. Create one on the server with: "
                              "vokhost passwd " +
                                  users_file.string() + " USER");
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"vokhost\", charset=\"UTF-8\"");
  return response;
}

}  // namespace

Site::Site(const Config& config, ModuleSet* modules, db::Engine* engine, HostLog* log)
    : config_(config),
      modules_(modules),
      engine_(engine),
      log_(log),
      preferences_(engine, std::chrono::seconds(2)),
      auth_(config.users_file, config.login_cache_seconds) {
  std::error_code ec;
  root_ = fs::canonical(config_.root, ec);
  if (ec) root_ = fs::absolute(config_.root);
  fs::path files = fs::absolute(config_.files_folder);
  files_folder_ = files.string();
  if (files_folder_.empty() || files_folder_.back() != '/') files_folder_.push_back('/');
}

HttpResponse Site::Handle(const HttpRequest& request) {
  stats_.requests.fetch_add(1, std::memory_order_relaxed);
  HttpResponse response = Route(request);
  if (response.status >= 500) stats_.server_errors.fetch_add(1, std::memory_order_relaxed);
  if (!response.error_heading.empty()) {
    if (std::shared_ptr<const std::string> layout = ErrorLayout()) {
      ApplyErrorTemplate(*layout, config_.charset, &response);
    }
  }
  return response;
}

std::shared_ptr<const std::string> Site::ErrorLayout() {
  struct stat st {};
  std::string file = root_.string() + "/" + std::string(kErrorTemplate);
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  std::lock_guard<std::mutex> lock(layout_mutex_);
  if (layout_ == nullptr || layout_mtime_ns_ != mtime || layout_size_ != st.st_size) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return nullptr;
    layout_ = std::make_shared<const std::string>(text.str());
    layout_mtime_ns_ = mtime;
    layout_size_ = st.st_size;
  }
  return layout_;
}

CallEnvironment Site::Environment(const RequestView* view, const std::string& path) {
  CallEnvironment env;
  env.modules = modules_;
  env.engine = engine_;
  env.preferences = &preferences_;
  env.log = log_;
  env.stats = &stats_;
  env.charset = config_.charset;
  env.files_folder = files_folder_;
  env.region = RegionFor(path, config_.regions);
  env.request = view;
  env.journal.path = path;
  if (view) {
    env.journal.login = view->Cgi("REMOTE_USER").value_or("");
    env.journal.address = view->Cgi("REMOTE_ADDR").value_or("");
  }
  return env;
}

std::optional<fs::path> Site::Resolve(const std::string& path, struct stat* st) {
  std::string candidate = root_.string() + path;
  if (::stat(candidate.c_str(), st) != 0) return std::nullopt;
  {
    std::shared_lock<std::shared_mutex> lock(cache_mutex_);
    auto it = resolved_.find(path);
    if (it != resolved_.end() && it->second.dev == st->st_dev && it->second.ino == st->st_ino) {
      return it->second.file;
    }
  }
  std::optional<fs::path> file = ResolveUnderRoot(root_, path);
  if (!file || ::stat(file->c_str(), st) != 0) return std::nullopt;
  std::unique_lock<std::shared_mutex> lock(cache_mutex_);
  if (resolved_.size() > 16384) resolved_.clear();
  resolved_[path] = {*file, st->st_dev, st->st_ino};
  return file;
}

std::shared_ptr<const Site::CachedPage> Site::LoadPage(const fs::path& file,
                                                       const struct stat& st) {
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::shared_lock<std::shared_mutex> lock(cache_mutex_);
    auto it = cache_.find(file.string());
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
  page->ok = ScanPage(
      text.str(), [this](std::string_view name) { return modules_->FindTag(name) != nullptr; },
      config_.charset, &page->page, &page->error);
  std::unique_lock<std::shared_mutex> lock(cache_mutex_);
  if (cache_.size() > 4096) cache_.clear();
  cache_[file.string()] = page;
  return page;
}

HttpResponse Site::Route(const HttpRequest& request) {
  const std::string& method = request.method;
  if (method != "GET" && method != "HEAD" && method != "POST") {
    HttpResponse response = MessagePage(405, "Method not allowed", "Use GET or POST.");
    response.headers.emplace_back("Allow", "GET, HEAD, POST");
    return response;
  }
  size_t question = request.target.find('?');
  std::string raw_path = request.target.substr(0, question);
  std::string query =
      question == std::string::npos ? std::string() : request.target.substr(question + 1);
  std::optional<std::string> decoded = DecodeUrlPath(raw_path);
  if (!decoded) return MessagePage(400, "Bad request", "The request's path is not acceptable.");
  const std::string& path = *decoded;

  bool is_protected = false;
  for (const std::string& prefix : config_.protected_prefixes) {
    is_protected = is_protected || PathHasPrefix(path, prefix);
  }
  bool is_admin = PathHasPrefix(path, kAdminPrefix);
  std::optional<std::string> user;
  if (is_protected || is_admin) {
    if (IsCrossSite(request)) {
      return MessagePage(403, "Forbidden", "This page cannot be used from another site's page.");
    }
    user = auth_.Verify(request.Header("authorization"));
    if (!user) return LoginRequired(auth_.HasUsers(), config_.users_file);
  }

  Arguments arguments;
  Arguments body_arguments;
  if (!is_protected && !is_admin) ParseUrlEncoded(query, &arguments);
  if (method == "POST") {
    const std::string* type = request.Header("content-type");
    if (ParseBody(type ? *type : std::string(), request.body, &body_arguments) ==
        BodyParse::kMalformed) {
      return MessagePage(400, "Bad request", "The posted form data could not be read.");
    }
    arguments.insert(arguments.end(), body_arguments.begin(), body_arguments.end());
  }

  HttpResponse response;
  if (is_admin) {
    response = AdminPage(request, path, query, body_arguments);
    response.user = *user;
    return response;
  }

  std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
  if (last.size() > kActionSuffix.size() &&
      LowerAscii(last.substr(last.size() - kActionSuffix.size())) == kActionSuffix) {
    std::string_view action = last.substr(0, last.size() - kActionSuffix.size());
    const Binding* binding = modules_->FindAction(action);
    if (binding == nullptr) return MessagePage(404, "Not found", "No module offers this action.");
    HttpRequestView view(request, path, query, std::move(arguments), user, root_.string());
    CallEnvironment env = Environment(&view, path);
    CallOutcome outcome = RunCall(*binding->module, CallKind::kAction, binding->name, nullptr, env);
    response = ActionResponse(outcome, env);
    if (user) response.user = *user;
    return response;
  }

  struct stat st {};
  std::optional<fs::path> file = Resolve(path, &st);
  if (!file) return MessagePage(404, "Not found", "There is no such page on this site.");
  if (S_ISDIR(st.st_mode)) {
    if (path.back() != '/') {
      response.status = 301;
      response.headers.emplace_back("Location",
                                    raw_path + "/" + (query.empty() ? "" : "?" + query));
      return response;
    }
    file = Resolve(path + "index.html", &st);
    if (!file) return MessagePage(404, "Not found", "There is no such page on this site.");
  }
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
    HttpRequestView view(request, path, query, std::move(arguments), user, root_.string());
    response = RenderPage(page->page, Environment(&view, path), config_.show_failed_tags_inline);
    if (user) response.user = *user;
    return response;
  }
  if (method == "POST") {
    HttpResponse refused = MessagePage(405, "Method not allowed", "Files cannot be posted to.");
    refused.headers.emplace_back("Allow", "GET, HEAD");
    return refused;
  }
  response.status = 200;
  response.headers.emplace_back("Content-Type", std::string(ContentTypeFor(*file)));
  response.file = *file;
  response.file_size = static_cast<uint64_t>(st.st_size);
  if (user) response.user = *user;
  return response;
}

}  // namespace vokhost
