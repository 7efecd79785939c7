// Module loading and the registries of tag and action names.
#include "modules/module_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

#include "modules/services.h"
#include "util/ascii.h"
#include "util/host_log.h"

namespace vokhost {

namespace fs = std::filesystem;

// Loads module libraries, lets each register its tag and action names, and finds the module behind
// a name. Load opens the library and makes the initialise call; AddTag and AddAction then record
// each accepted name twice, in the set's lookup table and in the module's own list. Load reads
// those lists to decide whether the module stays. UnloadAll undoes this, terminating each module
// before its library is closed.
bool IsValidRegisteredName(std::string_view name) {
  if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
  });
}

// With no log given, unloading here writes nothing. After an earlier UnloadAll there is nothing
// left to do.
ModuleSet::~ModuleSet() { UnloadAll(nullptr); }

bool ModuleSet::Load(const fs::path& file, HostLog* log, std::string* error) {
  auto module = std::make_unique<Module>();
  module->path = file;
  // RTLD_NOW makes a module with unresolved symbols fail here and not at some later call.
  // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded later.
  module->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle == nullptr) {
    const char* reason = dlerror();
    *error = "cannot load module " + file.string() + ": " + (reason ? reason : "unknown error");
    return false;
  }
  module->entry = reinterpret_cast<VOKEntryPoint>(dlsym(module->handle, VOK_ENTRY_POINT_NAME));
  if (module->entry == nullptr) {
    dlclose(module->handle);
    *error = "module " + file.string() + " does not export " + VOK_ENTRY_POINT_NAME;
    return false;
  }
  // The raw pointer stays valid after the move, because the Module itself lives on the heap and
  // only its owner changes.
  Module* m = module.get();
  modules_.push_back(std::move(module));
  CallContext call;
  call.kind = CallKind::kInitialize;
  call.module = m;
  call.modules = this;
  call.log = log;
  m->init_result = InvokeModule(*m, &call, kVOKRequestInitialize);
  // A refused name does not fail the load by itself; it is only logged.
  for (const std::string& refusal : m->refusals) {
    if (log) log->Write("vokhost", m->label() + ": registration refused: " + refusal);
  }
  // The initialise result does not decide: one registered name is enough to stay. With both lists
  // empty no binding points to this module, so it can be removed without touching tags_ or
  // actions_.
  if (m->tags.empty() && m->actions.empty()) {
    *error = "module " + file.string() + " registered no tag and no action (initialise result " +
             std::to_string(m->init_result) + ")";
    CallContext term;
    term.kind = CallKind::kTerminate;
    term.module = m;
    term.log = log;
    // Terminate runs the module's own code, so it has to come before dlclose.
    InvokeModule(*m, &term, kVOKRequestTerminate);
    dlclose(m->handle);
    modules_.pop_back();
    return false;
  }
  if (log) {
    log->Write("vokhost", "loaded " + m->label() + " " + m->version + " from " + file.string() +
                              " (" + std::to_string(m->tags.size()) + " tags, " +
                              std::to_string(m->actions.size()) + " actions)");
  }
  return true;
}

std::string ModuleSet::AddTag(Module* module, std::string_view name, uint32_t option) {
  if (!IsValidRegisteredName(name)) return "\"" + std::string(name) + "\" is not a valid tag name";
  // The lower-case key makes names clash regardless of case: after "Foo", "foo" is refused, even
  // from the same module. The binding keeps the spelling as registered.
  std::string key = LowerAscii(name);
  auto it = tags_.find(key);
  if (it != tags_.end()) {
    return "tag " + std::string(name) + " is already registered by " + it->second.module->label();
  }
  tags_.emplace(key, Binding{module, std::string(name)});
  module->tags.push_back({std::string(name), option});
  // An empty string means success; otherwise the text is the reason for the refusal.
  return {};
}

std::string ModuleSet::AddAction(Module* module, std::string_view name) {
  if (!IsValidRegisteredName(name)) {
    return "\"" + std::string(name) + "\" is not a valid action name";
  }
  std::string key = LowerAscii(name);
  auto it = actions_.find(key);
  if (it != actions_.end()) {
    return "action " + std::string(name) + " is already registered by " +
           it->second.module->label();
  }
  actions_.emplace(key, Binding{module, std::string(name)});
  module->actions.emplace_back(name);
  return {};
}

// The pointers lead into tags_, so they must not be used after UnloadAll. Sorting goes by the
// registered spelling, which puts upper-case letters before lower-case ones.
std::vector<const Binding*> ModuleSet::TagBindings() const {
  std::vector<const Binding*> bindings;
  for (const auto& [key, binding] : tags_) bindings.push_back(&binding);
  std::sort(bindings.begin(), bindings.end(),
            [](const Binding* a, const Binding* b) { return a->name < b->name; });
  return bindings;
}

const Binding* ModuleSet::FindTag(std::string_view name) const {
  auto it = tags_.find(LowerAscii(name));
  return it == tags_.end() ? nullptr : &it->second;
}

const Binding* ModuleSet::FindAction(std::string_view name) const {
  auto it = actions_.find(LowerAscii(name));
  return it == actions_.end() ? nullptr : &it->second;
}

void ModuleSet::UnloadAll(HostLog* log) {
  // Modules go in the reverse of their loading order. The log line needs m, so it is written
  // before pop_back destroys the module.
  while (!modules_.empty()) {
    Module* m = modules_.back().get();
    CallContext call;
    call.kind = CallKind::kTerminate;
    call.module = m;
    call.log = log;
    VOKCode result = InvokeModule(*m, &call, kVOKRequestTerminate);
    if (log) {
      log->Write("vokhost",
                 "unloaded " + m->label() + " (terminate result " + std::to_string(result) + ")");
    }
    dlclose(m->handle);
    modules_.pop_back();
  }
  // The bindings hold pointers to modules that are now gone, so the tables are emptied too.
  tags_.clear();
  actions_.clear();
}

fs::path DefaultModulePath(const fs::path& executable) {
  std::error_code ec;
  // Links are resolved so that the search starts from where the program really lies. If that
  // fails, the path is used as given.
  fs::path exe = fs::canonical(executable, ec);
  if (ec) exe = executable;
  fs::path dir = exe.parent_path();
  // For /opt/x/bin/host the search goes through /opt/x/module, /opt/x/lib and its subfolder, then
  // /opt/x/bin. The first file that exists wins.
  for (const fs::path& candidate :
       {dir.parent_path() / "module" / "libquorvane.so",
        dir.parent_path() / "lib" / "quorvane" / "libquorvane.so", dir / "libquorvane.so"}) {
    if (fs::exists(candidate, ec)) return candidate;
  }
  // When none exists the first choice is returned anyway, so a caller that loads it gets an error
  // naming that path.
  return dir.parent_path() / "module" / "libquorvane.so";
}

}  // namespace vokhost
