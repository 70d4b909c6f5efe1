/*
 * Serves registered answers over HTTP or HTTPS from a background thread, with certificates made by
 * the openssl tool on first use. One catch-all GET route passes requests to handle(), which looks
 * the path up in a map that on() fills under the same mutex, so answers can be added or replaced
 * while the server runs. The constructor returns once the server is running, and the destructor
 * stops it and joins the thread before the map goes away.
 */
#include "support/tls_loopback_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "support/loopback_listen.h"
#include "support/temp_dir.h"

namespace zentrova::testing {
namespace {

std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The command's output is discarded, so the exception carries the command line itself.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate command failed: " + command);
  }
}

}  // namespace

const TestCertificates& test_certificates() {
  // Declared before certs so that the folder exists when the lambda fills it; both last until the
  // process ends. A local static is initialized once even when several threads call this together.
  static TempDir dir;
  static const TestCertificates certs = [] {
    TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    write_text(ext,
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
               "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature\n"
               "extendedKeyUsage=serverAuth\n");
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 -subj '/CN=Zentrova Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
        q(ca_key) + " -out " + q(c.ca_file));
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=127.0.0.1' -keyout " +
        q(c.key_file) + " -out " + q(csr));
    run("openssl x509 -req -days 2 -in " + q(csr) + " -CA " + q(c.ca_file) + " -CAkey " + q(ca_key) +
        " -CAcreateserial -extfile " + q(ext) + " -out " + q(c.cert_file));
    return c;
  }();
  return certs;
}

TlsLoopbackServer::TlsLoopbackServer(Scheme scheme) : m_scheme(scheme) {
  if (scheme == Scheme::https) {
    const auto& certs = test_certificates();
    m_server = std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str());
  } else {
    m_server = std::make_unique<httplib::Server>();
  }
  if (!m_server->is_valid()) throw std::runtime_error("test server could not load its certificate");
  m_server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  auto handle = [this](const httplib::Request& req, httplib::Response& res) { this->handle(req, res); };
  m_server->Get(".*", handle);
  // Binding comes before the thread starts, so the port is known and url() is valid once the
  // constructor returns.
  m_port = bind_loopback(*m_server);
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TlsLoopbackServer::~TlsLoopbackServer() {
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

void TlsLoopbackServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(m_mutex);
  m_handlers[path] = std::move(handler);
}

void TlsLoopbackServer::on(const std::string& path, int status, std::string body, std::string content_type) {
  on(path, [status, body = std::move(body), content_type = std::move(content_type)](const httplib::Request&,
                                                                                    httplib::Response& res) {
    res.status = status;
    res.set_content(body, content_type);
  });
}

std::string TlsLoopbackServer::url(const std::string& path) const {
  return std::string(m_scheme == Scheme::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void TlsLoopbackServer::handle(const httplib::Request& req, httplib::Response& res) {
  // Copied under the lock and called after its release, so a handler that holds its answer back
  // blocks neither on() nor other requests.
  Handler handler;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_handlers.find(req.path);
    if (it != m_handlers.end()) handler = it->second;
  }
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

}  // namespace zentrova::testing
