// libmicrohttpd glue: request assembly, limits, responses, access log.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "http/access_log.h"
#include "http/connection_guard.h"
#include "http/handler.h"
#include "http/message_page.h"
#include "http/refusal_page.h"
#include "util/ascii.h"
#include "util/host_log.h"
#include "util/ip_address.h"
#include "util/mutex.h"

namespace vokhost {

namespace {

constexpr size_t kMaxDroppedBytes = 1 << 20;

struct PendingRequest {
  ConnectionGuard::Connection* guarded = nullptr;
  std::string uri;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool started = false;
  int rejected = 0;    // a status decided before the body was complete
  size_t dropped = 0;  // body bytes read after the rejection
  std::string body;
  // A request whose answer the handler finishes later: it is kept here while
  // the connection is suspended, and resume's continuation is left in next.
  std::optional<HttpRequest> request;
  // Counted in the server's deferred_ from the handler's start until the
  // library hands the resumed request back (or ends the connection): only
  // then is it no longer suspended. Used on the connection's thread only.
  bool deferred = false;
  Mutex mutex;
  RequestHandler::Next next GUARDED_BY(mutex);
  bool suspended GUARDED_BY(mutex) = false;
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* request = static_cast<HttpRequest*>(cls);
  request->headers.emplace_back(LowerAscii(key), value ? value : "");
  return MHD_YES;
}

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
  return MHD_YES;
}

// Gathers the transfer codings of every Transfer-Encoding field into one
// comma-separated list, as several fields of a list header mean.
MHD_Result CollectCodings(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* codings = static_cast<std::optional<std::string>*>(cls);
  if (EqualsIgnoreAsciiCase(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    if (*codings) {
      **codings += ",";
    } else {
      codings->emplace();
    }
    **codings += value ? value : "";
  }
  return MHD_YES;
}

// The refusal of a body sent with transfer codings: 411 when it is framed by
// chunks (a length is what lets the body limit be kept: the library hides
// chunk sizes and believes one of 16 hexadecimal digits, so a body that
// claims more than the limit could only be told by waiting for it), and 400
// when chunked is not the last coding (its length cannot be known at all).
int CodingRefusal(std::string_view codings) {
  size_t end = codings.find_last_not_of(" \t,");
  size_t start = codings.find_last_of(" \t,", end);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view last =
      end == std::string_view::npos ? std::string_view() : codings.substr(start, end + 1 - start);
  return EqualsIgnoreAsciiCase(last, "chunked") ? MHD_HTTP_LENGTH_REQUIRED : MHD_HTTP_BAD_REQUEST;
}

void AddressOf(const sockaddr* addr, std::string* text, int* port) {
  char buffer[INET6_ADDRSTRLEN] = {0};
  if (addr == nullptr) return;
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
    *port = ntohs(in->sin_port);
  } else if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer);
    *port = ntohs(in6->sin6_port);
  }
  *text = buffer;
}

IpAddress ClientOf(MHD_Connection* connection) {
  IpAddress client;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info != nullptr) IpAddressOf(info->client_addr, &client);
  return client;
}

// The whole HTTP answer text of a page, for the guard to write itself.
std::string AnswerText(const HttpResponse& page) {
  std::string text = "HTTP/1.1 " + std::to_string(page.status) + " Request Timeout\r\n";
  for (const auto& [name, value] : page.headers) text += name + ": " + value + "\r\n";
  text += "Connection: close\r\nContent-Length: " + std::to_string(page.body.size()) + "\r\n\r\n" +
          page.body;
  return text;
}

ConnectionGuard::Connection* GuardedOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionGuard::Connection*>(info->socket_context)
                         : nullptr;
}

// Raises the soft limit on open descriptors to fit `wanted`, as far as the
// hard limit allows; returns how many there may be.
rlim_t RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// Descriptors kept apart from connections: the stores, logs, modules,
// files being served, the guard's lingering connections and the server's
// own.
constexpr size_t kOtherDescriptors = 256;

// Blocks from this size on are mapped on their own (see Start).
constexpr int kLargeBlock = 256 * 1024;

}  // namespace

struct HttpServer::Internals {
  static void Log(void* cls, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<HostLog*>(cls)->Write("http", line);
  }

  // Once Stop has begun, a new connection is closed as soon as accepted.
  static MHD_Result Admit(void* cls, const sockaddr* addr, socklen_t) {
    auto* server = static_cast<HttpServer*>(cls);
    {
      MutexLock lock(&server->deferred_mutex_);
      if (server->stopping_) return MHD_NO;
    }
    IpAddress client;
    IpAddressOf(addr, &client);
    return server->guard_->Admit(client) ? MHD_YES : MHD_NO;
  }

  static void Notify(void* cls, MHD_Connection* connection, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(cls);
    server->stats_.open_connections.fetch_add(code == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1,
                                              std::memory_order_relaxed);
    ConnectionGuard& guard = *server->guard_;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socket_context =
          info != nullptr ? guard.Opened(info->connect_fd, ClientOf(connection)) : nullptr;
    } else {
      guard.Closed(static_cast<ConnectionGuard::Connection*>(*socket_context));
      *socket_context = nullptr;
    }
  }

  static void* UriLog(void* cls, const char* uri, MHD_Connection* connection) {
    auto* pending = new PendingRequest;
    pending->uri = uri ? uri : "";
    pending->guarded = GuardedOf(connection);
    static_cast<HttpServer*>(cls)->guard_->HeadStarted(pending->guarded);
    // The library would next parse the query's arguments into its
    // per-connection memory, where a few hundred of them leave no room even
    // for its own error answer (and the client gets none). The site parses
    // the query itself from the copy above, within its own limits, so the
    // library is handed an empty one: `uri` points into the library's
    // request-line buffer, and its query starts after the '?'.
    if (uri != nullptr) {
      if (char* question = const_cast<char*>(std::strchr(uri, '?'))) question[1] = '\0';
    }
    return pending;
  }

  static void Completed(void* cls, MHD_Connection* connection, void** con_cls,
                        MHD_RequestTerminationCode) {
    auto* pending = static_cast<PendingRequest*>(*con_cls);
    if (pending != nullptr && pending->deferred) static_cast<HttpServer*>(cls)->EndDeferred();
    delete pending;
    *con_cls = nullptr;
    static_cast<HttpServer*>(cls)->guard_->Answered(GuardedOf(connection));
  }

  static MHD_Result Send(HttpServer* server, MHD_Connection* connection, const HttpRequest& request,
                         HttpResponse response) {
    MHD_Response* mhd = nullptr;
    uint64_t bytes = 0;
    if (response.file) {
      int fd = ::open(response.file->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        mhd = MHD_create_response_from_fd64(response.file_size, fd);
        if (mhd == nullptr) ::close(fd);
        bytes = response.file_size;
      }
      if (mhd == nullptr) {
        response = MessagePage(404, "Not found", "There is no such page on this site.");
      }
    }
    if (mhd == nullptr) {
      bytes = response.body.size();
      mhd = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (mhd == nullptr) return MHD_NO;
    for (const auto& [name, value] : response.headers) {
      MHD_add_response_header(mhd, name.c_str(), value.c_str());
    }
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), mhd);
    MHD_destroy_response(mhd);
    if (response.status >= 100 && response.status < ServerStats::kStatuses) {
      server->stats_.responses[response.status].fetch_add(1, std::memory_order_relaxed);
    }
    if (server->access_log_ != nullptr) {
      const std::string* referer = request.Header("referer");
      const std::string* agent = request.Header("user-agent");
      AccessEntry entry;
      entry.remote_addr = request.remote_addr;
      entry.user = response.user;
      entry.method = request.method;
      entry.target = request.target;
      entry.protocol = request.protocol;
      entry.status = response.status;
      entry.bytes = request.method == "HEAD" ? 0 : bytes;
      entry.referer = referer ? std::string_view(*referer) : std::string_view();
      entry.user_agent = agent ? std::string_view(*agent) : std::string_view();
      server->access_log_->Write(entry);
    }
    return result;
  }

  static HttpRequest Assemble(HttpServer* server, MHD_Connection* connection,
                              PendingRequest* pending, const char* method, const char* version) {
    HttpRequest request;
    request.method = method;
    request.target = pending->uri;
    request.protocol = version;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info != nullptr) {
      AddressOf(info->client_addr, &request.remote_addr, &request.remote_port);
      IpAddress peer;
      if (!server->config_.trusted_proxies.empty() && IpAddressOf(info->client_addr, &peer)) {
        request.remote_addr = IpAddressText(ForwardedFrom(server, request, peer));
      }
    }
    request.server_addr = server->config_.listen_host;
    request.server_port = server->port_.load(std::memory_order_relaxed);
    return request;
  }

  // The client a trusted proxy names for a request from peer (peer itself
  // when it is no trusted proxy).
  static IpAddress ForwardedFrom(HttpServer* server, const HttpRequest& request,
                                 const IpAddress& peer) {
    const Config& config = server->config_;
    std::string_view name =
        config.forwarding_header == ForwardingHeader::kForwarded ? "forwarded" : "x-forwarded-for";
    std::vector<std::string_view> values;
    for (const auto& [header, value] : request.headers) {
      if (header == name) values.push_back(value);
    }
    return ForwardedClient(peer, config.trusted_proxies, config.forwarding_header, values);
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char*, const char* method,
                           const char* version, const char* upload_data, size_t* upload_data_size,
                           void** con_cls) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* pending = static_cast<PendingRequest*>(*con_cls);
    if (pending == nullptr) return MHD_NO;
    if (!pending->started) return HeadIn(server, connection, pending, method, version);
    if (*upload_data_size > 0) return BodyIn(server, pending, upload_data, upload_data_size);
    if (!server->guard_->Handling(pending->guarded)) return MHD_NO;
    if (pending->rejected != 0) return Reject(server, connection, pending, method, version);
    return Answer(server, connection, pending, method, version);
  }

  // The head is complete: checks it, and refuses at once a request that
  // breaks a limit or whose body finds no room in the body budget.
  static MHD_Result HeadIn(HttpServer* server, MHD_Connection* connection, PendingRequest* pending,
                           const char* method, const char* version) {
    const Limits& limits = server->config_.limits;
    pending->started = true;
    size_t header_bytes = pending->uri.size();
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHeader, &header_bytes);
    std::optional<std::string> codings;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectCodings, &codings);
    unsigned long long length = 0;
    if (header_bytes > limits.header_bytes) {
      pending->rejected = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
    } else if (codings) {
      pending->rejected = CodingRefusal(*codings);
    } else if (const char* text = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                              MHD_HTTP_HEADER_CONTENT_LENGTH)) {
      char* end = nullptr;
      length = std::strtoull(text, &end, 10);
      if (end == text || *end != '\0' || length > limits.body_bytes) {
        pending->rejected = MHD_HTTP_CONTENT_TOO_LARGE;
      }
    }
    ConnectionGuard& guard = *server->guard_;
    switch (guard.BodyStarted(pending->guarded, pending->rejected != 0 ? 0 : length)) {
      case ConnectionGuard::BodyStart::kClosed:
        return MHD_NO;
      case ConnectionGuard::BodyStart::kNoRoom:
        pending->rejected = MHD_HTTP_SERVICE_UNAVAILABLE;
        break;
      case ConnectionGuard::BodyStart::kGo:
        break;
    }
    if (pending->rejected != 0) {
      guard.Refused(pending->guarded);
      return Reject(server, connection, pending, method, version);
    }
    pending->body.reserve(length);
    return MHD_YES;
  }

  // A piece of the body: kept, or dropped after a refusal. The answer can
  // only be queued once the body is in, so a refused body is read and
  // dropped; one that goes on too long closes the connection.
  static MHD_Result BodyIn(HttpServer* server, PendingRequest* pending, const char* data,
                           size_t* size) {
    const Limits& limits = server->config_.limits;
    ConnectionGuard& guard = *server->guard_;
    if (!guard.BodyBytes(pending->guarded, *size)) return MHD_NO;
    auto elapsed = std::chrono::steady_clock::now() - pending->start;
    if (pending->rejected != 0) {
      pending->dropped += *size;
      *size = 0;
      bool endless = pending->dropped > kMaxDroppedBytes ||
                     elapsed > std::chrono::seconds(2 * limits.request_seconds + 5);
      return endless ? MHD_NO : MHD_YES;
    }
    if (elapsed > std::chrono::seconds(limits.request_seconds)) {
      pending->rejected = MHD_HTTP_REQUEST_TIMEOUT;
    } else if (pending->body.size() + *size > limits.body_bytes) {
      pending->rejected = MHD_HTTP_CONTENT_TOO_LARGE;
    }
    if (pending->rejected != 0) {
      guard.Refused(pending->guarded);
      pending->body.clear();
      pending->body.shrink_to_fit();
      pending->dropped = *size;
    } else {
      pending->body.append(data, *size);
    }
    *size = 0;
    return MHD_YES;
  }

  // The whole request is in: the handler answers it now, or later from its
  // own thread while the connection is suspended (then this runs once more,
  // resumed, to send the answer).
  static MHD_Result Answer(HttpServer* server, MHD_Connection* connection, PendingRequest* pending,
                           const char* method, const char* version) {
    if (!pending->request) {
      pending->request = Assemble(server, connection, pending, method, version);
      pending->request->body = std::move(pending->body);
      bool stopping;
      {
        MutexLock lock(&server->deferred_mutex_);
        stopping = server->stopping_;
        if (!stopping) ++server->deferred_;
      }
      // Once Stop waits, nothing more may be suspended: the answer is found
      // on this thread.
      if (stopping) {
        return Send(server, connection, *pending->request,
                    server->handler_->Handle(*pending->request));
      }
      pending->deferred = true;
      std::optional<HttpResponse> answer = server->handler_->Start(
          *pending->request, [connection, pending](RequestHandler::Next next) {
            Resume(connection, pending, std::move(next));
          });
      if (answer) {
        pending->deferred = false;
        server->EndDeferred();
        return Send(server, connection, *pending->request, std::move(*answer));
      }
      MutexLock lock(&pending->mutex);
      if (!pending->next) {
        // The worker is free for other connections until Resume.
        MHD_suspend_connection(connection);
        pending->suspended = true;
        return MHD_YES;
      }
    }
    RequestHandler::Next next;
    {
      MutexLock lock(&pending->mutex);
      next = std::move(pending->next);
    }
    if (!next) return MHD_YES;
    MHD_Result sent = Send(server, connection, *pending->request, next(*pending->request));
    pending->deferred = false;
    server->EndDeferred();
    return sent;
  }

  // Called once per deferred request, from the handler's own thread.
  static void Resume(MHD_Connection* connection, PendingRequest* pending,
                     RequestHandler::Next next) {
    MutexLock lock(&pending->mutex);
    pending->next = std::move(next);
    if (pending->suspended) {
      pending->suspended = false;
      MHD_resume_connection(connection);
    }
  }

  static MHD_Result Reject(HttpServer* server, MHD_Connection* connection, PendingRequest* pending,
                           const char* method, const char* version) {
    HttpRequest request = Assemble(server, connection, pending, method, version);
    return Send(server, connection, request, server->Refusal(pending->rejected));
  }
};

HttpServer::HttpServer(RequestHandler* handler, const Config& config, AccessLog* access_log,
                       HostLog* host_log)
    : handler_(handler), config_(config), access_log_(access_log), host_log_(host_log) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start(std::string* error) {
  // A request's body is allocated whole at its declared length. With the C
  // library's sliding threshold, large blocks come from the heap once a few
  // have been freed, and the process keeps the pages of freed bodies: the
  // body budget would bound the bodies held, not the memory. A fixed
  // threshold gives each large body a mapping of its own, returned on free.
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  sockaddr_storage storage{};
  unsigned flags =
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
  const std::string& host = config_.listen_host;
  if (host.find(':') != std::string::npos) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(config_.listen_port));
    if (inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
      *error = "cannot parse listen address " + host;
      return false;
    }
    flags |= MHD_USE_IPv6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(config_.listen_port));
    std::string address = host == "localhost" ? "127.0.0.1" : host;
    if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) != 1) {
      *error = "cannot parse listen address " + host;
      return false;
    }
  }
  unsigned threads = config_.threads > 0 ? static_cast<unsigned>(config_.threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
  size_t memory = std::max<size_t>(32 * 1024, config_.limits.header_bytes + 16 * 1024);
  const Limits& limits = config_.limits;
  size_t connections = limits.connections;
  rlim_t descriptors = RaiseDescriptorLimit(connections + kOtherDescriptors + threads);
  if (descriptors < connections + kOtherDescriptors + threads) {
    size_t fit = descriptors > kOtherDescriptors + threads + 16
                     ? static_cast<size_t>(descriptors) - kOtherDescriptors - threads
                     : 16;
    host_log_->Write("vokhost", "only " + std::to_string(descriptors) +
                                    " open files are allowed: at most " + std::to_string(fit) +
                                    " connections instead of " + std::to_string(connections));
    connections = fit;
  }
  ConnectionGuard::Options guard_options;
  guard_options.max_connections = connections;
  guard_options.evict_from = connections - connections / 8;
  guard_options.head_time = std::chrono::seconds(limits.head_seconds);
  guard_options.body_time = std::chrono::seconds(limits.request_seconds);
  guard_options.body_min_rate = limits.body_min_rate;
  guard_options.max_per_address = limits.connections_per_address;
  guard_options.unlimited = config_.trusted_proxies;
  guard_options.body_budget = limits.body_budget_bytes;
  guard_options.stats = &stats_;
  guard_options.timeout_answer = [this] { return AnswerText(Refusal(408)); };
  guard_ = std::make_unique<ConnectionGuard>(guard_options, ConnectionGuard::SystemSockets());
  port_.store(config_.listen_port, std::memory_order_relaxed);
  // The guard holds the global limit and the one per address; the library's
  // global one, which it shares out among its threads, only backs it up.
  const unsigned library_limit = static_cast<unsigned>(std::min<size_t>(
      (connections + threads) * static_cast<size_t>(threads), std::numeric_limits<int>::max()));
  daemon_ = MHD_start_daemon(
      flags, static_cast<uint16_t>(config_.listen_port), &Internals::Admit, this,
      &Internals::Access, this, MHD_OPTION_EXTERNAL_LOGGER, &Internals::Log, host_log_,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&storage), MHD_OPTION_THREAD_POOL_SIZE,
      threads, MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(limits.request_seconds), MHD_OPTION_CONNECTION_LIMIT, library_limit,
      MHD_OPTION_NOTIFY_CONNECTION, &Internals::Notify, this, MHD_OPTION_URI_LOG_CALLBACK,
      &Internals::UriLog, this, MHD_OPTION_NOTIFY_COMPLETED, &Internals::Completed, this,
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "cannot listen on " + host + ":" + std::to_string(config_.listen_port) +
             " (address in use or not available)";
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (info != nullptr) port_.store(info->port, std::memory_order_relaxed);
  guard_->Start(std::chrono::milliseconds(100));
  return true;
}

HttpResponse HttpServer::Refusal(int status) {
  HttpResponse page = RefusalPage(status, config_.limits);
  handler_->LayOut(&page);
  return page;
}

void HttpServer::EndDeferred() {
  MutexLock lock(&deferred_mutex_);
  --deferred_;
  // Stop may be waiting, whichever way the request ended.
  deferred_done_.notify_all();
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  // The listening socket stays open until the library stops, and Admit
  // refuses what it accepts meanwhile. The library's own quiescing is not
  // used: with epoll and a thread pool, a worker may take the socket out of
  // its epoll set at the same moment, and the library then aborts the
  // process ("Failed to remove listen FD from epoll set").
  {
    // The library must not be stopped with a connection still suspended.
    MutexLock lock(&deferred_mutex_);
    stopping_ = true;
    while (deferred_ != 0) deferred_mutex_.Wait(&deferred_done_);
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  guard_->Stop();
}

}  // namespace vokhost
