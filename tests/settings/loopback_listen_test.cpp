#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/loopback_listen.h"

namespace zentrova::testing {
namespace {

// A blocking connect to 127.0.0.1:port; returns the socket, or -1 with errno set.
int connect_to(int port) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(sock);
    errno = error;
    return -1;
  }
  return sock;
}

// Clients that connect while the server accepts nothing wait in the listening socket's queue: with
// the library's queue of 5 the seventh connect's SYN is dropped and the connect never completes (it
// fails after the SYN retries), whatever socket options the server was given.
TEST(LoopbackListen, TheAcceptQueueHoldsManyClientsAtOnceWithTheGivenOrTheLibrarysOptions) {
  constexpr int kClients = 64;
  for (const bool custom : {true, false}) {
    SCOPED_TRACE(custom ? "send-at-once options" : "the library's options");
    httplib::Server server;
    socket_t optioned = INVALID_SOCKET;
    const int port = custom ? bind_loopback(server,
                                            [&optioned](socket_t sock) {
                                              send_at_once_socket_options(sock);
                                              optioned = sock;
                                            })
                            : bind_loopback(server);
    ASSERT_GT(port, 0);

    std::vector<int> clients;
    for (int n = 0; n < kClients; ++n) {
      const int sock = connect_to(port);
      ASSERT_GE(sock, 0) << "client " << n << ": " << std::strerror(errno);
      clients.push_back(sock);
    }
    for (const int sock : clients) ::close(sock);

    if (custom) {
      // The caller's options reached the listening socket itself.
      int listening = 0;
      int no_delay = 0;
      socklen_t size = sizeof listening;
      ASSERT_EQ(::getsockopt(optioned, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
      size = sizeof no_delay;
      ASSERT_EQ(::getsockopt(optioned, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
      EXPECT_EQ(listening, 1);
      EXPECT_EQ(no_delay, 1);
    } else {
      // The library's own options (SO_REUSEPORT) were kept: a second server may bind the same port.
      httplib::Server twin;
      EXPECT_TRUE(twin.bind_to_port("127.0.0.1", port));
    }
  }
}

}  // namespace
}  // namespace zentrova::testing
