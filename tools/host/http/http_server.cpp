#include "http_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "head_deadlines.h"

namespace drelk_http {

struct Serving {
  HttpServer::Handler handler;
  HeadDeadlines deadlines;
};

namespace {

std::string lowercase_error(int error) {
  std::string text = std::strerror(error);
  // Lowered because the text follows a colon: "Address already in use" becomes "address already in
  // use". The cast to unsigned char is needed since tolower is undefined for negative values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A listening socket on the address, or HttpError.
host::FileDescriptor listen_on(const drelk_common::TcpAddress& address) {
  const std::string where = "cannot listen on " + address.text() + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(address.node.c_str(), address.service().c_str(), &hints, &found)) {
    // getaddrinfo returns its own error codes, which strerror would misread.
    throw HttpError(where + gai_strerror(e));
  }
  // Frees the list on the throws below as well as on return.
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  // Uses the first address found. SOCK_CLOEXEC keeps the socket from programs this process may
  // start.
  host::FileDescriptor fd(
      ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) throw HttpError(where + lowercase_error(errno));
  // Lets a restarted host bind again while connections of the previous run linger in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0) {
    throw HttpError(where + lowercase_error(errno));
  }
  return fd;
}

int bound_port(int fd) {
  // Asked of the kernel because port 0 lets it choose. sockaddr_storage has room for either
  // family, and the port comes back in network byte order.
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// The URI as the client sent it, kept for the request's routing.
void* keep_uri(void*, const char* uri, MHD_Connection*) {
  // The daemon hands this pointer to on_request as *request; forget_uri deletes it when the
  // request ends, whether or not it was answered.
  return new std::string(uri);
}

void forget_uri(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode) {
  delete static_cast<std::string*>(*request);
  *request = nullptr;
  static_cast<Serving*>(cls)->deadlines.answered(connection);
}

void follow_connection(void* cls, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
  HeadDeadlines& deadlines = static_cast<Serving*>(cls)->deadlines;
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    deadlines.closed(connection);
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info) deadlines.opened(connection, info->connect_fd);
}

// The server cuts the request target at a NUL ("/api/site\0/x" reaches us
// as "/api/site"). It parses the request line in place, so the version
// follows the target and its space at once; any other distance means bytes
// were hidden behind a NUL. The NUL is put back for the routes to refuse.
std::string target_as_sent(const std::string& uri, const char* url, const char* version) {
  if (url && version && version != url + uri.size() + 1) return uri + '\0';
  return uri;
}

// Arguments are never decoded: the routes read the raw URI and refuse an
// escape, so nothing decoded could mean another path.
size_t leave_escaped(void*, MHD_Connection*, char* text) {
  return std::strlen(text);
}

MHD_Result send(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", answer.type.c_str());
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  // The page loads nothing from anywhere but this host, and no other
  // site's page may frame it (a click on it would be taken from under the
  // engineer's pointer).
  MHD_add_response_header(response, "Content-Security-Policy",
                          "default-src 'none'; script-src 'unsafe-inline'; style-src "
                          "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
                          "frame-ancestors 'none'");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  if (answer.status == 405) MHD_add_response_header(response, "Allow", "GET");
  const MHD_Result result =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return result;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* version, const char*, size_t* upload_size, void** request) {
  auto& serving = *static_cast<Serving*>(cls);
  serving.deadlines.head_came(connection);
  const auto* uri = static_cast<std::string*>(*request);
  const Route route = route_of(method, uri ? target_as_sent(*uri, url, version) : std::string());
  // A body is never read: the answer goes at once and the rest is dropped.
  *upload_size = 0;
  return send(connection,
              route.endpoint == Endpoint::refused ? refusal(route) : serving.handler(route));
}

}  // namespace

drelk_common::TcpAddress http_address(const std::string& text) {
  return drelk_common::http_address(text);
}

Answer refusal(const Route& route) {
  return {route.status, "text/plain; charset=utf-8", route.why + "\n"};
}

HttpServer::HttpServer(const drelk_common::TcpAddress& address, Handler handler,
                       ServerLimits limits)
    : serving_(new Serving{std::move(handler), HeadDeadlines(limits.head_deadline)}),
      listener_(listen_on(address)),
      port_(bound_port(listener_.get())) {
  const bool v6 = address.node.find(':') != std::string::npos;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
  if (v6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &on_request, serving_.get(), MHD_OPTION_LISTEN_SOCKET,
      listener_.get(), MHD_OPTION_CONNECTION_LIMIT, limits.connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<size_t>(limits.memory_bytes), MHD_OPTION_CONNECTION_TIMEOUT,
      limits.idle_timeout_s, MHD_OPTION_URI_LOG_CALLBACK, &keep_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &forget_uri, serving_.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &follow_connection, serving_.get(), MHD_OPTION_UNESCAPE_CALLBACK, &leave_escaped, nullptr,
      MHD_OPTION_END);
  if (!daemon_) throw HttpError("cannot serve on " + address.text());
}

HttpServer::~HttpServer() {
  // The listening socket is ours: the daemon gives it back before it stops.
  MHD_quiesce_daemon(daemon_);
  // Joins the daemon's thread, so the handler is no longer called once this returns. Without the
  // quiesce before it, the daemon would close the socket too, and listener_ would close it a
  // second time.
  MHD_stop_daemon(daemon_);
}

}  // namespace drelk_http
