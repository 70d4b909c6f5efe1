#pragma once
// An HTTP server on 127.0.0.1 (a free port) for tests: per-path handlers that may delay, answer any
// status, headers and body, count requests and observe how many run at the same time.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrova::testing {

struct LoopbackReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::chrono::milliseconds delay{0};
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct LoopbackRequest {
  std::string method;
  std::string path;     // without the query
  std::string target;   // path and query as sent
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> headers;
  int remote_port = 0;  // the client's port: equal ports mean one reused connection
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Answers requests for exactly this path.
  void on(const std::string& path, LoopbackReply reply);
  void on(const std::string& path, std::function<LoopbackReply(const LoopbackRequest&)> handler);
  // Answers requests for any path not given above (default: 404).
  void otherwise(std::function<LoopbackReply(const LoopbackRequest&)> handler);

  int port() const { return m_port; }
  std::string url(const std::string& path = "/") const;
  int request_count() const { return m_requests.load(); }
  int max_concurrent() const { return m_max_concurrent.load(); }
  std::vector<LoopbackRequest> requests() const;
  void reset_counters();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
  int m_port = 0;
  std::atomic<int> m_requests{0};
  std::atomic<int> m_active{0};
  std::atomic<int> m_max_concurrent{0};
};

}  // namespace zentrova::testing
