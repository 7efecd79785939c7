// What the HTTP server hands each complete request to.
#ifndef VOKHOST_HTTP_HANDLER_H_
#define VOKHOST_HTTP_HANDLER_H_

#include "http/http_types.h"

namespace vokhost {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called on the server's worker threads, many at once.
  virtual HttpResponse Handle(const HttpRequest& request) = 0;
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_HANDLER_H_
