// Loading modules, recording what they register, routing names to them.
#ifndef VOKHOST_MODULES_MODULE_LOADER_H_
#define VOKHOST_MODULES_MODULE_LOADER_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vok_interface.h"

namespace vokhost {

class HostLog;

struct RegisteredTag {
  std::string name;  // as the module spelled it
  uint32_t option = 0;
};

// One loaded module and its registration.
struct Module {
  std::filesystem::path path;
  void* handle = nullptr;
  VOKEntryPoint entry = nullptr;
  std::string name;
  std::string version;
  std::string vendor;
  std::string version_tracker;
  std::vector<RegisteredTag> tags;
  std::vector<std::string> actions;
  std::vector<std::string> refusals;  // registrations the host refused, with reasons
  VOKCode init_result = 0;
  std::atomic<uint64_t> calls{0};
  // Display name: the registered name, or the file name before registration.
  std::string label() const { return name.empty() ? path.filename().string() : name; }
};

// The calls of one tag or action since start, for the metrics page.
struct CallCounters {
  std::atomic<uint64_t> runs{0};
  std::atomic<uint64_t> failures{0};
};

// What a tag or action name routes to.
struct Binding {
  Module* module = nullptr;
  std::string name;  // the registered spelling
  std::shared_ptr<CallCounters> counters = std::make_shared<CallCounters>();
};

class ModuleSet {
 public:
  ModuleSet() = default;
  ~ModuleSet();
  ModuleSet(const ModuleSet&) = delete;
  ModuleSet& operator=(const ModuleSet&) = delete;

  // Loads file, calls its entry point with VIni and records the
  // registration. Returns false with a reason in *error when the file cannot
  // be loaded, exports no entry point, or registers no tag and no action.
  // Refused registrations are kept in Module::refusals and logged.
  bool Load(const std::filesystem::path& file, HostLog* log, std::string* error);

  // Case-insensitive lookups; null when nothing registered the name.
  const Binding* FindTag(std::string_view name) const;
  const Binding* FindAction(std::string_view name) const;

  // Called by the registration selectors during VIni. Returns an empty
  // string when accepted, otherwise the reason for refusing it.
  std::string AddTag(Module* module, std::string_view name, uint32_t option);
  std::string AddAction(Module* module, std::string_view name);

  const std::vector<std::unique_ptr<Module>>& modules() const { return modules_; }
  // Every registered tag, by registered spelling.
  std::vector<const Binding*> TagBindings() const;

  // Sends VTrm to every module and unloads them, last loaded first.
  void UnloadAll(HostLog* log);

 private:
  std::vector<std::unique_ptr<Module>> modules_;
  std::unordered_map<std::string, Binding> tags_;     // key: lower-case name
  std::unordered_map<std::string, Binding> actions_;  // key: lower-case name
};

// True iff name is acceptable as a tag or action name: 1 to 64 letters,
// digits, '_', '-', '.' or ':' starting with a letter.
bool IsValidRegisteredName(std::string_view name);

// The module file to use when the configuration names none: the module built
// beside the vokhost binary (build/<cfg>/module/libquorvane.so for
// build/<cfg>/host/vokhost) or installed beside it (../lib/quorvane/).
std::filesystem::path DefaultModulePath(const std::filesystem::path& executable);

}  // namespace vokhost

#endif  // VOKHOST_MODULES_MODULE_LOADER_H_
