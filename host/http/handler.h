// What the HTTP server hands each complete request to.
#ifndef VOKHOST_HTTP_HANDLER_H_
#define VOKHOST_HTTP_HANDLER_H_

#include <functional>
#include <optional>

#include "http/http_types.h"

namespace vokhost {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Called on the server's worker threads, many at once.
  virtual HttpResponse Handle(const HttpRequest& request) = 0;

  // A continuation that gives the answer to the request; run on a worker.
  using Next = std::function<HttpResponse(const HttpRequest& request)>;

  // Like Handle, for a handler that has slow work to do away from the
  // workers first (a password check): either returns the answer, or returns
  // nullopt and later calls resume(next) once, from another thread; the
  // server then runs next(request) on a worker for the answer, with request
  // kept unchanged until then.
  virtual std::optional<HttpResponse> Start(const HttpRequest& request,
                                            std::function<void(Next)> resume) {
    (void)resume;
    return Handle(request);
  }

  // Gives a page that the server writes itself (the refusal of a request
  // that never reaches the handler) the site's look. Called on the server's
  // threads, many at once.
  virtual void LayOut(HttpResponse* page) { (void)page; }
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_HANDLER_H_
