// The host's configuration: defaults, the TOML file, command-line overrides.
#ifndef VOKHOST_CONFIG_CONFIG_H_
#define VOKHOST_CONFIG_CONFIG_H_

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "util/charset.h"
#include "util/ip_address.h"
#include "util/store_settings.h"

namespace vokhost {

struct Limits {
  size_t body_bytes = 8 * 1024 * 1024;
  size_t header_bytes = 16 * 1024;
  int request_seconds = 30;
  int head_seconds = 10;        // the whole head; also how long a kept-alive connection idles
  size_t body_min_rate = 1024;  // bytes per second a body must keep after head_seconds
  // The bytes the bodies of all requests in flight may hold together.
  size_t body_budget_bytes = 256 * 1024 * 1024;
  size_t connections = 2048;            // open at once
  size_t connections_per_address = 64;  // 0: no limit per client address
  // Answers waiting for the embedded store's flush at which new requests
  // that may wait too are held back; 0: eight per worker thread.
  size_t held_answers = 0;
  size_t arguments = 10000;                  // of one request
  size_t argument_bytes = 16 * 1024 * 1024;  // their names and values once decoded
};

// [counting]: the requests whose database changes the host does not keep
// (site/counting.h applies them).
struct CountingRules {
  // A click on the same link from the same address within this many
  // seconds of the last one counted does not count; 0: every click counts.
  int click_window_seconds = 30;
  // The same for a view of the same page; 0 (the default): every view counts.
  int view_window_seconds = 0;
  // User-Agent substrings (any letter case) of crawlers, whose requests
  // never count.
  std::vector<std::string> crawlers = {"Googlebot",   "bingbot",     "Slurp",
                                       "DuckDuckBot", "Baiduspider", "YandexBot",
                                       "AhrefsBot",   "SemrushBot",  "facebookexternalhit"};
  std::vector<std::string> pages;                   // path prefixes of pages the rules apply to
  std::vector<std::string> actions = {"BannerAd"};  // action names (any letter case)
};

struct Config {
  std::string listen_host = "127.0.0.1";
  int listen_port = 8080;
  std::filesystem::path root = "examples/site";
  std::filesystem::path state = "state";
  std::vector<std::filesystem::path> modules;  // empty: the module built beside vokhost
  Charset charset = Charset::kUtf8;
  int threads = 0;  // 0: one per processor
  Limits limits;
  // [proxies]: the proxies whose forwarding header names the client (none
  // by default), and which header that is.
  std::vector<IpPrefix> trusted_proxies;
  ForwardingHeader forwarding_header = ForwardingHeader::kXForwardedFor;
  std::vector<std::string> regions;  // path prefixes besides "/"
  std::vector<std::string> protected_prefixes = {"/admin/", "/_vokhost/"};
  // The groups a protected prefix admits; a prefix not named admits "admin".
  std::map<std::string, std::vector<std::string>> admitted_groups;
  // Pages (or prefixes) served only on a guard's redirect for the same login.
  std::vector<std::string> guarded;
  std::filesystem::path users_file;  // empty: <state>/users
  int login_cache_seconds = 60;
  std::filesystem::path files_folder;               // empty: <state>/files
  CsvEncoding csv_encoding = CsvEncoding::kLatin1;  // of export files
  std::string import_form;                          // "/page?name=value&name={file}"; empty: none
  std::filesystem::path access_log;                 // empty: <state>/logs/access.log
  std::filesystem::path host_log;                   // empty: <state>/logs/vokhost.log
  std::vector<DataSource> data_sources;
  std::string preferences_source;  // [preferences] data_source; empty: the embedded store
  bool show_failed_tags_inline = false;
  // [journal]: the change journal (see db::EngineOptions).
  bool journal = true;
  std::vector<std::string> journal_skip;
  int journal_keep_days = 400;
  CountingRules counting;
};

// Reads a TOML configuration file over the defaults in *config. Relative
// paths are taken from the file's folder (root, state, modules, data source
// files) or from the state folder (users file, files folder, logs). Returns
// false with a reason in *error.
bool LoadConfigFile(const std::filesystem::path& file, Config* config, std::string* error);

// Parses "HOST:PORT" (or ":PORT", "[v6]:PORT"). Returns false when malformed.
bool ParseListen(std::string_view text, std::string* host, int* port);

// Fills the paths left empty from the state folder and checks the prefixes
// (each admitted-groups prefix must be a protected one); returns false with
// a reason when a value is out of range.
bool FinishConfig(Config* config, std::string* error);

// The document root to use when neither the configuration nor the command
// line names one: the demo site installed beside the vokhost binary
// (../share/vokhost/site) when it exists, otherwise examples/site in the
// working folder (a build tree).
std::filesystem::path DefaultSiteRoot(const std::filesystem::path& executable);

// The configuration file to read when the command line names none: for an
// installed binary PREFIX/bin/vokhost, the one installed with it,
// PREFIX/etc/vokhost/vokhost.toml (/etc/vokhost/vokhost.toml for the prefix
// /usr), when it exists. Empty otherwise (a binary in a build folder).
std::filesystem::path DefaultConfigFile(const std::filesystem::path& executable);

}  // namespace vokhost

#endif  // VOKHOST_CONFIG_CONFIG_H_
