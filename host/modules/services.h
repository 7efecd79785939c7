// The services and database callbacks that modules call, and the per-call
// state they read and fill.
#ifndef VOKHOST_MODULES_SERVICES_H_
#define VOKHOST_MODULES_SERVICES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"
#include "http/request_args.h"
#include "util/charset.h"
#include "vok_interface.h"

namespace vokhost {

class HostLog;
class ModuleSet;
class PreferenceStore;
struct Module;
struct PageTag;

// What a call may read about the HTTP request it serves.
class RequestView {
 public:
  virtual ~RequestView() = default;
  // The request's arguments in site charset (query then body, or only the
  // body on a protected path).
  virtual const Arguments& arguments() const = 0;
  // A CGI variable in site charset, or nullopt when the request has none.
  virtual std::optional<std::string> Cgi(std::string_view name) const = 0;
};

enum class CallKind { kInitialize, kTag, kAction, kPreferences, kTerminate };

// One call of a module's entry point; the cookie of every callback made
// during it points here. Texts the module hands over are kept as it sent
// them (ISO-8859-1); conversion to the site charset happens on display.
struct CallContext {
  CallKind kind = CallKind::kTag;
  Module* module = nullptr;
  ModuleSet* modules = nullptr;  // registration during kInitialize
  const RequestView* request = nullptr;
  const PageTag* tag = nullptr;  // kTag: the element and its attributes
  std::string name;              // kTag / kAction: the registered spelling
  std::string region;            // the region whose preferences apply
  Charset charset = Charset::kUtf8;
  std::string files_folder;  // with a trailing '/'
  PreferenceStore* preferences = nullptr;
  // The call's database conversation: given, or made by open_session at the
  // call's first database callback (neither: the call has no database).
  db::Session* session = nullptr;
  std::function<db::Session*()> open_session;
  HostLog* log = nullptr;

  std::string output;
  std::vector<db::Report> reports;
  std::optional<std::string> redirect;
  int status = 0;  // 0: none set
  // Set when a preference could not be saved or removed: the module may go
  // on as if it had been, the host must not.
  bool preference_write_failed = false;
};

// Calls the module's entry point with a fresh context for this call.
VOKCode InvokeModule(Module& module, CallContext* call, VOKCode request);

// The callbacks carried in every context (exposed for tests).
VOKCode VOKAPI ServicesCallback(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                VOKWord a3, VOKWord a4, VOKWord a5);
VOKCode VOKAPI DatabaseCallback(VOKWord cookie, VOKWord selector, VOKWord a1, VOKWord a2,
                                VOKWord a3, VOKWord a4, VOKWord a5, VOKWord a6);

// The value of a tag attribute with its placeholders filled from request
// (site charset), or nullopt when the tag has no such attribute.
std::optional<std::string> TagParameter(const PageTag& tag, std::string_view name,
                                        const RequestView* request);

}  // namespace vokhost

#endif  // VOKHOST_MODULES_SERVICES_H_
