// Loading and checking the configuration.
#include "config/config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>

#include "util/spelling.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

// Every key a configuration file may hold, tables joined with '.'; NAME
// stands for any one name. A key read below must be listed here (the
// readme_config_reference test compares both with the README).
constexpr std::string_view kKnownKeys[] = {
    "listen",
    "root",
    "state",
    "modules",
    "charset",
    "threads",
    "regions",
    "show_failed_tags_inline",
    "limits.body_bytes",
    "limits.header_bytes",
    "limits.request_seconds",
    "limits.head_seconds",
    "limits.body_min_rate",
    "limits.connections",
    "limits.connections_per_address",
    "limits.arguments",
    "limits.argument_bytes",
    "protection.prefixes",
    "protection.admit",  // a table of prefix = [groups], its keys any prefix
    "protection.guarded",
    "protection.users_file",
    "protection.login_cache_seconds",
    "files.folder",
    "files.csv_encoding",
    "logs.access",
    "logs.host",
    "data_sources.NAME.kind",
    "data_sources.NAME.target",
    "data_sources.NAME.max_connections",
    "preferences.data_source",
    "journal.enabled",
    "journal.skip_databases",
    "journal.keep_days",
    "counting.click_window",
    "counting.view_window",
    "counting.crawlers",
    "counting.pages",
    "counting.actions",
};

// The names known at a level: the next segment of every known key under
// `prefix` (segments of the file's keys so far, NAME already matched).
std::vector<std::string> KnownNamesUnder(const std::vector<std::string>& prefix, bool* any_name) {
  // Collects the segment that follows prefix in each matching key. Under {"limits"} that is
  // "body_bytes", "header_bytes" and so on; under {"data_sources"} there are no fixed names, but
  // *any_name is set; under {"data_sources", "main"} it is "kind", "target" and "max_connections".
  std::vector<std::string> names;
  *any_name = false;
  for (std::string_view key : kKnownKeys) {
    std::vector<std::string_view> segments;
    for (size_t start = 0;;) {
      size_t dot = key.find('.', start);
      segments.push_back(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // A key no longer than the prefix has no next segment. The test also keeps the indexing below
    // within bounds.
    if (segments.size() <= prefix.size()) continue;
    bool matches = true;
    for (size_t i = 0; i < prefix.size() && matches; ++i) {
      matches = segments[i] == "NAME" || segments[i] == prefix[i];
    }
    if (!matches) continue;
    std::string_view next = segments[prefix.size()];
    // "limits" begins many keys but should be listed once, hence the search before adding.
    if (next == "NAME") {
      *any_name = true;
    } else if (std::find(names.begin(), names.end(), next) == names.end()) {
      names.emplace_back(next);
    }
  }
  return names;
}

// {"limits", "connections"} becomes "limits.connections", the form used in messages and in
// kKnownKeys.
std::string Joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : ".") + s;
  return out;
}

// Refuses the first key or table of `table` (at `prefix`) that no known key
// names, with its line and, for a close spelling, the key meant.
bool CheckKnownKeys(const toml::table& table, std::vector<std::string>* prefix,
                    const fs::path& file, std::string* error) {
  // The prefix works as a stack: each key is pushed while it and its inner table are checked, then
  // popped. A refusal returns without popping, so the vector is of no further use after false.
  bool any_name = false;
  std::vector<std::string> names = KnownNamesUnder(*prefix, &any_name);
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    bool known = any_name || std::find(names.begin(), names.end(), name) != names.end();
    prefix->push_back(name);
    if (!known) {
      bool is_table = node.is_table() || node.is_array_of_tables();
      // Only names valid at this level are candidates. An empty guess means none was close, and
      // the message then makes no suggestion.
      std::string guess = ClosestName(name, names);
      std::vector<std::string> meant = *prefix;
      meant.back() = guess;
      std::string shown = is_table ? "table [" + Joined(*prefix) + "]" : "key " + Joined(*prefix);
      *error =
          file.string() + " line " + std::to_string(key.source().begin.line) + ": unknown " + shown;
      if (!guess.empty()) {
        *error += " (did you mean " + (is_table ? "[" + Joined(meant) + "]" : Joined(meant)) + "?)";
      }
      return false;
    }
    bool dummy = false;
    // Descends only where known keys continue. "protection.admit" is a whole key with nothing
    // listed beneath it, so its table is left alone and may use any prefix as a key.
    if (const toml::table* inner = node.as_table();
        inner != nullptr && (!KnownNamesUnder(*prefix, &dummy).empty() || dummy)) {
      if (!CheckKnownKeys(*inner, prefix, file, error)) return false;
    }
    prefix->pop_back();
  }
  return true;
}

// With the base "/etc/site", the value "www" gives "/etc/site/www", while "/srv/www" stays as it
// is.
fs::path From(const fs::path& base, const std::string& value) {
  fs::path p(value);
  return p.is_absolute() ? p : base / p;
}

// A missing key is no error and leaves *out with its default. A present one replaces the default
// entirely, so an empty array empties the list. After false, *out may hold the items read before
// the bad one.
bool ReadStrings(const toml::node_view<const toml::node>& node, const std::string& key,
                 std::vector<std::string>* out, std::string* error) {
  if (!node) return true;
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    *error = key + " must be an array of strings";
    return false;
  }
  out->clear();
  for (const toml::node& item : *array) {
    auto value = item.value<std::string>();
    if (!value) {
      *error = key + " must be an array of strings";
      return false;
    }
    out->push_back(*value);
  }
  return true;
}

// As with ReadStrings, a missing key returns true and keeps the value already in *out, so the
// defaults in Config survive a file that does not mention them.
template <typename T>
bool ReadNumber(const toml::node_view<const toml::node>& node, const std::string& key, T* out,
                std::string* error) {
  if (!node) return true;
  auto value = node.value<int64_t>();
  if (!value || *value < 0) {
    *error = key + " must be a non-negative integer";
    return false;
  }
  *out = static_cast<T>(*value);
  return true;
}

// Unlike the two readers above, this returns true only when a value was read. False means either a
// missing key, with *error untouched, or a value of another type, with *error set. Callers must
// therefore test *error afterwards, and it must be empty when reading begins.
bool ReadString(const toml::node_view<const toml::node>& node, const std::string& key,
                std::string* out, std::string* error) {
  if (!node) return false;
  auto value = node.value<std::string>();
  if (!value) {
    *error = key + " must be a string";
    return false;
  }
  *out = *value;
  return true;
}

}  // namespace

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8080" gives the host
// "::1" and the port 8080. An empty host, as in ":80", means all IPv4 addresses. The outputs are
// written only on success.
bool ParseListen(std::string_view text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = text.substr(0, colon);
  std::string_view p = text.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  int value = 0;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
  // The number must use up the whole text, so "80x" is refused, as are an empty port and one too
  // large for an int, which from_chars reports through ec. Port 0 is accepted.
  if (ec != std::errc() || ptr != p.data() + p.size() || value < 0 || value > 65535) {
    return false;
  }
  *host = h.empty() ? "0.0.0.0" : std::string(h);
  *port = value;
  return true;
}

// Overlays the file's values on *config, so keys that are absent keep what was there. *error must
// be empty on entry, because the ReadString calls signal a wrong type only through it. After
// false, *config may be partly changed and should be dropped.
bool LoadConfigFile(const fs::path& file, Config* config, std::string* error) {
  toml::table table;
  try {
    // parse_file reports a file it cannot open by the same exception as a syntax error.
    table = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    *error = file.string() + ": " + std::string(e.description()) + " (line " +
             std::to_string(e.source().begin.line) + ")";
    return false;
  }
  std::vector<std::string> prefix;
  // Comes before any value is read, so a misspelt key stops the load instead of silently leaving a
  // default in force.
  if (!CheckKnownKeys(table, &prefix, file, error)) return false;
  // Made absolute so that relative paths in the file follow its own folder and not the working
  // directory.
  const fs::path base = fs::absolute(file).parent_path();
  // Indexing through a const reference yields the const node views that the readers take.
  const toml::table& t = table;
  std::string text;
  if (ReadString(t["listen"], "listen", &text, error)) {
    if (!ParseListen(text, &config->listen_host, &config->listen_port)) {
      *error = "listen must be HOST:PORT, not \"" + text + "\"";
      return false;
    }
  }
  // A listen value of the wrong type made ReadString return false just as a missing one does; this
  // is where the two part.
  if (!error->empty()) return false;
  if (ReadString(t["root"], "root", &text, error)) config->root = From(base, text);
  if (ReadString(t["state"], "state", &text, error)) config->state = From(base, text);
  if (ReadString(t["charset"], "charset", &text, error)) {
    if (text == "utf-8" || text == "UTF-8") {
      config->charset = Charset::kUtf8;
    } else if (text == "iso-8859-1" || text == "ISO-8859-1" || text == "latin1") {
      config->charset = Charset::kLatin1;
    } else {
      *error = "charset must be \"utf-8\" or \"iso-8859-1\"";
      return false;
    }
  }
  // Catches a wrong type in root, state or charset, whose reads went on without looking at *error.
  if (!error->empty()) return false;
  std::vector<std::string> modules;
  if (!ReadStrings(t["modules"], "modules", &modules, error)) return false;
  // Read into a local list first because each entry still has to be resolved. The list in *config
  // is cleared only when the key is present, so a file without it keeps what was there.
  if (t["modules"]) {
    config->modules.clear();
    for (const std::string& m : modules) config->modules.push_back(From(base, m));
  }
  if (!ReadNumber(t["threads"], "threads", &config->threads, error)) return false;
  if (!ReadStrings(t["regions"], "regions", &config->regions, error)) return false;
  if (auto inline_errors = t["show_failed_tags_inline"]) {
    if (!inline_errors.is_boolean()) {
      *error = "show_failed_tags_inline must be true or false";
      return false;
    }
    config->show_failed_tags_inline = *inline_errors.value<bool>();
  }

  // Indexing a missing table gives an empty view, so a file without [limits] passes through with
  // the defaults. The chain stops at the first bad value, and *error names that key.
  if (!ReadNumber(t["limits"]["body_bytes"], "limits.body_bytes", &config->limits.body_bytes,
                  error) ||
      !ReadNumber(t["limits"]["header_bytes"], "limits.header_bytes", &config->limits.header_bytes,
                  error) ||
      !ReadNumber(t["limits"]["request_seconds"], "limits.request_seconds",
                  &config->limits.request_seconds, error) ||
      !ReadNumber(t["limits"]["head_seconds"], "limits.head_seconds", &config->limits.head_seconds,
                  error) ||
      !ReadNumber(t["limits"]["body_min_rate"], "limits.body_min_rate",
                  &config->limits.body_min_rate, error) ||
      !ReadNumber(t["limits"]["connections"], "limits.connections", &config->limits.connections,
                  error) ||
      !ReadNumber(t["limits"]["connections_per_address"], "limits.connections_per_address",
                  &config->limits.connections_per_address, error) ||
      !ReadNumber(t["limits"]["arguments"], "limits.arguments", &config->limits.arguments, error) ||
      !ReadNumber(t["limits"]["argument_bytes"], "limits.argument_bytes",
                  &config->limits.argument_bytes, error)) {
    return false;
  }
  if (!ReadStrings(t["protection"]["prefixes"], "protection.prefixes", &config->protected_prefixes,
                   error)) {
    return false;
  }
  // The keys of this table are path prefixes and not fixed names, so it is walked entry by entry.
  // Whether each prefix is also a protected one is left to FinishConfig.
  if (const toml::node* admit = t["protection"]["admit"].node()) {
    const toml::table* table = admit->as_table();
    if (table == nullptr) {
      *error = "protection.admit must be a table of prefix = [groups]";
      return false;
    }
    for (const auto& [prefix, node] : *table) {
      // Quoted in messages as it must be in the file, since a prefix holds '/', which a bare TOML
      // key cannot.
      std::string key = "protection.admit.\"" + std::string(prefix.str()) + "\"";
      std::vector<std::string> groups;
      if (!ReadStrings(toml::node_view<const toml::node>(&node), key, &groups, error)) return false;
      config->admitted_groups[std::string(prefix.str())] = std::move(groups);
    }
  }
  if (!ReadStrings(t["protection"]["guarded"], "protection.guarded", &config->guarded, error)) {
    return false;
  }
  if (ReadString(t["protection"]["users_file"], "protection.users_file", &text, error)) {
    // Stored as written. This path, files.folder and the two log paths belong under the state
    // folder, which --state can still change, so FinishConfig resolves them and not From.
    config->users_file = text;
  }
  if (!ReadNumber(t["protection"]["login_cache_seconds"], "protection.login_cache_seconds",
                  &config->login_cache_seconds, error)) {
    return false;
  }
  if (ReadString(t["files"]["folder"], "files.folder", &text, error)) config->files_folder = text;
  if (ReadString(t["files"]["csv_encoding"], "files.csv_encoding", &text, error)) {
    if (text == "latin1" || text == "iso-8859-1") {
      config->csv_encoding = db::CsvEncoding::kLatin1;
    } else if (text == "utf-8") {
      config->csv_encoding = db::CsvEncoding::kUtf8;
    } else {
      *error = "files.csv_encoding must be \"latin1\" or \"utf-8\", not \"" + text + "\"";
      return false;
    }
  }
  if (ReadString(t["logs"]["access"], "logs.access", &text, error)) config->access_log = text;
  if (ReadString(t["logs"]["host"], "logs.host", &text, error)) config->host_log = text;
  if (ReadString(t["preferences"]["data_source"], "preferences.data_source", &text, error)) {
    config->preferences_source = text;
  }
  // Covers the string reads since the last such test: the users file, the files folder, the CSV
  // encoding, both logs and the preferences source.
  if (!error->empty()) return false;
  if (const toml::node* enabled = t["journal"]["enabled"].node()) {
    // The type is checked first, since value<bool>() would also convert an integer such as 1.
    if (!enabled->is_boolean()) {
      *error = "journal.enabled must be true or false";
      return false;
    }
    config->journal = enabled->value<bool>().value_or(true);
  }
  if (!ReadStrings(t["journal"]["skip_databases"], "journal.skip_databases", &config->journal_skip,
                   error) ||
      !ReadNumber(t["journal"]["keep_days"], "journal.keep_days", &config->journal_keep_days,
                  error)) {
    return false;
  }
  if (!ReadNumber(t["counting"]["click_window"], "counting.click_window",
                  &config->counting.click_window_seconds, error) ||
      !ReadNumber(t["counting"]["view_window"], "counting.view_window",
                  &config->counting.view_window_seconds, error) ||
      !ReadStrings(t["counting"]["crawlers"], "counting.crawlers", &config->counting.crawlers,
                   error) ||
      !ReadStrings(t["counting"]["pages"], "counting.pages", &config->counting.pages, error) ||
      !ReadStrings(t["counting"]["actions"], "counting.actions", &config->counting.actions,
                   error)) {
    return false;
  }

  // Entries are appended in the order the table yields them, whereas the lists above are replaced.
  // An entry needs a target string; without a kind it is taken as "sqlite".
  if (const toml::table* sources = t["data_sources"].as_table()) {
    for (const auto& [name, node] : *sources) {
      const toml::table* entry = node.as_table();
      db::DataSource source;
      source.name = std::string(name.str());
      std::string kind = entry ? entry->get_as<std::string>("kind")
                                     ? entry->get_as<std::string>("kind")->get()
                                     : std::string("sqlite")
                               : std::string();
      auto target = entry ? entry->get_as<std::string>("target") : nullptr;
      if (entry == nullptr || target == nullptr || (kind != "sqlite" && kind != "odbc")) {
        *error = "data_sources." + source.name +
                 " needs kind = \"sqlite\" or \"odbc\" and a target string";
        return false;
      }
      source.kind = kind == "odbc" ? db::DataSource::Kind::kOdbc : db::DataSource::Kind::kSqlite;
      // An SQLite target is a file, so a relative one follows the configuration file's folder. An
      // ODBC target is not a path and is kept word for word.
      source.target = kind == "odbc" ? target->get() : From(base, target->get()).string();
      if (const toml::node* bound = entry->get("max_connections")) {
        auto value = bound->value<int64_t>();
        // value<int64_t>() would also take a whole float such as 4.0, so the type is tested as
        // well. The range makes the cast to int below lossless.
        if (!bound->is_integer() || !value || *value < 1 || *value > 1024) {
          *error = "data_sources." + source.name + ".max_connections must be 1 to 1024";
          return false;
        }
        source.max_connections = static_cast<int>(*value);
      }
      config->data_sources.push_back(std::move(source));
    }
  }
  return true;
}

// Fills in the state paths and checks rules that span several keys, so it runs after the file and
// the command line have both been applied. It must run only once: with the relative state folder
// "data", "users" becomes "data/users", and a second call would make it "data/data/users".
bool FinishConfig(Config* config, std::string* error) {
  auto in_state = [&](fs::path* p, const char* fallback) {
    // An empty path takes the fallback first and is then resolved like a given one: with the state
    // folder "/srv/v", an unset access log becomes "/srv/v/logs/access.log". Absolute paths are
    // left alone.
    if (p->empty()) *p = fallback;
    if (p->is_relative()) *p = config->state / *p;
  };
  in_state(&config->users_file, "users");
  in_state(&config->files_folder, "files");
  in_state(&config->access_log, "logs/access.log");
  in_state(&config->host_log, "logs/vokhost.log");
  std::vector<std::string> admitted;
  for (const auto& [prefix, groups] : config->admitted_groups) {
    // Copied into a vector so that the loop below can check these map keys together with the other
    // lists.
    admitted.push_back(prefix);
    // The host's own prefix counts as protected without being listed. The others are compared as
    // exact strings, so "/a" in admit does not match "/a/" in prefixes.
    bool is_protected = prefix == "/_vokhost/";
    for (const std::string& p : config->protected_prefixes) is_protected |= p == prefix;
    if (!is_protected) {
      *error = "protection.admit names \"" + prefix + "\", which is not in protection.prefixes";
      return false;
    }
  }
  for (std::vector<std::string>* list :
       {&config->regions, &config->protected_prefixes, &config->guarded, &admitted}) {
    for (std::string& prefix : *list) {
      // The empty test comes first because front() on an empty string is undefined.
      if (prefix.empty() || prefix.front() != '/') {
        *error = "path prefix \"" + prefix + "\" must start with '/'";
        return false;
      }
    }
  }
  const Limits& limits = config->limits;
  // Values of zero get this far because ReadNumber refuses only negative ones.
  if (limits.body_bytes == 0 || limits.header_bytes < 1024 || limits.request_seconds == 0 ||
      limits.head_seconds == 0) {
    *error = "limits must allow a body, at least 1024 header bytes and one second";
    return false;
  }
  if (limits.connections < 16 || limits.connections > 1000000) {
    *error = "limits.connections must be between 16 and 1000000";
    return false;
  }
  // Equal values are allowed, so one address may be permitted to take up every connection.
  if (limits.connections_per_address > limits.connections) {
    *error = "limits.connections_per_address must be at most limits.connections";
    return false;
  }
  if (limits.arguments == 0 || limits.argument_bytes == 0) {
    *error = "limits must allow at least one argument of one byte";
    return false;
  }
  if (config->threads > 1024) {
    *error = "threads must be at most 1024";
    return false;
  }
  return true;
}

// For an executable at "/usr/bin/vokhost" this tries "/usr/share/vokhost/site". If that is not a
// folder, or the executable cannot be resolved, the default root of Config is used.
fs::path DefaultSiteRoot(const fs::path& executable) {
  std::error_code ec;
  // main passes "/proc/self/exe", a symbolic link; it has to be resolved before its parent folders
  // mean anything.
  fs::path exe = fs::canonical(executable, ec);
  if (ec) return Config().root;
  fs::path installed = exe.parent_path().parent_path() / "share" / "vokhost" / "site";
  return fs::is_directory(installed, ec) ? installed : Config().root;
}

}  // namespace vokhost
