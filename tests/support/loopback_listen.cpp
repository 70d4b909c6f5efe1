#include "support/loopback_listen.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zentrova::testing {

namespace {
constexpr int kAcceptQueue = 511;
}

void send_at_once_socket_options(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

int bind_loopback(httplib::Server& server, const httplib::SocketOptions& options) {
  // The library calls the options once per candidate address, just before its bind; the socket it
  // keeps listening on is the last one handed here (a candidate that fails is closed before the next).
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening, &options](socket_t sock) {
    if (options) options(sock);
    listening = sock;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  server.set_socket_options(options);
  if (port <= 0) return -1;
  // A second listen() on a listening socket only changes its queue's length.
  if (listening != INVALID_SOCKET) ::listen(listening, kAcceptQueue);
  return port;
}

}  // namespace zentrova::testing
