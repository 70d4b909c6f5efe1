#include "shell/dev_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/ascii.h"
#include "base/logging.h"
#include "base/version.h"
#include "extract/bounded_json.h"
#include "platform/headless_platform.h"
#include "records/words.h"
#include "webassets/webassets.h"
#include "session/error_kind.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr const char* kTokenHeader = "X-Zentrova-Token";
constexpr const char* kJsonType = "application/json";
// Event streams and page calls waiting on asynchronous commands each hold a worker while they are
// served; a connection waiting for (the rest of) its next request holds none.
constexpr std::size_t kServerThreads = 64;
// The listening socket's accept queue, as a production server sets it.
constexpr int kAcceptQueue = 511;
// At most this many workers serve requests without the token at once (the interface's files), so
// the token's calls always find workers free.
constexpr std::size_t kUntrustedWorkers = 16;
// Connections that wait for a request head, from one peer address and in all; past either limit the
// one that has waited longest is dropped (a slow client before a prompt one).
constexpr std::size_t kMaxWaitingPerPeer = 256;
constexpr std::size_t kMaxWaiting = 768;
// The largest request head (request line and headers).
constexpr std::size_t kMaxHeadBytes = 64u << 10;
// The largest request body (a command's arguments), however it is framed: a body declared larger is
// answered 413 unread, a chunked or otherwise unsized one is cut off at this many bytes read.
constexpr std::size_t kMaxBodyBytes = 256u << 20;
// The memory a command's arguments may take as a document (estimated while they are read).
constexpr std::size_t kMaxArgumentsTreeBytes = std::size_t{512} << 20;
// A client that sends nothing for this long, or keeps an idle connection open this long, is dropped.
constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kIdleTimeout = std::chrono::seconds(2);
// A request's line, headers and body must all have arrived this long after its first byte: the read
// timeout alone starts again with every byte, so a client trickling one byte now and then would
// hold a server thread for ever.
constexpr auto kRequestReadDeadline = std::chrono::seconds(10);
constexpr auto kWriteTimeout = std::chrono::seconds(5);
// An idle event stream is probed this often, so a closed one releases its thread.
constexpr auto kStreamProbe = std::chrono::seconds(1);

// The coding offer of a request, kept under a header of our own once httplib's is taken away.
constexpr const char* kOfferHeader = "X-Zentrova-Accept-Encoding";

// Whether an Accept-Encoding value takes "br": "br" or "*" listed with a q above zero (no q is 1).
bool accepts_brotli(std::string_view offer) {
  while (!offer.empty()) {
    const std::size_t comma = offer.find(',');
    std::string_view item = offer.substr(0, comma);
    offer = comma == std::string_view::npos ? std::string_view{} : offer.substr(comma + 1);
    const std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!ascii_iequals(coding, "br") && coding != "*") continue;
    double q = 1.0;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view{} : item.substr(semi + 1);
         !params.empty();) {
      const std::size_t next = params.find(';');
      std::string_view param = params.substr(0, next);
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const auto value = param.substr(2);
        if (std::from_chars(value.data(), value.data() + value.size(), q).ec != std::errc{}) q = 0.0;
      }
    }
    if (q > 0.0) return true;
  }
  return false;
}

// The embedded interface file for a request path, by the window's lookup rules.
struct EmbeddedFile {
  std::string bytes;
  std::string content_type;
};
std::optional<EmbeddedFile> serve_embedded_file(std::string_view path) {
  auto served = webassets::serve(path);
  if (!served) return std::nullopt;
  return EmbeddedFile{std::move(served->bytes), std::string(served->content_type)};
}

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ok_body(std::string_view value_json) { return "{\"ok\":" + std::string(value_json) + "}"; }
std::string err_body(std::string_view text) { return records::to_compact(session::error_reply(text)); }

// A request body read as JSON, with the memory of its document bounded (a large array of small
// values takes many times its text). Fails with the status to answer: 400 for text that is not JSON
// (`not_json` is the text to answer), 413 for a document past kMaxArgumentsTreeBytes.
struct BodyRefusal {
  int status = 400;
  std::string text;
};
std::expected<json, BodyRefusal> read_body_json(std::string_view body, std::string_view not_json) {
  extract::ParseLimits limits;
  limits.max_tree_bytes = kMaxArgumentsTreeBytes;
  auto read = extract::read_json_bounded(body, limits);
  if (read) return std::move(*read);
  if (read.error().kind == extract::JsonReadError::Kind::TooLarge) {
    return std::unexpected(BodyRefusal{413, "the body is too large (its document needs more than " +
                                                std::to_string(kMaxArgumentsTreeBytes >> 20) + " MiB)"});
  }
  return std::unexpected(BodyRefusal{400, std::string(not_json)});
}

// "event: <name>\ndata: <payload>\n\n"; a payload with line breaks takes one data line per line.
std::string sse_frame(std::string_view name, std::string_view payload) {
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  for (char c : payload) {
    if (c == '\n') {
      out += "\ndata: ";
    } else if (c != '\r') {
      out += c;
    }
  }
  out += "\n\n";
  return out;
}

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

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

// A connection between requests: its socket, the bytes of its next request taken so far, and how
// many requests it may still make.
struct Connection {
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
class ConnectionScheduler {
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

// The library's server with its connection handling replaced: an accepted connection goes to the
// scheduler, which hands it to a worker once a request head has arrived; the worker serves that
// request with a deadline for its reading (DeadlineStream), and gives the connection back to the
// scheduler for the next. A request cut short closes the connection.
class BridgeServer final : public httplib::Server {
 public:
  explicit BridgeServer(std::string token)
      : m_scheduler(std::move(token), kServerThreads, [this](Connection c) { serve(std::move(c)); }) {}

  // Stops the scheduler (after the library's server has stopped accepting).
  void stop_connections() { m_scheduler.stop(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    Connection c;
    c.fd = sock;
    c.requests_left = keep_alive_max_count_;
    int port = 0;
    (void)address_of(sock, true, c.peer, port);
    m_scheduler.wait_for_request(std::move(c));
    return true;
  }

  void serve(Connection c) {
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
    m_scheduler.wait_for_request(std::move(c));
  }

  ConnectionScheduler m_scheduler;
};

class DevBridge final : public Frontend {
 public:
  DevBridge(BridgeAddress address, std::string token, std::unique_ptr<platform::HeadlessPlatform> platform)
      : m_address(std::move(address)),
        m_token(std::move(token)),
        m_owned(std::move(platform)),
        m_platform(*m_owned),
        m_server(m_token) {
    (void)m_platform.set_window_title(kProductName);
    m_platform.set_event_listener([this](const platform::RecordedEvent& e) { publish(sse_frame(e.name, e.payload_json)); });
  }

  ~DevBridge() override {
    stop_streams();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.stop_connections();
  }

  std::unique_ptr<platform::Platform> take_platform() override { return std::move(m_owned); }

  Status start(const CommandRouter& router) override {
    m_router = &router;
    // Menu items posted as soon as the address is printed wait in the queue for the loop.
    m_queue = &router.queue();
    // The library's threads only hand accepted connections to the scheduler.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    m_server.set_keep_alive_max_count(1'000'000);
    m_server.set_keep_alive_timeout(kIdleTimeout.count());
    m_server.set_read_timeout(kReadTimeout);
    m_server.set_payload_max_length(kMaxBodyBytes);
    m_server.set_tcp_nodelay(true);
    // Replies over the loopback go out as they are: compressing a large reply costs seconds and saves
    // nothing on this link. httplib compresses whenever a request offers a coding, so the offer is
    // moved to a header of our own before routing (the request object is the server's, not const);
    // embedded files are then answered with their packed Brotli stream when "br" was offered.
    // The token is checked here, before the server reads a body: a caller without it costs nothing.
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (needs_token(req) && !authorised(req, req.method == "GET")) {
        answer(res, 401, err_body("missing or wrong token"));
        return httplib::Server::HandlerResponse::Handled;
      }
      // A coded body would be expanded past every cap on what is read: refused before it is read.
      if (req.has_header("Content-Encoding")) {
        answer(res, 415, err_body("request bodies are taken without a content coding"));
        return httplib::Server::HandlerResponse::Handled;
      }
      auto& headers = const_cast<httplib::Request&>(req).headers;
      std::string offer;
      for (auto [it, end] = headers.equal_range("Accept-Encoding"); it != end; ++it) {
        if (!offer.empty()) offer += ',';
        offer += it->second;
      }
      headers.erase("Accept-Encoding");
      headers.erase(kOfferHeader);
      if (!offer.empty()) headers.emplace(kOfferHeader, std::move(offer));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes();
    const std::string host(m_address.host);
    int port = m_address.port;
    // The library's options are applied to each candidate socket just before its bind; the one it
    // keeps listening on is the last one seen here.
    socket_t listening = INVALID_SOCKET;
    m_server.set_socket_options([&listening](socket_t sock) {
      httplib::default_socket_options(sock);
      listening = sock;
    });
    if (port == 0) {
      port = m_server.bind_to_any_port(host);
      if (port < 0) return fail("dev bridge: failed to listen on " + host + ":0");
    } else if (!m_server.bind_to_port(host, port)) {
      return fail("dev bridge: failed to listen on " + host + ":" + std::to_string(port));
    }
    m_server.set_socket_options(httplib::default_socket_options);
    // The library listens with a queue of 5: a page opening its connections at once (its files, its
    // calls, the event stream), each reconnecting after five answers, overflows it on a busy machine,
    // and every SYN dropped costs that request a 1 s retransmission. A second listen() only changes
    // the queue's length.
    if (listening != INVALID_SOCKET) ::listen(listening, kAcceptQueue);
    m_thread = std::thread([this] { (void)m_server.listen_after_bind(); });
    const std::string line = "dev bridge: http://" + host + ":" + std::to_string(port) + "/?token=" + m_token + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }

  int run(MainQueue& queue) override {
    m_queue = &queue;
    int status = queue.run_until_exit();
    stop_streams();
    return status;
  }

 private:
  struct Stream {
    std::deque<std::string> frames;
  };

  void publish(std::string frame) {
    {
      std::lock_guard lock(m_streams_mutex);
      for (auto& s : m_streams) s.frames.push_back(frame);
    }
    m_streams_cv.notify_all();
  }

  void stop_streams() {
    {
      std::lock_guard lock(m_streams_mutex);
      m_stopping = true;
    }
    m_streams_cv.notify_all();
  }

  // Everything but the embedded files: commands, window calls, the event stream, the test hooks.
  static bool needs_token(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return true;
    return req.path == "/events" || req.path.starts_with("/__test/");
  }

  bool authorised(const httplib::Request& req, bool query_allowed) const {
    if (req.has_header(kTokenHeader)) return same_token(req.get_header_value(kTokenHeader), m_token);
    if (query_allowed && req.has_param("token")) return same_token(req.get_param_value("token"), m_token);
    return false;
  }

  static void answer(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_content(std::move(body), kJsonType);
  }

  // Wraps a handler that needs the token.
  template <class F>
  auto guarded(F handler, bool query_allowed = false) {
    return [this, handler, query_allowed](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, query_allowed)) {
        answer(res, 401, err_body("missing or wrong token"));
        return;
      }
      handler(req, res);
    };
  }

  // The bridge's path of a window call.
  static std::string window_path(records::WindowCall call) { return "/" + std::string(records::name_of(call)); }

  void routes() {
    m_server.Post(R"(/invoke/([^/]+))",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); }));
    m_server.Get("/events",
                 guarded([this](const httplib::Request& req, httplib::Response& res) { events(req, res); }, true));
    m_server.Post(window_path(records::WindowCall::title),
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                    window_call(req, res, [this](const std::string& v) { return m_platform.set_window_title(v); });
                  }));
    m_server.Post(window_path(records::WindowCall::background_color),
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                    window_call(req, res,
                                [this](const std::string& v) { return m_platform.set_window_background_color(v); });
                  }));
    for (const auto& [call, line] :
         {std::pair{records::WindowCall::ready, kPageReadyLog}, {records::WindowCall::chart_drawn, kChartDrawnLog}}) {
      m_server.Post(window_path(call), guarded([line](const httplib::Request&, httplib::Response& res) {
                      log::get("app_lib::bridge")->info("{}", line);
                      answer(res, 200, ok_body("null"));
                    }));
    }
    m_server.Post("/__test/dialog",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { queue_dialogs(req, res); }));
    m_server.Post(R"(/__test/menu/(.+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
                    std::string id = req.matches[1];
                    MainQueue* queue = m_queue.load();
                    bool queued = queue && queue->post([this, id] { m_platform.choose_menu_item(id); });
                    if (!queued) return answer(res, 503, err_body("the application is shutting down"));
                    answer(res, 200, ok_body("null"));
                  }));
    m_server.Get("/__test/window", guarded([this](const httplib::Request&, httplib::Response& res) {
                   auto window = m_platform.window();
                   std::string body = "{\"title\":" + json_text(window.title) + ",\"backgroundColor\":" +
                                      (window.background_color ? json_text(*window.background_color) : std::string("null")) +
                                      ",\"quitRequested\":" + (m_platform.exit_requested() ? "true" : "false") + "}";
                   answer(res, 200, std::move(body));
                 }));
    m_server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Vary", "Accept-Encoding");
      if (accepts_brotli(req.get_header_value(kOfferHeader))) {
        if (auto packed = webassets::serve_packed(req.path)) {
          res.status = 200;
          res.set_header("Content-Encoding", "br");
          res.set_content(packed->brotli.data(), packed->brotli.size(), std::string(packed->content_type).c_str());
          return;
        }
      }
      auto file = serve_embedded_file(req.path);
      if (!file) {
        res.status = 404;
        res.set_content("not found", "text/plain; charset=utf-8");
        return;
      }
      res.status = 200;
      res.set_content(std::move(file->bytes), file->content_type);
    });
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    CommandArgs args = CommandArgs::json(json::object());
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      args = CommandArgs::bytes();
    } else if (!req.body.empty()) {
      auto value = read_body_json(req.body, "the arguments are not JSON");
      if (!value) return answer(res, value.error().status, err_body(value.error().text));
      args = CommandArgs::json(std::move(*value));
    }
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    m_router->route(std::move(name), std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
    Reply r = reply.get();
    answer(res, 200, r ? ok_body(*r) : err_body(r.error()));
  }

  void events(const httplib::Request&, httplib::Response& res) {
    auto stream = std::make_shared<std::list<Stream>::iterator>();
    {
      std::lock_guard lock(m_streams_mutex);
      *stream = m_streams.emplace(m_streams.end());
      // The first frame tells the client that it will see every event from now on.
      (*stream)->frames.push_back(": connected\n\n");
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::deque<std::string> frames;
          {
            std::unique_lock lock(m_streams_mutex);
            m_streams_cv.wait_for(lock, kStreamProbe, [&] { return m_stopping || !(*stream)->frames.empty(); });
            if (m_stopping) return false;
            frames.swap((*stream)->frames);
          }
          if (frames.empty()) return sink.is_writable();
          for (const auto& f : frames) {
            if (!sink.write(f.data(), f.size())) return false;
          }
          return true;
        },
        [this, stream](bool) {
          std::lock_guard lock(m_streams_mutex);
          m_streams.erase(*stream);
        });
  }

  template <class F>
  void window_call(const httplib::Request& req, httplib::Response& res, F call) {
    auto value = read_body_json(req.body, "the body must be one JSON string");
    if (!value) return answer(res, value.error().status, err_body(value.error().text));
    if (!value->is_string()) return answer(res, 400, err_body("the body must be one JSON string"));
    auto done = call(value->get<std::string>());
    answer(res, 200, done ? ok_body("null") : err_body(done.error()));
  }

  void queue_dialogs(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view kNotAnswers = "the body must be a JSON array of texts and nulls";
    auto value = read_body_json(req.body, kNotAnswers);
    if (!value) return answer(res, value.error().status, err_body(value.error().text));
    bool valid = value->is_array();
    if (valid) {
      for (const auto& v : *value) valid = valid && (v.is_string() || v.is_null());
    }
    if (!valid) return answer(res, 400, err_body(kNotAnswers));
    for (const auto& v : *value) {
      m_platform.queue_answer(v.is_null() ? platform::DialogAnswer{} : platform::DialogAnswer{v.get<std::string>()});
    }
    answer(res, 200, ok_body("null"));
  }

  BridgeAddress m_address;
  std::string m_token;
  std::unique_ptr<platform::HeadlessPlatform> m_owned;
  platform::HeadlessPlatform& m_platform;
  const CommandRouter* m_router = nullptr;
  std::atomic<MainQueue*> m_queue{nullptr};
  BridgeServer m_server;
  std::thread m_thread;
  std::mutex m_streams_mutex;
  std::condition_variable m_streams_cv;
  std::list<Stream> m_streams;
  bool m_stopping = false;
};

}  // namespace

Result<BridgeAddress> parse_bridge_address(std::string_view value) {
  auto refuse = [&] {
    return fail(std::string(kDevBridgeVariable) +
                " must be 127.0.0.1:PORT (the bridge listens on the loopback address only), not '" + std::string(value) +
                "'");
  };
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos || value.substr(0, colon) != kLoopbackHost) return refuse();
  std::string_view port_text = value.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return refuse();
  }
  return BridgeAddress{std::string(kLoopbackHost), port};
}

Result<std::string> make_bridge_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("dev bridge: no random bytes for the token: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

Result<std::unique_ptr<Frontend>> make_dev_bridge(std::string_view address, const platform::DesktopFolders& folders) {
  auto parsed = parse_bridge_address(address);
  if (!parsed) return fail(parsed.error());
  auto token = make_bridge_token();
  if (!token) return fail(token.error());
  auto platform = std::make_unique<platform::HeadlessPlatform>(folders.data);
  platform::apply_desktop_folders(*platform, folders);
  return std::unique_ptr<Frontend>(std::make_unique<DevBridge>(std::move(*parsed), std::move(*token), std::move(platform)));
}

}  // namespace zentrova::shell
