#pragma once
// An HTTPS server on 127.0.0.1 (a free port) for tests, with a test certificate authority made at
// test time: point SSL_CERT_FILE at ca_file() and the program's HTTP client trusts the server. The
// same server also runs as plain HTTP. Handlers take cpp-httplib's request and response, so they can
// stream a body in chunks, hold it back, or close the connection half-way.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zentrova::testing {

// A certificate authority and a server certificate for 127.0.0.1 and "localhost", made once per
// process with the openssl tool in a temporary folder.
struct TestCertificates {
  std::filesystem::path ca_file;    // the authority's certificate (PEM)
  std::filesystem::path cert_file;  // the server's certificate (PEM)
  std::filesystem::path key_file;   // the server's key (PEM)
};
const TestCertificates& test_certificates();

class TlsLoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Scheme { https, http };

  explicit TlsLoopbackServer(Scheme scheme = Scheme::https);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  // Answers GET and HEAD requests for exactly this path; any other path gets 404.
  void on(const std::string& path, Handler handler);
  // A fixed answer.
  void on(const std::string& path, int status, std::string body, std::string content_type = "application/octet-stream");

  int port() const { return m_port; }
  // "https://127.0.0.1:PORT" + path (or "http://…").
  std::string url(const std::string& path = "/") const;
  const std::filesystem::path& ca_file() const { return test_certificates().ca_file; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  Scheme m_scheme;
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  std::mutex m_mutex;
  std::map<std::string, Handler> m_handlers;
  int m_port = 0;
};

}  // namespace zentrova::testing
