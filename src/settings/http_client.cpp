#include "settings/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "base/ascii.h"
namespace zentrova::settings {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

struct Transfer {
  const HttpRequestOptions* options = nullptr;
  std::uint64_t max_body = 0;
  HttpResponse response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool consumer_stopped = false;
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->received += len;
  if (t->received > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->options->on_body) {
    if (!t->options->on_body(std::string_view(data, len))) {
      t->consumer_stopped = true;
      return 0;
    }
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue): start its headers afresh.
    t->response.headers.clear();
    t->response.reason.clear();
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->response.reason = trim(line.substr(sp2 + 1));
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->cancelled && t->options->cancelled->load()) return 1;
  if (t->options->on_progress) t->options->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
  return 0;
}

// Failures that leave no response to read, also when they strike while following a redirect (the
// redirect's own status has arrived by then).
bool fails_before_a_response(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string HttpResponse::status_text() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// What the requests of one client (and its copies) share. Name lookups and TLS sessions go through
// a share object, which the library supports across threads. Open connections do not: the library
// does not support one connection cache used by concurrent threads. Instead each request borrows an
// idle request handle, which keeps its own connections, and gives it back afterwards; the next
// request to the same server on that handle reuses the connection.
struct HttpClient::SharedConnections {
  static constexpr std::size_t kIdleHandles = 16;

  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  SharedConnections() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~SharedConnections() {
    for (CURL* h : idle) curl_easy_cleanup(h);  // before the share they use
    if (share != nullptr) curl_share_cleanup(share);
  }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  // An idle handle with its options cleared (its connections, lookups and sessions kept), or a new one.
  CURL* borrow() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        curl_easy_reset(h);
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) {
    {
      std::lock_guard guard(idle_mutex);
      if (idle.size() < kIdleHandles) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->locks[data].unlock();
  }
};

Result<HttpClient> HttpClient::build(const ProxyChoice& proxy, HttpLimits limits) {
  global_init();
  HttpClient client;
  client.m_shared = std::make_shared<SharedConnections>();
  client.m_limits = limits;
  if (!proxy.use_system && proxy.enabled) {
    std::string url = trim(proxy.url);
    if (!url.empty()) {
      std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
      if (!u) return fail("failed to initialize HTTP client: out of memory");
      // A proxy written without a scheme is an HTTP proxy.
      std::string with_scheme = url.find("://") == std::string::npos ? "http://" + url : url;
      CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, with_scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
      if (rc != CURLUE_OK) return fail(std::string("invalid proxy URL: ") + curl_url_strerror(rc));
      char* scheme = nullptr;
      char* host = nullptr;
      curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
      CURLUcode hrc = curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
      std::string s = scheme ? scheme : "";
      bool has_host = hrc == CURLUE_OK && host && *host;
      curl_free(scheme);
      curl_free(host);
      s = ascii_lower(s);
      if (s != "http" && s != "https" && s != "socks4a" && s != "socks5" && s != "socks5h") {
        return fail("invalid proxy URL: unsupported proxy scheme '" + s + "'");
      }
      if (!has_host) return fail("invalid proxy URL: no host in proxy URL");
      char* full = nullptr;
      curl_url_get(u.get(), CURLUPART_URL, &full, 0);
      client.m_proxy = full ? std::string(full) : url;
      curl_free(full);
    }
  }
  return client;
}

std::expected<HttpResponse, HttpError> HttpClient::get(const std::string& url, const HttpRequestOptions& options) const {
  return perform(url, false, options);
}

std::expected<HttpResponse, HttpError> HttpClient::head(const std::string& url, const HttpRequestOptions& options) const {
  return perform(url, true, options);
}

std::expected<HttpResponse, HttpError> HttpClient::perform(const std::string& url, bool head,
                                                           const HttpRequestOptions& options) const {
  global_init();
  // A handle that fails half-way may hold a connection in an unknown state: it is closed, not kept.
  auto give_back = [this](CURL* h) {
    if (h != nullptr && m_shared) m_shared->give_back(h);
  };
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(m_shared ? m_shared->borrow() : curl_easy_init(),
                                                          curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpErrorKind::request, "failed to initialize HTTP request"});
  const HttpLimits& limits = options.limits ? *options.limits : m_limits;
  Transfer t;
  t.options = &options;
  t.max_body = limits.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (m_shared && m_shared->share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, m_shared->share);
  if (m_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxy->c_str());
    // A manual proxy applies to every host; the environment's exclusions are not consulted.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_ABORTED_BY_CALLBACK && options.cancelled && options.cancelled->load()) {
      return std::unexpected(HttpError{HttpErrorKind::cancelled, "request cancelled"});
    }
    if (rc == CURLE_WRITE_ERROR && t.too_large) {
      return std::unexpected(HttpError{HttpErrorKind::too_large,
                                       "response body exceeds " + std::to_string(limits.max_body_bytes) + " bytes"});
    }
    // A failure once the status line arrived is a failure of the body.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpErrorKind kind = status > 0 && !t.consumer_stopped && !fails_before_a_response(rc) ? HttpErrorKind::body
                                                                                           : HttpErrorKind::request;
    return std::unexpected(HttpError{kind, message});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) t.response.effective_url = effective;
  curl_off_t cl = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  if (cl >= 0) t.response.content_length = static_cast<std::uint64_t>(cl);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // the buffer lives on this stack frame
  give_back(curl.release());
  return std::move(t.response);
}

}  // namespace zentrova::settings
