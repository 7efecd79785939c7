// /_vokhost/preferences: a region's preferences page. It embeds each
// module's preferences form (GET) and hands a posted form to the module
// it names (POST), then shows the page again.
#include <algorithm>

#include "http/message_page.h"
#include "modules/module_loader.h"
#include "modules/request_view.h"
#include "modules/result_codes.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "util/host_log.h"
#include "util/html.h"
#include "util/url.h"

namespace vokhost {

namespace {

constexpr std::string_view kPreferencesPath = "/_vokhost/preferences";

// A preferences call of module for region, served from view.
CallContext PreferencesCall(const AdminContext& site, Module* module, const RequestView* view,
                            const std::string& region) {
  // The call keeps the view's address, so the caller's view has to live until InvokeModule has
  // returned.
  CallContext call;
  call.kind = CallKind::kPreferences;
  call.module = module;
  call.request = view;
  call.region = region;
  call.charset = site.config.charset;
  call.files_folder = site.files_folder;
  call.preferences = site.preferences;
  call.log = site.log;
  return call;
}

// Hands the posted form to the module it names; on success, back to the
// region's page.
HttpResponse SavePreferences(const AdminContext& site, const AdminRequest& request,
                             const std::string& region) {
  const auto& modules = site.modules->modules();
  const std::string* index_arg = FindArgument(request.body_arguments, "vokhost_module", 0);
  // Starts one past the last module, so a missing, empty or malformed number falls through to the
  // 400 below.
  size_t index = modules.size();
  // At most three digits reach stoul, so it neither throws nor overflows: "12" gives 12, while
  // "-1" and "1000" leave index out of range.
  if (index_arg != nullptr && !index_arg->empty() && index_arg->size() < 4 &&
      std::all_of(index_arg->begin(), index_arg->end(), ::isdigit)) {
    index = std::stoul(*index_arg);
  }
  if (index >= modules.size()) {
    return MessagePage(400, "Bad request", "The form names no loaded module.");
  }
  Module& module = *modules[index];
  HttpRequestView view(request.http, std::string(kPreferencesPath), request.query,
                       request.body_arguments, std::nullopt, site.root.native());
  CallContext call = PreferencesCall(site, &module, &view, region);
  VOKCode result = InvokeModule(module, &call, kVOKRequestSavePreferences);
  if (result != 0) {
    if (site.log) {
      site.log->Write("vokhost", "saving the preferences of " + module.label() +
                                     " failed: " + ResultForLog(result));
    }
    // The browser gets the sentence for the result; which module failed goes to the log.
    return MessagePage(500, "Preferences not saved", std::string(ResultSentence(result)));
  }
  // A module can report success although the store refused a write during its call, so the flag is
  // checked before the page says "Saved".
  if (call.preference_write_failed) {
    if (site.log) {
      site.log->Write("vokhost", "saving the preferences of " + module.label() + " for region " +
                                     region + " failed: the store refused a write");
    }
    return MessagePage(500, "Preferences not saved",
                       "The preferences could not be stored, so they were not saved. "
                       "The host log says why.");
  }
  HttpResponse response;
  // 303 makes the browser fetch the page with GET, so reloading it does not post the form again.
  // saved=1 makes ShowPreferences print its notice.
  response.status = 303;
  response.headers.emplace_back(
      "Location", std::string(kPreferencesPath) + "?region=" + UrlEncode(region, "/") + "&saved=1");
  return response;
}

// Every module's preferences form for region.
HttpResponse ShowPreferences(const AdminContext& site, const AdminRequest& request,
                             const Arguments& query_args, const std::string& region) {
  const auto& modules = site.modules->modules();
  std::string content = "<p>Region <strong>" + HtmlEscape(region) +
                        "</strong> (pages whose path starts with it). <a href=\"/_vokhost/\">Back "
                        "to the status page</a></p>\n";
  // The argument's presence is enough; its value is not read.
  if (FindArgument(query_args, "saved", 0)) content += "<p><strong>Saved.</strong></p>\n";
  for (size_t i = 0; i < modules.size(); ++i) {
    // Each module gets a view and a call of its own, so call.output holds the form of this module
    // alone.
    HttpRequestView view(request.http, std::string(kPreferencesPath), request.query, {},
                         std::nullopt, site.root.native());
    CallContext call = PreferencesCall(site, modules[i].get(), &view, region);
    VOKCode result = InvokeModule(*modules[i], &call, kVOKRequestGetPreferences);
    content += "<h2>" + HtmlEscape(modules[i]->label()) + "</h2>\n";
    // One module's failure takes the place of its form; the others are still shown.
    if (result != 0) {
      content +=
          "<p>This module offers no preferences. " + HtmlEscape(ResultSentence(result)) + "</p>\n";
      continue;
    }
    // The module supplies just the fields. The form around them carries the region and the
    // module's position in modules(), which SavePreferences uses as index, so a form fits only the
    // list of modules it was made from.
    content +=
        "<form method=\"post\" action=\"/_vokhost/preferences\">\n"
        "<input type=\"hidden\" name=\"vokhost_region\" value=\"" +
        HtmlEscape(region) + "\">\n<input type=\"hidden\" name=\"vokhost_module\" value=\"" +
        std::to_string(i) + "\">\n" + FromModule(site.config.charset, call.output) +
        "\n<p><input type=\"submit\" value=\"Save\"></p>\n</form>\n";
  }
  return HtmlPage(site.config.charset, "Preferences", content);
}

}  // namespace

HttpResponse PreferencesPage(const AdminContext& site, const AdminRequest& request) {
  Arguments query_args;
  ParseUrlEncoded(request.query, &query_args);
  bool posting = request.http.method == "POST";
  // A posted form names its region in the body, other methods in the query.
  const Arguments& args = posting ? request.body_arguments : query_args;
  const std::string* region_arg = FindArgument(args, "vokhost_region", 0);
  // vokhost_region comes first, so a field that a module itself calls "region" does not choose the
  // region of a posted form.
  if (region_arg == nullptr) region_arg = FindArgument(args, "region", 0);
  std::string region = region_arg ? *region_arg : "/";
  const std::vector<std::string>& regions = site.config.regions;
  // The match is exact, so preferences are not shown or saved for a region that the configuration
  // does not list; "/" needs no entry.
  if (region != "/" && std::find(regions.begin(), regions.end(), region) == regions.end()) {
    return MessagePage(404, "Not found", "There is no region " + region + " on this site.");
  }
  if (posting) return SavePreferences(site, request, region);
  return ShowPreferences(site, request, query_args, region);
}

}  // namespace vokhost
