// The request as modules see it: its arguments and its CGI variables.
#ifndef VOKHOST_MODULES_REQUEST_VIEW_H_
#define VOKHOST_MODULES_REQUEST_VIEW_H_

#include <optional>
#include <string>
#include <string_view>

#include "http/http_types.h"
#include "modules/services.h"

namespace vokhost {

class HttpRequestView : public RequestView {
 public:
  // path: the decoded URL path (SCRIPT_NAME); query: the raw query string;
  // user: the logged-in user, if any; document_root: the site's root, which
  // outlives the view.
  HttpRequestView(const HttpRequest& request, std::string path, std::string query,
                  Arguments arguments, std::optional<std::string> user,
                  std::string_view document_root)
      : request_(request),
        path_(std::move(path)),
        query_(std::move(query)),
        arguments_(std::move(arguments)),
        user_(std::move(user)),
        document_root_(document_root) {}

  const Arguments& arguments() const override { return arguments_; }

  // The CGI/1.1 variables. Credentials (Authorization headers) are never
  // exposed.
  std::optional<std::string> Cgi(std::string_view name) const override;

 private:
  const HttpRequest& request_;
  std::string path_;
  std::string query_;
  Arguments arguments_;
  std::optional<std::string> user_;
  std::string_view document_root_;
};

}  // namespace vokhost

#endif  // VOKHOST_MODULES_REQUEST_VIEW_H_
