// CGI variables computed on demand from the request.
#include "modules/request_view.h"

#include <cctype>

#include "util/ascii.h"
#include "util/version.h"

namespace vokhost {

// Maps a variable name to request data through exact, case-sensitive comparisons, ending with the
// HTTP_ names, which are looked up among the request's headers. An empty optional means the
// variable is not set, which differs from an empty value.
std::optional<std::string> HttpRequestView::Cgi(std::string_view name) const {
  if (name == "SCRIPT_NAME") return path_;
  if (name == "QUERY_STRING") return query_;
  if (name == "REQUEST_METHOD") return request_.method;
  if (name == "REQUEST_URI") return request_.target;
  if (name == "REMOTE_ADDR") return request_.remote_addr;
  if (name == "REMOTE_PORT") return std::to_string(request_.remote_port);
  if (name == "SERVER_ADDR") return request_.server_addr;
  if (name == "SERVER_PORT") return std::to_string(request_.server_port);
  if (name == "SERVER_PROTOCOL") return request_.protocol;
  if (name == "SERVER_SOFTWARE") return std::string("vokhost/") + kVokhostVersion;
  if (name == "GATEWAY_INTERFACE") return std::string("CGI/1.1");
  if (name == "DOCUMENT_ROOT") return std::string(document_root_);
  if (name == "REMOTE_USER") return user_;
  if (name == "AUTH_TYPE") {
    if (!user_) return std::nullopt;
    return std::string("Basic");
  }
  if (name == "SERVER_NAME") {
    const std::string* host = request_.Header("host");
    if (host == nullptr || host->empty()) return request_.server_addr;
    std::string h = *host;
    // Cuts off the port but not part of an IPv6 address: "[::1]:8080" becomes "[::1]", while in a
    // bare "[::1]" a bracket follows the last colon, so it stays whole.
    size_t colon = h.rfind(':');
    if (colon != std::string::npos && h.find(']', colon) == std::string::npos) h.resize(colon);
    return h;
  }
  if (name == "CONTENT_TYPE") {
    const std::string* type = request_.Header("content-type");
    if (type == nullptr) return std::nullopt;
    return *type;
  }
  if (name == "CONTENT_LENGTH") {
    // Taken from the body held, not from the request's header.
    if (request_.body.empty()) return std::nullopt;
    return std::to_string(request_.body.size());
  }
  if (name.substr(0, 5) == "HTTP_" && name.size() > 5) {
    std::string header;
    // Header expects lower-case names, so HTTP_USER_AGENT becomes "user-agent".
    for (char c : name.substr(5)) {
      header.push_back(c == '_' ? '-' : LowerAscii(c));
    }
    // Keeps credentials from the caller; checked after the mapping, so letter case in the name
    // makes no difference.
    if (header == "authorization" || header == "proxy-authorization") return std::nullopt;
    const std::string* value = request_.Header(header);
    if (value == nullptr) return std::nullopt;
    return *value;
  }
  return std::nullopt;
}

}  // namespace vokhost
