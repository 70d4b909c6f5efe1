/*
 * Runs an httplib server on its own thread and sends every GET through one catch-all route, which
 * picks a handler by exact path, then the fallback, then a 404. The handler table and the recorded
 * requests share one mutex, while the counters are atomics that tests can read without it. The
 * constructor returns only once the server is running, so a test can connect straight away.
 */
#include "support/loopback_server.h"

#include <httplib.h>

#include "support/loopback_listen.h"

namespace zentrova::testing {

struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::function<LoopbackReply(const LoopbackRequest&)>> handlers;
  std::function<LoopbackReply(const LoopbackRequest&)> fallback;
  std::vector<LoopbackRequest> seen;
};

LoopbackServer::LoopbackServer() : m_impl(std::make_unique<Impl>()) {
  // With 64 workers, requests held up by a delay can overlap instead of queueing behind each
  // other.
  m_impl->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    int now = ++m_active;
    int prev = m_max_concurrent.load();
    // A failed exchange reloads `prev`, so the maximum only rises: a thread with 3 gives up once
    // it sees that another has stored 4.
    while (now > prev && !m_max_concurrent.compare_exchange_weak(prev, now)) {
    }
    ++m_requests;
    LoopbackRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.remote_port = req.remote_port;
    // For a repeated name the last value wins, here and for the headers.
    for (const auto& [k, v] : req.params) r.params[k] = v;
    for (const auto& [k, v] : req.headers) r.headers[k] = v;
    std::function<LoopbackReply(const LoopbackRequest&)> handler;
    {
      // The handler is copied under the lock but run outside it, so slow handlers can overlap and
      // a handler may itself call on() or requests(). The request is recorded first, so requests()
      // also shows those still being answered.
      std::lock_guard lock(m_impl->mutex);
      m_impl->seen.push_back(r);
      auto it = m_impl->handlers.find(req.path);
      if (it != m_impl->handlers.end()) handler = it->second;
      else handler = m_impl->fallback;
    }
    LoopbackReply reply;
    if (handler) reply = handler(r);
    else reply = LoopbackReply{404, "not found", "text/plain"};
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
    --m_active;
  };
  m_impl->server.Get(".*", handle);
  m_port = bind_loopback(m_impl->server, send_at_once_socket_options);
  // Binding came first, so the port is known by now; listen_after_bind() blocks until stop(),
  // hence the thread.
  m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
  while (!m_impl->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  m_impl->server.stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

void LoopbackServer::on(const std::string& path, LoopbackReply reply) {
  on(path, [reply](const LoopbackRequest&) { return reply; });
}

void LoopbackServer::on(const std::string& path, std::function<LoopbackReply(const LoopbackRequest&)> handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->handlers[path] = std::move(handler);
}

void LoopbackServer::otherwise(std::function<LoopbackReply(const LoopbackRequest&)> handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->fallback = std::move(handler);
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->seen;
}

void LoopbackServer::reset_counters() {
  // m_active is left alone, because requests still running will decrement it and a reset would
  // take it below zero.
  m_requests = 0;
  m_max_concurrent = 0;
  std::lock_guard lock(m_impl->mutex);
  m_impl->seen.clear();
}

}  // namespace zentrova::testing
