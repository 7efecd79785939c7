// The HTTP server: libmicrohttpd with its own thread pool and epoll, feeding
// requests to a handler and enforcing the size, time and connection limits
// (the last two with a ConnectionGuard beside the library).
#ifndef VOKHOST_HTTP_SERVER_H_
#define VOKHOST_HTTP_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <string>

#include "config/config.h"
#include "http/http_types.h"
#include "http/server_stats.h"
#include "util/mutex.h"

struct MHD_Daemon;

namespace vokhost {

class AccessLog;
class ConnectionGuard;
class HostLog;
class RequestHandler;

class HttpServer {
 public:
  // The library's own error messages go to host_log (not null).
  HttpServer(RequestHandler* handler, const Config& config, AccessLog* access_log,
             HostLog* host_log);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts the worker threads. Returns false with a reason.
  bool Start(std::string* error);
  // The bound port (useful when the configuration asked for port 0).
  int port() const { return port_.load(std::memory_order_relaxed); }
  // Stops accepting, lets requests in flight finish, and stops the threads.
  void Stop();
  // Counted from the start on the worker threads.
  const ServerStats& stats() const { return stats_; }

  struct Internals;  // callbacks reach the server through this

 private:
  RequestHandler* handler_;
  Config config_;
  AccessLog* access_log_;
  HostLog* host_log_;
  std::unique_ptr<ConnectionGuard> guard_;
  MHD_Daemon* daemon_ = nullptr;
  // Read by the worker threads, which may start serving before Start()
  // learns the bound port.
  std::atomic<int> port_{0};
  // Requests the handler finishes on its own threads, counted from Start
  // until the library hands them back resumed (or ends their connection),
  // so that Stop can wait for them: the library must not be stopped with a
  // connection still suspended.
  Mutex deferred_mutex_;
  std::condition_variable deferred_done_;
  int deferred_ GUARDED_BY(deferred_mutex_) = 0;
  bool stopping_ GUARDED_BY(deferred_mutex_) = false;  // Stop waits for deferred_
  // Ends one request counted in deferred_ and wakes Stop.
  void EndDeferred() EXCLUDES(deferred_mutex_);
  // The page refusing a request with status, in the site's look.
  HttpResponse Refusal(int status);
  ServerStats stats_;
};

}  // namespace vokhost

#endif  // VOKHOST_HTTP_SERVER_H_
