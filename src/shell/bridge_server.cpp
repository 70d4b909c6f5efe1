#include "shell/bridge_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ascii.h"

namespace zentrova::shell {
namespace {

// Event streams and page calls waiting on asynchronous commands each hold a worker while they are
// served; a connection waiting for (the rest of) its next request holds none.
constexpr std::size_t kServerThreads = 64;
// At most this many workers serve requests without the token at once (the interface's files), so
// the token's calls always find workers free.
constexpr std::size_t kUntrustedWorkers = 16;
// Connections that wait for a request head, from one peer address and in all; past either limit the
// one that has waited longest is dropped (a slow client before a prompt one).
constexpr std::size_t kMaxWaitingPerPeer = 256;
constexpr std::size_t kMaxWaiting = 768;
// The largest request head (request line and headers).
constexpr std::size_t kMaxHeadBytes = 64u << 10;
// A request's line, headers and body must all have arrived this long after its first byte: the read
// timeout alone starts again with every byte, so a client trickling one byte now and then would
// hold a server thread for ever.
constexpr auto kRequestReadDeadline = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(5);

using SteadyClock = std::chrono::steady_clock;

// Waits up to `limit` for `events` on `fd`; false on a time-out or an error.
bool wait_socket(int fd, short events, SteadyClock::duration limit) {
  const auto until = SteadyClock::now() + limit;
  for (;;) {
    // Rounded up, so that a wait to a deadline does not end just short of it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The peer has not closed its side: nothing to read, or something other than the end.
bool peer_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = {0};
  if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return false;
  ip = text;
  port = ntohs(addr.sin_port);
  return true;
}

// One request's view of a connection: first the bytes already taken from the socket (the head the
// scheduler waited for), then the socket. Reads end at the request's deadline as well as after the
// read timeout of silence, and after kMaxBodyBytes beyond the head (whatever the framing); writes
// wait for room up to the write timeout.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, SteadyClock::time_point deadline, std::string taken)
      : m_fd(fd), m_deadline(deadline), m_taken(std::move(taken)) {}

  bool is_readable() const override {
    if (m_at < m_taken.size()) return true;
    const auto left = m_deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
      m_expired = true;
      return false;
    }
    if (wait_socket(m_fd, POLLIN, std::min<SteadyClock::duration>(left, kReadTimeout))) return true;
    if (SteadyClock::now() >= m_deadline) m_expired = true;
    return false;
  }
  bool is_writable() const override { return wait_socket(m_fd, POLLOUT, kWriteTimeout) && peer_open(m_fd); }
  ssize_t read(char* ptr, size_t size) override {
    if (m_at < m_taken.size()) {
      const std::size_t n = std::min(size, m_taken.size() - m_at);
      std::memcpy(ptr, m_taken.data() + m_at, n);
      m_at += n;
      return static_cast<ssize_t>(n);
    }
    if (m_read >= kMaxBodyBytes + kMaxHeadBytes) {
      m_over = true;
      return -1;
    }
    if (!is_readable()) return -1;
    size = std::min(size, kMaxBodyBytes + kMaxHeadBytes - m_read);
    for (;;) {
      const ssize_t n = ::recv(m_fd, ptr, size, 0);
      if (n > 0) m_read += static_cast<std::size_t>(n);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!wait_socket(m_fd, POLLOUT, kWriteTimeout)) return -1;
    for (;;) {
      const ssize_t n = ::send(m_fd, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { (void)address_of(m_fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { (void)address_of(m_fd, false, ip, port); }
  socket_t socket() const override { return m_fd; }

  // The request was still being read at its deadline, or went on past the size cap: the connection
  // cannot be read on.
  bool cut_short() const { return m_expired || m_over; }
  // The bytes taken before this request that it did not read (the start of a pipelined next one).
  std::string untaken() const { return m_taken.substr(m_at); }

 private:
  int m_fd;
  SteadyClock::time_point m_deadline;
  std::string m_taken;
  std::size_t m_at = 0;
  std::size_t m_read = 0;
  mutable bool m_expired = false;
  bool m_over = false;
};

// Where a complete request head ends in `bytes` (after its blank line), or npos.
std::size_t head_end(std::string_view bytes) {
  const std::size_t at = bytes.find("\r\n\r\n");
  return at == std::string_view::npos ? at : at + 4;
}

// Whether a request head carries `token`: in the token header, or as "token=" in the query.
bool head_has_token(std::string_view head, std::string_view token) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  for (std::size_t at = line.find("token="); at != std::string_view::npos; at = line.find("token=", at + 1)) {
    if (at > 0 && (line[at - 1] == '?' || line[at - 1] == '&') && line.substr(at + 6).starts_with(token)) {
      const std::size_t after = at + 6 + token.size();
      if (after == line.size() || line[after] == '&' || line[after] == ' ') return true;
    }
  }
  const std::string_view name = kTokenHeader;
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    const std::string_view field = head.substr(at + 2, head.find("\r\n", at + 2) - (at + 2));
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !ascii_iequals(field.substr(0, colon), name)) continue;
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (same_token(value, token)) return true;
  }
  return false;
}

}  // namespace

// A connection between requests: its socket, the bytes of its next request taken so far, and how
// many requests it may still make.
struct BridgeServer::Connection {
  int fd = -1;
  std::string taken;
  std::size_t requests_left = 0;
  std::string peer;
  SteadyClock::time_point waiting_since{};
  SteadyClock::time_point first_byte{};
};

// Decides which connection is served when, so that no client can keep the token's calls waiting:
// - a connection waits for its next request head in one poll loop (no worker), up to the idle
//   timeout while nothing came, kRequestReadDeadline after its first byte, kMaxHeadBytes in size;
//   past kMaxWaitingPerPeer waiting connections of one peer address (or kMaxWaiting in all) the one
//   that has waited longest is dropped;
// - a complete head goes to a worker: heads that carry the token before all others, and at most
//   kUntrustedWorkers workers serve heads without it at once.
class BridgeServer::ConnectionScheduler {
 public:
  using Serve = std::function<void(Connection)>;

  ConnectionScheduler(std::string token, std::size_t workers, Serve serve)
      : m_token(std::move(token)), m_serve(std::move(serve)) {
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    m_poller = std::thread([this] { poll_loop(); });
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work_loop(); });
  }
  ~ConnectionScheduler() { stop(); }
  ConnectionScheduler(const ConnectionScheduler&) = delete;
  ConnectionScheduler& operator=(const ConnectionScheduler&) = delete;

  // Takes over a connection whose next request has not been read (with the bytes of it already
  // taken); closes it when the scheduler has stopped.
  void wait_for_request(Connection c) {
    c.waiting_since = SteadyClock::now();
    if (!c.taken.empty() && c.first_byte == SteadyClock::time_point{}) c.first_byte = c.waiting_since;
    if (head_end(c.taken) != std::string::npos) return dispatch(std::move(c));
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return close_connection(c);
      m_arrivals.push_back(std::move(c));
    }
    wake();
  }

  // Closes every connection it holds and ends its threads; workers finish the request they serve.
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      m_stopping = true;
    }
    m_work_cv.notify_all();
    wake();
    if (m_poller.joinable()) m_poller.join();
    for (auto& w : m_workers) {
      if (w.joinable()) w.join();
    }
    for (auto& c : m_arrivals) close_connection(c);
    m_arrivals.clear();
    for (auto* queue : {&m_trusted, &m_untrusted}) {
      for (auto& c : *queue) close_connection(c);
      queue->clear();
    }
    for (int fd : m_wake) {
      if (fd >= 0) ::close(fd);
    }
  }

  static void close_connection(const Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
  }

 private:
  void wake() {
    if (m_wake[1] < 0) return;
    const char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
  }

  void dispatch(Connection c) {
    const bool trusted = head_has_token(std::string_view(c.taken).substr(0, head_end(c.taken)), m_token);
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return close_connection(c);
      (trusted ? m_trusted : m_untrusted).push_back(std::move(c));
    }
    m_work_cv.notify_one();
  }

  void work_loop() {
    for (;;) {
      Connection c;
      bool untrusted = false;
      {
        std::unique_lock lock(m_mutex);
        m_work_cv.wait(lock, [&] {
          return m_stopping || !m_trusted.empty() || (!m_untrusted.empty() && m_untrusted_busy < kUntrustedWorkers);
        });
        if (m_stopping) return;
        if (!m_trusted.empty()) {
          c = std::move(m_trusted.front());
          m_trusted.pop_front();
        } else {
          c = std::move(m_untrusted.front());
          m_untrusted.pop_front();
          untrusted = true;
          ++m_untrusted_busy;
        }
      }
      m_serve(std::move(c));
      if (untrusted) {
        {
          std::lock_guard lock(m_mutex);
          --m_untrusted_busy;
        }
        m_work_cv.notify_one();
      }
    }
  }

  void poll_loop() {
    std::vector<Connection> waiting;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (m_stopping) break;
        for (auto& c : m_arrivals) waiting.push_back(std::move(c));
        m_arrivals.clear();
      }
      enforce_limits(waiting);
      fds.assign(1, pollfd{m_wake[0], POLLIN, 0});
      for (const auto& c : waiting) fds.push_back(pollfd{c.fd, POLLIN, 0});
      const int n = ::poll(fds.data(), fds.size(), 100);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) {
        char drain[64];
        while (::read(m_wake[0], drain, sizeof drain) > 0) {
        }
      }
      const auto now = SteadyClock::now();
      std::vector<Connection> still;
      still.reserve(waiting.size());
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Connection& c = waiting[i];
        bool keep = true;
        if (fds[i + 1].revents != 0) keep = take_bytes(c, now);
        if (keep && head_end(c.taken) != std::string::npos) {
          dispatch(std::move(c));
          continue;
        }
        if (keep)
          keep = c.first_byte == SteadyClock::time_point{} ? now - c.waiting_since < kIdleTimeout
                                                           : now - c.first_byte < kRequestReadDeadline;
        if (keep) {
          still.push_back(std::move(c));
        } else {
          close_connection(c);
        }
      }
      waiting.swap(still);
    }
    for (auto& c : waiting) close_connection(c);
  }

  // Reads what has arrived; false when the connection is to be closed (the peer's end, an error, a
  // head too large).
  static bool take_bytes(Connection& c, SteadyClock::time_point now) {
    char buffer[4096];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.taken.empty()) c.first_byte = now;
    c.taken.append(buffer, static_cast<std::size_t>(n));
    return c.taken.size() <= kMaxHeadBytes || head_end(c.taken) != std::string::npos;
  }

  // Drops the connections that have waited longest while one peer, or all together, hold more
  // than their share.
  static void enforce_limits(std::vector<Connection>& waiting) {
    if (waiting.size() <= kMaxWaitingPerPeer) return;
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Connection& a, const Connection& b) { return a.waiting_since < b.waiting_since; });
    std::map<std::string, std::size_t> per_peer;
    for (const auto& c : waiting) ++per_peer[c.peer];
    std::size_t total = waiting.size();
    std::vector<Connection> kept;
    kept.reserve(waiting.size());
    for (auto& c : waiting) {
      std::size_t& mine = per_peer[c.peer];
      if (mine > kMaxWaitingPerPeer || total > kMaxWaiting) {
        --mine;
        --total;
        close_connection(c);
      } else {
        kept.push_back(std::move(c));
      }
    }
    waiting.swap(kept);
  }

  std::string m_token;
  Serve m_serve;
  int m_wake[2] = {-1, -1};
  std::mutex m_mutex;
  std::condition_variable m_work_cv;
  bool m_stopping = false;
  std::vector<Connection> m_arrivals;
  std::deque<Connection> m_trusted;
  std::deque<Connection> m_untrusted;
  std::size_t m_untrusted_busy = 0;
  std::thread m_poller;
  std::vector<std::thread> m_workers;
};

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

BridgeServer::BridgeServer(std::string token)
    : m_scheduler(std::make_unique<ConnectionScheduler>(std::move(token), kServerThreads,
                                                        [this](Connection c) { serve(std::move(c)); })) {}

BridgeServer::~BridgeServer() = default;

void BridgeServer::stop_connections() { m_scheduler->stop(); }

bool BridgeServer::process_and_close_socket(socket_t sock) {
  Connection c;
  c.fd = sock;
  c.requests_left = keep_alive_max_count_;
  int port = 0;
  (void)address_of(sock, true, c.peer, port);
  m_scheduler->wait_for_request(std::move(c));
  return true;
}

void BridgeServer::serve(Connection c) {
  DeadlineStream stream(c.fd, SteadyClock::now() + kRequestReadDeadline, std::move(c.taken));
  bool closed = false;
  const bool last = c.requests_left <= 1;
  const bool ok = process_request(stream, last, closed, nullptr);
  if (!ok || closed || last || stream.cut_short() || svr_sock_ == INVALID_SOCKET) {
    ConnectionScheduler::close_connection(c);
    return;
  }
  c.taken = stream.untaken();
  c.first_byte = {};
  --c.requests_left;
  m_scheduler->wait_for_request(std::move(c));
}

}  // namespace zentrova::shell
