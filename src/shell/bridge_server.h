#pragma once
// The loopback bridge's HTTP server (shell/dev_bridge.h): the library's server with its connection
// handling replaced, so that no client can keep the token's calls waiting or hold a thread for ever.
// An accepted connection waits for its request head without a worker (up to kIdleTimeout idle,
// 10 s from its first byte, 64 KiB; past 256 waiting connections of one peer address, or 768 in
// all, the one that has waited longest is dropped). A complete head goes to one of 64 workers: heads
// that carry the token before all others, and at most 16 workers serve heads without it at once.
// The worker reads the request under a deadline (10 s from its first byte, kReadTimeout of silence,
// at most kMaxBodyBytes beyond the head however it is framed) and gives the connection back for its
// next request; a request cut short closes the connection. Routes and limits on what a handler reads
// are the front end's.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zentrova::shell {

// The header that carries the token (a request may also give it as "token=" in its query).
inline constexpr const char* kTokenHeader = "X-Zentrova-Token";
// The listening socket's accept queue, as a production server sets it.
inline constexpr int kAcceptQueue = 511;
// The largest request body (a command's arguments), however it is framed: a body declared larger is
// answered 413 unread, a chunked or otherwise unsized one is cut off at this many bytes read.
inline constexpr std::size_t kMaxBodyBytes = 256u << 20;
// A client that sends nothing for this long, or keeps an idle connection open this long, is dropped.
inline constexpr auto kReadTimeout = std::chrono::seconds(5);
inline constexpr auto kIdleTimeout = std::chrono::seconds(2);

// Whether two tokens are equal, in a time that depends only on their lengths.
[[nodiscard]] bool same_token(std::string_view a, std::string_view b);

class BridgeServer final : public httplib::Server {
 public:
  // `token`: the one a request head must carry to be served before those without it.
  explicit BridgeServer(std::string token);
  ~BridgeServer() override;
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Closes every connection it holds and ends its threads; workers finish the request they serve.
  // Called after the library's server has stopped accepting.
  void stop_connections();

 private:
  struct Connection;
  class ConnectionScheduler;

  bool process_and_close_socket(socket_t sock) override;
  void serve(Connection c);

  std::unique_ptr<ConnectionScheduler> m_scheduler;
};

}  // namespace zentrova::shell
