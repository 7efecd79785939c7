// vokhost's command line: serve, render, passwd and check.
#include <systemd/sd-daemon.h>
#include <termios.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "app/journal_command.h"
#include "app/state.h"
#include "config/config.h"
#include "http/access_log.h"
#include "http/http_server.h"
#include "modules/module_loader.h"
#include "site/auth.h"
#include "site/page_check.h"
#include "site/site.h"
#include "util/host_log.h"
#include "util/spelling.h"
#include "util/url.h"
#include "util/version.h"

namespace vokhost {
namespace {

namespace fs = std::filesystem;

// The command line's overrides as typed. An empty member means the option was not given, and
// BuildConfig then keeps what the configuration file or the defaults say.
struct CommonOptions {
  std::string config_file;
  std::string root;
  std::string listen;
  std::string state;
  std::vector<std::string> modules;
};

// Returns the failing exit status, so that a command can report and leave in one statement: return
// Fail(error).
int Fail(const std::string& message) {
  std::cerr << "vokhost: " << message << "\n";
  return 1;
}

// Without --config, an installed vokhost reads the configuration installed
// with it (DefaultConfigFile).
bool BuildConfig(const CommonOptions& options, Config* config, std::string* error) {
  // Settings are applied from weakest to strongest: the default root first, then the file, then
  // the options. Moving this line below LoadConfigFile would overwrite a root set in the file.
  config->root = DefaultSiteRoot("/proc/self/exe");
  fs::path file = options.config_file.empty() ? DefaultConfigFile("/proc/self/exe")
                                              : fs::path(options.config_file);
  // An empty path here means that neither --config nor an installed configuration names a file;
  // the defaults and the options then have to suffice.
  if (!file.empty() && !LoadConfigFile(file, config, error)) return false;
  if (!options.root.empty()) config->root = options.root;
  if (!options.state.empty()) config->state = options.state;
  if (!options.listen.empty() &&
      !ParseListen(options.listen, &config->listen_host, &config->listen_port)) {
    *error = "--listen must be HOST:PORT";
    return false;
  }
  // The --module options replace the file's list instead of adding to it. The default module below
  // comes in only when both lists are empty.
  if (!options.modules.empty()) {
    config->modules.assign(options.modules.begin(), options.modules.end());
  }
  if (config->modules.empty()) config->modules.push_back(DefaultModulePath("/proc/self/exe"));
  // Runs last because it has to see the values after the overrides, not those of the file.
  return FinishConfig(config, error);
}

// Everything a running host holds, built in dependency order and torn down
// in reverse (modules are terminated before the store closes).
struct Host {
  // Declaration order matters, since members are destroyed from the bottom up: site holds pointers
  // to modules, engine and log, and the engine's log callback writes to log, so each must be
  // declared after what it uses.
  Config config;
  HostLog log;
  AccessLog access_log;
  std::unique_ptr<db::Engine> engine;
  ModuleSet modules;
  std::unique_ptr<Site> site;
  int state_lock = -1;  // held by a server (LockState)

  // The body runs before the members are destroyed, so the modules are unloaded while the engine,
  // the site and the log they are given still exist. It also runs after a Start that failed
  // halfway, hence the test for a lock that was not taken.
  ~Host() {
    modules.UnloadAll(&log);
    if (state_lock >= 0) ::close(state_lock);
  }

  // serving: the host of `serve`, which holds the state folder for itself
  // and echoes its log to standard error.
  bool Start(bool serving, std::string* error) {
    // The error_code overload makes an unreadable path count as "not a folder" instead of throwing
    // out of Start.
    std::error_code ec;
    if (!fs::is_directory(config.root, ec)) {
      *error = "document root " + config.root.string() + " is not a folder";
      return false;
    }
    // The state folder has to be prepared before it can be locked, and a server takes the lock
    // before it opens the log or the store, so that a second server on the same folder stops here
    // without touching either.
    if (!PrepareState(config, error)) return false;
    if (serving && !LockState(config.state, &state_lock, error)) return false;
    const bool echo_log = serving;
    if (!log.Open(config.host_log, error)) return false;
    log.set_echo(echo_log);
    // A warning does not stop the start. It goes to the log, which is why the log is opened before
    // the steps that can produce one.
    std::string warning;
    if (!ExportLinkKey(config.state, &warning, error)) return false;
    if (!warning.empty()) log.Write("vokhost", warning);
    db::EngineOptions options;
    options.database_file = (config.state / "vokhost.db").string();
    options.files_folder = config.files_folder;
    options.csv_encoding = config.csv_encoding;
    options.data_sources = config.data_sources;
    options.preferences_source = config.preferences_source;
    options.journal = config.journal;
    options.journal_skip = config.journal_skip;
    options.journal_keep_days = config.journal_keep_days;
    // The callback keeps this Host's address, so the Host must stay where it is while the engine
    // lives. Serve holds it on the heap and Render on its stack, and neither moves it.
    options.log = [this](const std::string& line) { log.Write("vokhost", line); };
    engine = db::Engine::Open(options, error);
    if (engine == nullptr) return false;
    for (const fs::path& file : config.modules) {
      // One module that fails to load ends the start, while Check goes on to the next. A refused
      // registration is milder: the module stays loaded and the refusal is reported.
      if (!modules.Load(file, &log, error)) return false;
      // With the echo on, the log's own line has shown each refusal already.
      if (echo_log) continue;
      // back() is the module that Load has just added, so this must stay directly after the
      // successful Load.
      for (const std::string& refusal : modules.modules().back()->refusals) {
        std::cerr << "vokhost: " << file.string() << ": registration refused: " << refusal << "\n";
      }
    }
    GuardTokens::Key guard_key;
    // The string is used a second time; without clearing it, a warning from ExportLinkKey would be
    // logged again as if it concerned the guard key.
    warning.clear();
    if (!LoadStateSecret(config.state / "guard.key", guard_key.data(), guard_key.size(), &warning,
                         error)) {
      return false;
    }
    if (!warning.empty()) log.Write("vokhost", warning);
    // Built last, because it takes pointers to the modules, the engine and the log, which by now
    // are ready for use.
    site = std::make_unique<Site>(config, &modules, engine.get(), &log, &guard_key);
    return true;
  }

  // SIGHUP: both logs opened afresh at their paths (a rotation has moved
  // them away) and the logins read again. A log that cannot be opened keeps
  // its old file, and says so.
  void Reload() {
    // Called from Serve's sigwait loop, so this is ordinary code on the main thread and not a
    // signal handler: it may allocate, lock and write files. A failure of the first log does not
    // keep the second from being reopened.
    std::string error;
    if (!log.Reopen(&error)) log.Write("vokhost", error);
    if (!access_log.Reopen(&error)) log.Write("vokhost", error);
    site->ReloadLogins();
    log.Write("vokhost", "reopened the logs and reread the logins on SIGHUP");
  }
};

int Serve(const CommonOptions& options) {
  // Held by pointer so that Serve can tear the host down at a chosen point, after the server has
  // stopped. On the early returns below, the server, declared later, is destroyed before the host
  // it points into.
  auto host = std::make_unique<Host>();
  std::string error;
  if (!BuildConfig(options, &host->config, &error)) return Fail(error);
  // Block the stop and reload signals before any thread starts, so that
  // only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Threads inherit the mask of the thread that creates them. A thread started before this call
  // could still take a SIGHUP, whose default action ends the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection that the client has closed raises SIGPIPE, which would end the server;
  // ignored, the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  if (!host->Start(true, &error)) return Fail(error);
  // Opened here and not in Start, because Render shares Start and writes no access log.
  if (!host->access_log.Open(host->config.access_log, &error)) return Fail(error);
  HttpServer server(host->site.get(), host->config, &host->access_log, &host->log);
  // Set before the server starts, so that the first request already finds the statistics. The
  // pointer refers into server, which is why requests must have ended before server goes away.
  host->site->set_server_stats(&server.stats());
  if (!server.Start(&error)) return Fail(error);
  std::string root = fs::absolute(host->config.root).lexically_normal().string();
  std::string address = host->config.listen_host.find(':') != std::string::npos
                            ? "[" + host->config.listen_host + "]"
                            : host->config.listen_host;
  std::printf("vokhost: serving %s on http://%s:%d/\n", root.c_str(), address.c_str(),
              server.port());
  // Standard output is buffered in blocks when it is a pipe or a file, so without the flush the
  // line could stay unseen while the server runs.
  std::fflush(stdout);
  host->log.Write("vokhost", "listening on " + address + ":" + std::to_string(server.port()));
  // Tells systemd that the service is up, so it must follow the successful server.Start. Without a
  // notification socket in the environment, sd_notify does nothing.
  sd_notify(0, "READY=1");
  int received = 0;
  // SIGHUP reloads and waits again; SIGINT or SIGTERM leaves the loop. A further SIGHUP during
  // Reload stays pending and is taken by the next sigwait.
  while (sigwait(&signals, &received) == 0 && received == SIGHUP) {
    sd_notify(0, "RELOADING=1");
    host->Reload();
    sd_notify(0, "READY=1");
  }
  sd_notify(0, "STOPPING=1");
  host->log.Write("vokhost",
                  std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
  // The server works with the site and logs owned by host, so it has to stop before host.reset()
  // destroys them.
  server.Stop();
  host.reset();
  return 0;
}

// Builds a query string or form body from NAME=VALUE arguments. An empty result is also what an
// empty list gives, so callers must test error, not the result. It splits at the first '=':
// "a=b=c" has the name "a" and the value "b=c".
std::string UrlEncodePairs(const std::vector<std::string>& pairs, std::string* error) {
  std::string out;
  for (const std::string& pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      *error = "expected NAME=VALUE, not \"" + pair + "\"";
      return {};
    }
    if (!out.empty()) out.push_back('&');
    out += UrlEncode(std::string_view(pair).substr(0, eq)) + "=" +
           UrlEncode(std::string_view(pair).substr(eq + 1));
  }
  return out;
}

// Handles one request in this process, without a socket or a server. It starts the host with
// serving false, so it does not take the state lock. The page goes to standard output and the
// remarks to standard error, so the output can be redirected to a file.
int Render(const CommonOptions& options, std::string page, const std::vector<std::string>& get,
           const std::vector<std::string>& post) {
  Host host;
  std::string error;
  if (!BuildConfig(options, &host.config, &error)) return Fail(error);
  if (!host.Start(false, &error)) return Fail(error);
  HttpRequest request;
  request.method = post.empty() ? "GET" : "POST";
  // A request target starts with a slash, so "index.html" with --get a=1 becomes
  // "/index.html?a=1".
  if (page.empty() || page.front() != '/') page.insert(page.begin(), '/');
  std::string query = UrlEncodePairs(get, &error);
  if (!error.empty()) return Fail(error);
  request.target = page + (query.empty() ? "" : "?" + query);
  request.headers.emplace_back("host", "localhost");
  // One --post makes the request a POST, but --get arguments stay in the query, so both kinds can
  // be given together. The content type tells the reader of the body that it is form-encoded.
  if (!post.empty()) {
    request.body = UrlEncodePairs(post, &error);
    if (!error.empty()) return Fail(error);
    request.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
  }
  HttpResponse response = host.site->Handle(request);
  // A response carries either a file to be sent or a body in memory. The file is opened in binary
  // mode so that its bytes come out unchanged.
  if (response.file) {
    std::ifstream in(*response.file, std::ios::binary);
    std::cout << in.rdbuf();
  } else {
    std::cout << response.body;
  }
  std::cout.flush();
  if (response.status != 200) {
    std::cerr << "vokhost: status " << response.status;
    for (const auto& [name, value] : response.headers) {
      if (name == "Location") std::cerr << ", Location: " << value;
    }
    std::cerr << "\n";
  }
  // A redirect counts as success: 302 prints its Location above and still gives exit status 0,
  // while 404 gives 1.
  return response.status < 400 ? 0 : 1;
}

// Reads a password from standard input: on a terminal without echo (twice
// when confirm), else its first line.
std::string ReadPassword(bool confirm, bool* ok) {
  std::string password;
  *ok = false;
  if (isatty(STDIN_FILENO)) {
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    // The old settings are kept whole and put back after the input, so nothing but the echo
    // changes. TCSAFLUSH also discards input typed before the prompt.
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::string again;
    // The prompts go to standard error, which keeps standard output free for results such as the
    // journal.
    std::cerr << "Password: " << std::flush;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::getline(std::cin, password);
    if (confirm) {
      std::cerr << "\nPassword again: " << std::flush;
      std::getline(std::cin, again);
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
    if (confirm && password != again) {
      std::cerr << "vokhost: the passwords differ\n";
      return {};
    }
  } else if (!std::getline(std::cin, password)) {
    std::cerr << "vokhost: no password on standard input\n";
    return {};
  }
  // A line piped in with CRLF ends still holds its '\r' after getline. Left in place it would
  // become part of the password, and the same password typed at a terminal would not match.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "vokhost: the password must not be empty\n";
    return {};
  }
  *ok = true;
  return password;
}

// The help text of --allow-short spells this number out, so the two must be changed together.
constexpr size_t kShortestPassword = 8;

// For messages: the names "a" and "b" give "a,b", and an empty list gives "(none)".
std::string Groups(const std::vector<std::string>& groups) {
  std::string out;
  for (const std::string& group : groups) out += (out.empty() ? "" : ",") + group;
  return out.empty() ? "(none)" : out;
}

// A groups value of nullopt and an empty list are different requests: the first states no wish
// about groups, the second asks for none. The user name is checked before the prompt, so that
// nobody types a password for a name that is refused.
int Passwd(const std::string& file, const std::string& user, bool allow_short,
           const std::optional<std::vector<std::string>>& groups) {
  if (!IsValidUserName(user)) return Fail("invalid user name (1-64 characters, no ':' or spaces)");
  bool ok = false;
  std::string password = ReadPassword(true, &ok);
  if (!ok) return 1;
  if (password.size() < kShortestPassword && !allow_short) {
    std::fill(password.begin(), password.end(), '\0');
    return Fail("the password must have at least " + std::to_string(kShortestPassword) +
                " characters (--allow-short allows fewer)");
  }
  std::string error;
  std::string hash = HashPassword(password, &error);
  // The plain text is overwritten as soon as the hash exists, before the error return below, so
  // both outcomes pass through it.
  std::fill(password.begin(), password.end(), '\0');
  if (hash.empty()) return Fail(error);
  std::vector<std::string> saved;
  if (!UpdateUser(file, user, hash, groups, &saved, &error)) return Fail(error);
  // Prints the groups that UpdateUser reports in saved, not those asked for, since without --group
  // the caller does not know them.
  std::cerr << "vokhost: login " << user << " saved in " << file << ", groups " << Groups(saved)
            << "\n";
  return 0;
}

// Shares UpdateUser with Passwd but passes an empty hash, as no password is involved, and a
// definite list of groups, even if empty.
int Group(const std::string& file, const std::string& user, std::vector<std::string> groups) {
  // "a,b" and "a b" both name two groups.
  std::vector<std::string> split;
  for (const std::string& item : groups) {
    size_t start = 0;
    // For "a,,b" the parts are "a", "" and "b", and the empty one is dropped. At the last part
    // comma is npos; the length npos - start is then huge, and substr cuts it to the end of the
    // string.
    for (size_t comma = item.find(',');; comma = item.find(',', start)) {
      std::string part = item.substr(start, comma - start);
      if (!part.empty()) split.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<std::string> saved;
  std::string error;
  if (!UpdateUser(file, user, "", split, &saved, &error)) return Fail(error);
  std::cerr << "vokhost: login " << user << " in " << file << ", groups " << Groups(saved) << "\n";
  return 0;
}

// Checks the configuration without building a Host: it takes no lock and opens no store. After the
// steps at the top, which return at once, it collects problems in status and goes on, so that one
// run reports as many as it can.
int Check(const CommonOptions& options) {
  Config config;
  std::string error;
  if (!BuildConfig(options, &config, &error)) return Fail(error);
  std::error_code ec;
  if (!fs::is_directory(config.root, ec))
    return Fail("document root " + config.root.string() + " is not a folder");
  std::string warning;
  // Start makes this call unconditionally; here it depends on the key file being present, so a
  // state folder without one is passed over.
  if (fs::exists(config.state / "link.key", ec) && !ExportLinkKey(config.state, &warning, &error)) {
    return Fail(error);
  }
  if (!warning.empty()) std::cerr << "vokhost: " << warning << "\n";
  HostLog log;
  ModuleSet modules;
  int status = 0;
  bool all_loaded = true;
  for (const fs::path& file : config.modules) {
    if (!modules.Load(file, &log, &error)) {
      std::cerr << "vokhost: " << error << "\n";
      status = 1;
      all_loaded = false;
      // The loop goes on after a failure so that the other modules are still listed. all_loaded
      // remembers it for the page check below.
      continue;
    }
    const Module& m = *modules.modules().back();
    std::cout << file.string() << ": " << m.name << " " << m.version << " (" << m.vendor << ")\n";
    for (const RegisteredTag& tag : m.tags) std::cout << "  tag " << tag.name << "\n";
    for (const std::string& action : m.actions) std::cout << "  action " << action << "\n";
    for (const std::string& refusal : m.refusals) {
      std::cerr << "vokhost: " << file.string() << ": registration refused: " << refusal << "\n";
      status = 1;
    }
  }
  std::vector<std::string> tags;
  for (const auto& m : modules.modules()) {
    // The names are copied into strings of their own because the modules are unloaded before the
    // pages are checked.
    for (const RegisteredTag& tag : m->tags) tags.push_back(tag.name);
  }
  modules.UnloadAll(&log);
  // Without every module, the tags of the missing one would each be reported.
  size_t unchecked = 0;
  for (const PageProblem& problem : CheckPages(config.root, tags, config.charset)) {
    // Such a tag may belong to the module that failed, so it is counted and not reported. Other
    // page problems do not depend on the modules and are still printed.
    if (problem.unknown_tag && !all_loaded) {
      ++unchecked;
      continue;
    }
    std::cerr << "vokhost: " << problem.file.string();
    // A line of 0 means that the problem has no line to show.
    if (problem.line > 0) std::cerr << " line " << problem.line;
    std::cerr << ": " << problem.message << "\n";
    status = 1;
  }
  if (unchecked > 0) {
    std::cerr << "vokhost: the pages' tags are not checked while a module fails to load ("
              << unchecked << " uses of tags that no loaded module registers)\n";
  }
  if (status == 0) std::cout << "configuration ok\n";
  return status;
}

// The parser keeps references to these members and writes to them during parse, so options must
// outlive it. Without --listen, options->listen stays empty and BuildConfig keeps the configured
// address.
void AddCommon(CLI::App* command, CommonOptions* options, bool serving) {
  command->add_option("--config", options->config_file, "configuration file (TOML)")
      ->check(CLI::ExistingFile);
  command->add_option("--state", options->state, "state folder (database, link key, logs)");
  command->add_option("--module", options->modules, "module file to load (repeatable)");
  command->add_option("--root", options->root, "document root");
  if (serving) command->add_option("--listen", options->listen, "listen address HOST:PORT");
}

// A subcommand, and what it does once its options are parsed (the options
// live in the closure).
struct Command {
  // Owned by the CLI::App it was added to. After parsing it converts to true if its subcommand was
  // given, which is how main picks the one to run.
  CLI::App* command;
  std::function<int()> run;
};

Command AddServe(CLI::App* app) {
  // Shared with the closure because this function returns before the command line is parsed; a
  // local object would be gone when the parser writes to it. The other Add functions rely on the
  // same arrangement.
  auto options = std::make_shared<CommonOptions>();
  CLI::App* serve = app->add_subcommand("serve", "serve the site over HTTP");
  AddCommon(serve, options.get(), true);
  return {serve, [options] { return Serve(*options); }};
}

Command AddRender(CLI::App* app) {
  struct Options {
    CommonOptions common;
    std::string page;
    std::vector<std::string> get, post;
  };
  auto options = std::make_shared<Options>();
  CLI::App* render = app->add_subcommand("render", "render one page to standard output");
  render->add_option("PAGE", options->page, "page path under the document root")->required();
  AddCommon(render, &options->common, false);
  render->add_option("--get", options->get, "query argument NAME=VALUE (repeatable)");
  render->add_option("--post", options->post, "posted argument NAME=VALUE (repeatable)");
  return {render, [options] {
            return Render(options->common, options->page, options->get, options->post);
          }};
}

Command AddPasswd(CLI::App* app) {
  struct Options {
    std::string users_file, user;
    bool allow_short = false;
    std::vector<std::string> groups;
    CLI::Option* group_option = nullptr;
  };
  auto options = std::make_shared<Options>();
  CLI::App* passwd =
      app->add_subcommand("passwd", "add or change a login (password read from standard input)");
  passwd->add_option("USERSFILE", options->users_file, "users file")->required();
  passwd->add_option("USER", options->user, "user name")->required();
  // Kept so that the closure can ask whether --group was given. An option holding a list would
  // also take the words after it; with extra arguments off, "--group a FILE USER" leaves FILE and
  // USER to the positionals, and "a,b" is split by the delimiter.
  options->group_option =
      passwd
          ->add_option("--group", options->groups,
                       "the login's groups (repeatable or comma-separated); a new login joins "
                       "none, the first one of a file \"admin\"; a changed one keeps its own")
          ->delimiter(',')
          ->allow_extra_args(false);
  passwd->add_flag("--allow-short", options->allow_short,
                   "accept a password of fewer than 8 characters");
  return {passwd, [options] {
            std::optional<std::vector<std::string>> groups;
            // An empty --group "" gives a list without names, which removes the groups, whereas
            // leaving the option out passes nullopt.
            if (options->group_option->count() > 0) {
              groups.emplace();
              for (const std::string& name : options->groups) {
                if (!name.empty()) groups->push_back(name);
              }
            }
            return Passwd(options->users_file, options->user, options->allow_short, groups);
          }};
}

Command AddGroup(CLI::App* app) {
  struct Options {
    std::string users_file, user;
    std::vector<std::string> groups;
  };
  auto options = std::make_shared<Options>();
  CLI::App* group = app->add_subcommand("group", "set the groups of a login (none: no group)");
  group->add_option("USERSFILE", options->users_file, "users file")->required();
  group->add_option("USER", options->user, "user name")->required();
  group->add_option("GROUP", options->groups, "group names");
  // Without GROUP arguments the list is empty, and the login ends up in no group.
  return {group, [options] { return Group(options->users_file, options->user, options->groups); }};
}

Command AddCheck(CLI::App* app) {
  auto options = std::make_shared<CommonOptions>();
  CLI::App* check = app->add_subcommand("check", "load the modules and check the configuration");
  AddCommon(check, options.get(), false);
  return {check, [options] { return Check(*options); }};
}

Command AddJournal(CLI::App* app) {
  struct Options {
    CommonOptions common;
    JournalCommand command;
    std::string login;
    CLI::Option* login_option = nullptr;
  };
  auto options = std::make_shared<Options>();
  // A reference into the shared options, so the parser fills the very object that the closure uses
  // later.
  JournalCommand& command = options->command;
  CLI::App* journal = app->add_subcommand("journal", "print the change journal (oldest first)");
  // Registers just two of the common options: the journal is read without modules, a document root
  // or a listen address. BuildConfig sees the others as not given.
  journal->add_option("--config", options->common.config_file, "configuration file (TOML)")
      ->check(CLI::ExistingFile);
  journal->add_option("--state", options->common.state, "state folder (database, link key, logs)");
  journal->add_option("--source", command.source, "a data source (default: the embedded store)");
  journal->add_option("--source-user", command.source_user,
                      "the data source's login, when its target holds none (the password is "
                      "read from standard input)");
  journal->add_option("--database", command.database,
                      "module database, e.g. __VOKDB__Credit_Bank__");
  journal->add_option("--record", command.records, "record identifier (repeatable)");
  journal->add_option("--field", command.field, "field name");
  options->login_option =
      journal->add_option("--login", options->login, "login (REMOTE_USER); \"\" for none");
  journal->add_option("--since", command.since, "from this UTC time (2026-12-22[T10:30])");
  journal->add_option("--until", command.until, "before this UTC time; a date includes its day");
  journal->add_option("--format", command.format, "text or csv")
      ->check(CLI::IsMember({"text", "csv"}));
  journal->add_option("--limit", command.limit, "only the newest N entries");
  return {journal, [options] {
            JournalCommand& command = options->command;
            // The count tells --login "" (entries without a login) from no --login at all, which
            // leaves the optional empty and the filter off.
            if (options->login_option->count() > 0) command.login = options->login;
            if (!command.source_user.empty()) {
              bool ok = false;
              // Asked once, without confirmation, as this password is compared elsewhere and not
              // stored. Reading it first means that a missing password fails before the
              // configuration is loaded.
              command.source_password = ReadPassword(false, &ok);
              if (!ok) return 1;
            }
            Config config;
            std::string error;
            if (!BuildConfig(options->common, &config, &error)) return Fail(error);
            int status = RunJournalCommand(config, command, std::cout, std::cerr);
            // Cleared after the run whether it succeeded or not, which is why the status is held
            // in a variable.
            std::fill(command.source_password.begin(), command.source_password.end(), '\0');
            return status;
          }};
}

// The names of app's subcommands, as "serve, render or check" (`last`: "or").
std::string Listed(const std::vector<const CLI::App*>& commands, const char* last) {
  std::string out;
  for (size_t i = 0; i < commands.size(); ++i) {
    // The separator depends on what follows: for two names, i = 1 is already the last and gives
    // "serve or render"; a single name gets no separator.
    if (i > 0) out += i + 1 == commands.size() ? std::string(" ") + last + " " : ", ";
    out += commands[i]->get_name();
  }
  return out;
}

// `vokhost`, `vokhost help [SUBCOMMAND]` and `vokhost UNKNOWN`, which the
// parser would answer with "A subcommand is required" alike. Returns the
// exit status, or nothing when the command line is for the parser.
std::optional<int> AnswerWithoutSubcommand(const CLI::App& app, int argc, char** argv) {
  // Called with a filter, get_subcommands looks through the registered subcommands; without one it
  // would return those parsed, and nothing has been parsed yet.
  const std::vector<const CLI::App*> commands =
      app.get_subcommands([](const CLI::App*) { return true; });
  auto find = [&](const std::string& name) -> const CLI::App* {
    for (const CLI::App* command : commands) {
      if (command->get_name() == name) return command;
    }
    return nullptr;
  };
  const std::string more = " (vokhost --help describes them)";
  if (argc < 2) return Fail("a subcommand is required: " + Listed(commands, "or") + more);
  std::string word = argv[1];
  if (word == "help") {
    // An unknown name after help falls back to the general help, still with status 0.
    const CLI::App* command = argc > 2 ? find(argv[2]) : nullptr;
    std::cout << (command != nullptr ? command->help() : app.help());
    return 0;
  }
  // An option such as --version, an empty word or a known subcommand is left to the parser, which
  // has its own answer for it.
  if (word.empty() || word.front() == '-' || find(word) != nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (const CLI::App* command : commands) names.push_back(command->get_name());
  // An empty guess means that no name is close enough, and the suggestion is then left out.
  std::string guess = ClosestName(word, names);
  return Fail("unknown subcommand " + word +
              (guess.empty() ? "" : " (did you mean " + guess + "?)") + "; the subcommands are " +
              Listed(commands, "and") + more);
}

}  // namespace
}  // namespace vokhost

int main(int argc, char** argv) {
  using namespace vokhost;
  CLI::App app{"vokhost: a web server that runs page-tag modules", "vokhost"};
  app.set_version_flag("--version", std::string("vokhost ") + kVokhostVersion);
  app.require_subcommand(1);
  // A braced list is evaluated from left to right, so this is also the order in which the
  // subcommands are registered. The array must live past parse, because its closures own the
  // options the parser fills.
  const Command commands[] = {AddServe(&app), AddRender(&app), AddPasswd(&app),
                              AddGroup(&app), AddCheck(&app),  AddJournal(&app)};
  // Comes after the registration, whose names it lists, and before parse, which would reject these
  // command lines with a less helpful message.
  if (std::optional<int> status = AnswerWithoutSubcommand(app, argc, argv)) return *status;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0 and their text.
    if (e.get_exit_code() == 0) return app.exit(e);
    // Uses the program's own message form and status 1 in place of the parser's exit codes.
    return Fail(e.what());
  }
  // The parser has required exactly one subcommand, so the first match is the one given.
  for (const Command& command : commands) {
    if (*command.command) return command.run();
  }
  return 1;
}
