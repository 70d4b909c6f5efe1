#pragma once
// The one HTTP client configuration shared by quote fetching, historical downloads and runtime
// downloads: a desktop-browser User-Agent, a 10 s connect limit, a 20 s whole-request limit (each
// overridable per request), http and https only (also for redirects), no compression, no cookies,
// and the proxy chosen in the settings. Certificates are checked against the system's store, or the
// file named by SSL_CERT_FILE and the folder named by SSL_CERT_DIR when those are set.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zentrova::settings {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{20'000};  // zero: no limit for the whole request
  std::uint64_t max_body_bytes = 64ull * 1024 * 1024;  // a larger body fails the request
  // Longest wait without a byte of the answer (headers or body), from the connection on; zero: none.
  std::chrono::milliseconds stall_timeout{0};
};

struct HttpRequestOptions {
  std::optional<HttpLimits> limits;            // overrides the client's limits for this request
  const std::atomic<bool>* cancelled = nullptr;  // checked while the transfer runs; true aborts it
  // Called with each chunk of the body instead of collecting it (downloads); false aborts.
  std::function<bool(std::string_view chunk)> on_body;
  // Size of the receive buffer (the largest chunk handed to on_body); zero: the library's default.
  long receive_buffer_bytes = 0;
  // Called with (received, total or 0) as the body arrives.
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
  // Called once for the final response, before its first body byte (or at its end when it has no
  // body), with its status line and declared length; false ends the transfer there, and the request
  // answers that response with no body.
  std::function<bool(long status, const std::string& reason, std::optional<std::uint64_t> content_length)> on_response;
  // A request begun on https follows redirects to https only (the update and runtime channels: a
  // redirect must not take them to a plain address). A refused redirect fails with kRedirectOffHttps.
  bool https_redirects_only = false;
};

inline constexpr std::string_view kRedirectOffHttps = "refused a redirect from https to a plain address";

struct HttpResponse {
  long status = 0;
  std::string reason;       // reason phrase of the final status line ("Service Unavailable")
  std::string body;         // empty when on_body consumed it
  std::string effective_url;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::optional<std::uint64_t> content_length;
  bool is_success() const { return status >= 200 && status < 300; }
  // "503 Service Unavailable" (or just the code when the server sent no reason).
  std::string status_text() const;
};

// How the request failed.
enum class HttpErrorKind { request, body, cancelled, too_large };

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::request;
  std::string message;  // the client's own message
  bool timed_out = false;  // a time limit (connect, whole request or stall) ended the request
};

// The standard reason phrase of an HTTP status code ("Not Found"), or empty when it has none.
[[nodiscard]] std::string_view http_reason_phrase(long status);

struct ProxyChoice {
  bool use_system = true;
  bool enabled = false;
  std::string url;
};

class HttpClient {
 public:
  // Error: "invalid proxy URL: <cause>" or "failed to initialize HTTP client: <cause>".
  static Result<HttpClient> build(const ProxyChoice& proxy, HttpLimits limits = {});

  // A GET of the URL; the whole body is collected unless options.on_body takes it. Thread-safe:
  // concurrent requests on one client are fine.
  std::expected<HttpResponse, HttpError> get(const std::string& url, const HttpRequestOptions& options = {}) const;
  std::expected<HttpResponse, HttpError> head(const std::string& url, const HttpRequestOptions& options = {}) const;

  const std::optional<std::string>& proxy() const { return m_proxy; }
  const HttpLimits& limits() const { return m_limits; }

 private:
  std::expected<HttpResponse, HttpError> perform(const std::string& url, bool head, const HttpRequestOptions& options) const;
  struct SharedConnections;
  std::optional<std::string> m_proxy;  // a manual proxy replaces the system configuration
  HttpLimits m_limits;
  // Idle request handles with their open connections, name lookups and TLS sessions, shared by every
  // request of this client and its copies: the items of one refresh run reuse the connections to
  // their server.
  std::shared_ptr<SharedConnections> m_shared;
};

}  // namespace zentrova::settings
