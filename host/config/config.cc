// Loading and checking the configuration.
#include "config/config.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/config_keys.h"
#include "util/spelling.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

using config_keys::Key;
using config_keys::Keys;
using config_keys::Type;
using config_keys::Value;
using config_keys::Where;

std::vector<std::string_view> Segments(std::string_view name) {
  std::vector<std::string_view> segments;
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    segments.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return segments;
    start = dot + 1;
  }
}

// True iff the key's first path.size() segments match path (NAME matching
// any); *name is then the segment of path that NAME matched, if any.
bool Matches(const Key& key, const std::vector<std::string>& path, size_t* segments,
             std::string* name) {
  std::vector<std::string_view> parts = Segments(key.name);
  *segments = parts.size();
  if (parts.size() < path.size()) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (parts[i] == "NAME") {
      *name = path[i];
    } else if (parts[i] != path[i]) {
      return false;
    }
  }
  return true;
}

// The key that path names, or null; *name as for Matches.
const Key* FindKey(const std::vector<std::string>& path, std::string* name) {
  for (const Key& key : Keys()) {
    size_t segments = 0;
    if (Matches(key, path, &segments, name) && segments == path.size()) return &key;
  }
  return nullptr;
}

// The names a table at path may hold (*any_name when any name is allowed).
std::vector<std::string> NamesUnder(const std::vector<std::string>& path, bool* any_name) {
  std::vector<std::string> names;
  *any_name = false;
  for (const Key& key : Keys()) {
    size_t segments = 0;
    std::string ignored;
    if (!Matches(key, path, &segments, &ignored) || segments == path.size()) continue;
    std::string next(Segments(key.name)[path.size()]);
    if (next == "NAME") {
      *any_name = true;
    } else if (std::find(names.begin(), names.end(), next) == names.end()) {
      names.push_back(std::move(next));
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

bool ReadStrings(const toml::node& node, std::vector<std::string>* out) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return false;
  for (const toml::node& item : *array) {
    std::optional<std::string> value = item.value<std::string>();
    if (!value) return false;
    out->push_back(std::move(*value));
  }
  return true;
}

// Reads node as a value of type; returns what it must be instead, or "".
std::string ReadValue(const toml::node& node, Type type, Value* value) {
  switch (type) {
    case Type::kString:
      if (!node.is_string()) return "must be a string";
      value->text = *node.value<std::string>();
      return "";
    case Type::kStrings:
      return ReadStrings(node, &value->strings) ? "" : "must be an array of strings";
    case Type::kCount: {
      std::optional<int64_t> count = node.value<int64_t>();
      if (!count || *count < 0) return "must be a non-negative integer";
      value->count = *count;
      return "";
    }
    case Type::kBool:
      if (!node.is_boolean()) return "must be true or false";
      value->flag = *node.value<bool>();
      return "";
    case Type::kGroups: {
      const char* must = "must be a table of \"PREFIX\" = [\"group\", ...]";
      const toml::table* table = node.as_table();
      if (table == nullptr) return must;
      for (const auto& [prefix, groups] : *table) {
        if (!ReadStrings(groups, &value->groups[std::string(prefix.str())])) return must;
      }
      return "";
    }
  }
  return "";
}

// Reads a file's table against the keys, storing each value where its key
// says; the first key the table of keys does not name, or a value it
// refuses, ends the walk with the file and line in *error.
class Walk {
 public:
  Walk(const fs::path& file, Config* config, std::string* error)
      : file_(file), config_(config), error_(error) {
    where_.base = fs::absolute(file).parent_path();
  }

  bool Table(const toml::table& table) {
    for (const auto& [key, node] : table) {
      path_.emplace_back(key.str());
      if (!Node(node, key.source().begin.line)) return false;
      path_.pop_back();
    }
    return true;
  }

  // Returns false with a reason when a data source of the file has no target;
  // a SQLite target is taken from the file's folder.
  bool FinishDataSources(const toml::table& table) {
    const toml::table* sources = table["data_sources"].as_table();
    if (sources == nullptr) return true;
    for (const auto& [key, node] : *sources) {
      std::string_view name = key.str();
      auto found = std::find_if(config_->data_sources.begin(), config_->data_sources.end(),
                                [&](const DataSource& s) { return s.name == name; });
      if (found == config_->data_sources.end() || found->target.empty()) {
        return Refuse(key.source().begin.line,
                      "data_sources." + std::string(name) + " needs a target");
      }
      if (found->kind == DataSource::Kind::kSqlite) {
        found->target = (where_.base / fs::path(found->target)).string();
      }
    }
    return true;
  }

 private:
  bool Node(const toml::node& node, int64_t line) {
    if (const Key* key = FindKey(path_, &where_.name)) {
      Value value;
      std::string refused = ReadValue(node, key->type, &value);
      if (refused.empty()) refused = key->store(value, where_, config_);
      return refused.empty() || Refuse(line, Joined(path_) + " " + refused);
    }
    bool any_name = false;
    std::vector<std::string> names = NamesUnder(path_, &any_name);
    if (!names.empty() || any_name) {
      if (const toml::table* inner = node.as_table()) return Table(*inner);
      return Refuse(line, Joined(path_) + " must be a table");
    }
    return Unknown(node, line);
  }

  bool Unknown(const toml::node& node, int64_t line) {
    bool is_table = node.is_table() || node.is_array_of_tables();
    std::string shown = is_table ? "table [" + Joined(path_) + "]" : "key " + Joined(path_);
    std::string ignored;
    if (!is_table && path_.size() > 1 && FindKey({path_.back()}, &ignored) != nullptr) {
      return Refuse(line, "unknown key " + Joined(path_) + ": " + path_.back() +
                              " is a top-level key, and top-level keys must come before the "
                              "first [table]");
    }
    bool any_name = false;
    std::vector<std::string> parent(path_.begin(), path_.end() - 1);
    std::string guess = ClosestName(path_.back(), NamesUnder(parent, &any_name));
    if (guess.empty()) return Refuse(line, "unknown " + shown);
    std::vector<std::string> meant = path_;
    meant.back() = guess;
    return Refuse(line, "unknown " + shown + " (did you mean " +
                            (is_table ? "[" + Joined(meant) + "]" : Joined(meant)) + "?)");
  }

  bool Refuse(int64_t line, const std::string& text) {
    *error_ = file_.string() + " line " + std::to_string(line) + ": " + text;
    return false;
  }

  const fs::path& file_;
  Config* const config_;
  std::string* const error_;
  Where where_;
  std::vector<std::string> path_;
};

// The parser's reason for a syntax error, in plainer words where it has a
// confusing one: a string whose closing quote is missing runs into the end
// of its line or of the file.
std::string SyntaxError(const std::string& text, const toml::parse_error& e) {
  std::string reason(e.description());
  if (reason.rfind("Error while parsing ", 0) == 0) reason.erase(0, 20);
  if (reason.find("string") == std::string::npos) return reason;
  size_t at = 0;
  for (uint32_t line = 1; line < e.source().begin.line && at != std::string::npos; ++line) {
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at != std::string::npos) at += e.source().begin.column - 1;
  if (at == std::string::npos || at >= text.size() || text[at] == '\n' || text[at] == '\r') {
    return "a string is missing its closing quote";
  }
  return reason;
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

bool LoadConfigFile(const fs::path& file, Config* config, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  toml::table table;
  try {
    table = toml::parse(text, file.string());
  } catch (const toml::parse_error& e) {
    *error = file.string() + " line " + std::to_string(e.source().begin.line) + ": " +
             SyntaxError(text, e);
    return false;
  }
  Walk walk(file, config, error);
  return walk.Table(table) && walk.FinishDataSources(table);
}

bool FinishConfig(Config* config, std::string* error) {
  auto in_state = [&](fs::path* p, const char* fallback) {
    if (p->empty()) *p = fallback;
    if (p->is_relative()) *p = config->state / *p;
  };
  in_state(&config->users_file, "users");
  in_state(&config->files_folder, "files");
  in_state(&config->access_log, "logs/access.log");
  in_state(&config->host_log, "logs/vokhost.log");
  std::vector<std::string> admitted;
  for (const auto& [prefix, groups] : config->admitted_groups) {
    admitted.push_back(prefix);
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
      if (prefix.empty() || prefix.front() != '/') {
        *error = "path prefix \"" + prefix + "\" must start with '/'";
        return false;
      }
    }
  }
  const Limits& limits = config->limits;
  if (limits.body_bytes == 0 || limits.header_bytes < 1024 || limits.request_seconds == 0 ||
      limits.head_seconds == 0) {
    *error = "limits must allow a body, at least 1024 header bytes and one second";
    return false;
  }
  if (limits.body_budget_bytes < limits.body_bytes) {
    *error = "limits.body_budget_bytes must be at least limits.body_bytes";
    return false;
  }
  if (limits.connections < 16 || limits.connections > 1000000) {
    *error = "limits.connections must be between 16 and 1000000";
    return false;
  }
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

fs::path DefaultConfigFile(const fs::path& executable) {
  std::error_code ec;
  fs::path exe = fs::canonical(executable, ec);
  if (ec || exe.parent_path().filename() != "bin") return {};
  fs::path prefix = exe.parent_path().parent_path();
  fs::path etc = prefix == "/usr" ? fs::path("/etc") : prefix / "etc";
  fs::path file = etc / "vokhost" / "vokhost.toml";
  return fs::is_regular_file(file, ec) ? file : fs::path();
}

}  // namespace vokhost
