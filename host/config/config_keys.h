// The configuration file's keys, in one table: each key's name, type,
// default, where its value goes in a Config, and a line of help. The loader
// walks a file against it, refuses what it does not name, and the README's
// configuration reference is checked against it. A new key is one row.
#ifndef VOKHOST_CONFIG_CONFIG_KEYS_H_
#define VOKHOST_CONFIG_CONFIG_KEYS_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace vokhost::config_keys {

enum class Type {
  kString,
  kStrings,  // an array of strings
  kCount,    // an integer >= 0
  kBool,
  kGroups,  // a table of "PREFIX" = ["group", ...]
};

// One value of a file, read as its key's type.
struct Value {
  std::string text;                                        // kString
  std::vector<std::string> strings;                        // kStrings
  int64_t count = 0;                                       // kCount
  bool flag = false;                                       // kBool
  std::map<std::string, std::vector<std::string>> groups;  // kGroups
};

// What a value's meaning depends on besides the value.
struct Where {
  std::filesystem::path base;  // the file's folder
  std::string name;            // the NAME of a data_sources.NAME key
};

// Stores value into *config. Returns the reason it is refused ("must be
// ...", following the key's name), or "" when it is stored.
using Store = std::string (*)(const Value& value, const Where& where, Config* config);

struct Key {
  std::string_view name;  // tables joined with '.'; NAME stands for any one name
  Type type;
  std::string_view default_text;  // as the README shows it
  Store store;
  std::string_view help;
};

// Every key a configuration file may hold, in the README's order.
std::span<const Key> Keys();

// How the README names a type ("integer", "array of strings", ...).
std::string_view TypeName(Type type);

}  // namespace vokhost::config_keys

#endif  // VOKHOST_CONFIG_CONFIG_KEYS_H_
