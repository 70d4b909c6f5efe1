/*
 * Sends GET and HEAD requests through libcurl and turns each outcome into a response or a
 * classified error. A client is built once with a checked proxy and its limits; a request then
 * borrows an easy handle, sets its options afresh, and runs the transfer on the calling thread.
 * During the transfer the callbacks fill a per-request record on the stack, and when they stop it
 * they leave a flag there that tells the code after it why. Handles go back to the client's pool
 * only after a complete transfer, while name lookups and TLS sessions are shared between handles
 * under locks.
 */
#include "settings/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ascii.h"
namespace zentrova::settings {
namespace {

// Both build (for a manual proxy) and perform come through here, so whichever runs first sets up
// the library and concurrent first callers wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns an empty string for blank input, which build relies on to treat a proxy of spaces as no
// proxy.
std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

// State of one request, reached by the callbacks through their user pointer. They run inside
// curl_easy_perform on the calling thread, so the fields need no lock. A callback can only tell
// libcurl to stop, not why; the flags carry the reason to perform.
struct Transfer {
  const HttpRequestOptions* options = nullptr;
  CURL* handle = nullptr;
  std::uint64_t max_body = 0;
  HttpResponse response;
  std::uint64_t received = 0;
  bool too_large = false;
  bool consumer_stopped = false;
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;
  bool response_reported = false;
  bool stopped_at_response = false;
};

// libcurl answers -1 when the server declared no length, which becomes nullopt; a declared length
// of 0 stays a real 0.
std::optional<std::uint64_t> declared_length(CURL* h) {
  curl_off_t cl = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
  if (cl < 0) return std::nullopt;
  return static_cast<std::uint64_t>(cl);
}

// Hands the final response's status line to options.on_response, once; false when it ends the transfer.
bool report_response(Transfer* t) {
  // The flag is set before the callback runs, so the later chunks of a body, and the check after
  // the transfer in perform, do not report again.
  if (t->response_reported) return true;
  t->response_reported = true;
  if (!t->options->on_response) return true;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  if (t->options->on_response(status, t->response.reason, declared_length(t->handle))) return true;
  t->stopped_at_response = true;
  return false;
}

// Returning anything but len makes libcurl end the transfer with CURLE_WRITE_ERROR; the flag set
// beforehand separates the three causes. libcurl does not pass on the body of a redirect it
// follows, so the first call here belongs to the final response, and that is when it is reported.
size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->last_byte = std::chrono::steady_clock::now();
  if (!report_response(t)) return 0;
  t->received += len;
  // The limit is inclusive and checked before the chunk is handed on: with a limit of 10 bytes, a
  // total of 10 passes, and the chunk that brings it to 11 is neither stored nor given to on_body.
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
  t->last_byte = std::chrono::steady_clock::now();
  // libcurl passes one complete header line per call, not null-terminated, so its length has to
  // come from size * n.
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a 100 Continue): start its headers afresh.
    t->response.headers.clear();
    t->response.reason.clear();
    // The reason is what follows the second space: in "HTTP/1.1 503 Service Unavailable" the
    // spaces are at 8 and 12, leaving "Service Unavailable". For "HTTP/2 200" there is no second
    // space and the reason stays empty.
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

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this
// while no data moves, which is what lets a cancellation or a stall be noticed on a silent
// connection.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->options->cancelled && t->options->cancelled->load()) return 1;
  // last_byte is renewed by header lines as well as body chunks, so a slow answer that keeps
  // trickling in does not count as stalled.
  if (t->stall_timeout.count() > 0 && std::chrono::steady_clock::now() - t->last_byte >= t->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  if (t->options->on_progress)
    t->options->on_progress(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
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
    case CURLE_PEER_FAILED_VERIFICATION: return true;
    default: return false;
  }
}

// Whole seconds are shown as such: 5000 ms gives "5 s", while 1500 ms stays "1500 ms" and is not
// rounded.
std::string stall_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return "no data received for " + std::to_string(limit.count() / 1000) + " s";
  return "no data received for " + std::to_string(limit.count()) + " ms";
}

// The certificate store named by the environment, which this libcurl build does not read itself.
void apply_ca_environment(CURL* h) {
  // A variable set to an empty string counts as unset. The two are independent and may both apply.
  // They are set for each request because borrow clears the options of a reused handle.
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, file);
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (dir != nullptr && *dir != '\0') curl_easy_setopt(h, CURLOPT_CAPATH, dir);
}

}  // namespace

// The views refer to string literals, so they stay valid for the whole run. perform does not fall
// back on this table: a response's reason is what the server sent, even when that is empty.
std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string HttpResponse::status_text() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// What the requests of one client (and its copies) share. Name lookups and TLS sessions go through
// a share object, which the library supports across threads. Open connections do not: the library
// does not support one connection cache used by concurrent threads. Instead each request borrows an
// idle request handle, which keeps its own connections, and gives it back afterwards; the next
// request to the same server on that handle reuses the connection.
struct HttpClient::SharedConnections {
  // Limits the handles kept, not the requests running: borrow creates a handle whenever none is
  // idle, and the 17th one given back to a full pool is closed.
  static constexpr std::size_t kIdleHandles = 16;

  // One mutex for each kind of shared data, indexed by libcurl's own enumeration, so that a name
  // lookup does not wait for a TLS session access. The share object holds a pointer to this
  // struct, which therefore must not be copied or moved.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex idle_mutex;
  std::vector<CURL*> idle;

  SharedConnections() = default;
  ~SharedConnections() {
    for (CURL* h : idle) curl_easy_cleanup(h);  // before the share they use
    if (share != nullptr) curl_share_cleanup(share);
  }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  // The share object, made by the first request (a client that never sends one never loads the
  // HTTP library); null when the library could not make one.
  CURLSH* share_handle() {
    // Runs once even if it fails: after a failed curl_share_init the pointer stays null and later
    // requests go on without sharing. The lock functions are in place before any data is marked as
    // shared.
    std::call_once(share_once, [this] {
      share = curl_share_init();
      if (share == nullptr) return;
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    });
    return share;
  }

  // An idle handle with its options cleared (its connections, lookups and sessions kept), or a new one.
  CURL* borrow() {
    {
      // The handle given back last is taken first, as its connections have been idle the shortest
      // time. The lock is released before a new handle is created.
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
  // Closing a surplus handle also closes its connections, so it happens after the lock is released
  // and does not hold up other requests.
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

  // The access argument is ignored: a read takes the mutex exclusively too, which is stricter than
  // libcurl asks for but correct.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<SharedConnections*>(self)->locks[data].unlock(); }

 private:
  std::once_flag share_once;
  CURLSH* share = nullptr;
};

// m_proxy is set only for an enabled manual proxy with a non-blank URL; otherwise it stays empty
// and perform sets no proxy option. Without a manual proxy, building a client does not touch
// libcurl.
Result<HttpClient> HttpClient::build(const ProxyChoice& proxy, HttpLimits limits) {
  HttpClient client;
  client.m_shared = std::make_shared<SharedConnections>();
  client.m_limits = limits;
  if (!proxy.use_system && proxy.enabled) {
    std::string url = trim(proxy.url);
    if (!url.empty()) {
      global_init();
      std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
      if (!u) return fail("failed to initialize HTTP client: out of memory");
      // A proxy written without a scheme is an HTTP proxy.
      std::string with_scheme = url.find("://") == std::string::npos ? "http://" + url : url;
      // The flag lets the parser accept schemes that libcurl does not know as transfer protocols,
      // such as socks5, so that the list below decides and can name the refused scheme.
      CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, with_scheme.c_str(), CURLU_NON_SUPPORT_SCHEME);
      if (rc != CURLUE_OK) return fail(std::string("invalid proxy URL: ") + curl_url_strerror(rc));
      char* scheme = nullptr;
      char* host = nullptr;
      curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
      CURLUcode hrc = curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
      // Copied because the strings returned by curl_url_get belong to libcurl's allocator and are
      // freed before the checks that may return early.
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
  // The smart pointer closes the handle on every early return; only release() followed by
  // give_back puts it in the pool.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(m_shared ? m_shared->borrow() : curl_easy_init(),
                                                           curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpErrorKind::request, "failed to initialize HTTP request"});
  // An override replaces the whole set: fields the caller leaves alone take the defaults of
  // HttpLimits, not this client's values.
  const HttpLimits& limits = options.limits ? *options.limits : m_limits;
  Transfer t;
  t.options = &options;
  t.handle = curl.get();
  t.max_body = limits.max_body_bytes;
  t.stall_timeout = limits.stall_timeout;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl copies string options, so this temporary may end with the statement. The error buffer
  // and the pointers to t are not copied and must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  const bool https_only = options.https_redirects_only && url.size() >= 8 &&
                          std::equal(url.begin(), url.begin() + 8, "https://",
                                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts, which would be unsound with requests on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // libcurl calls on_progress only with this switched on; without it neither cancellation nor the
  // stall limit would work, even for callers that want no progress reports.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  apply_ca_environment(h);
  if (options.receive_buffer_bytes > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, options.receive_buffer_bytes);
  if (CURLSH* share = m_shared ? m_shared->share_handle() : nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  if (m_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxy->c_str());
    // A manual proxy applies to every host; the environment's exclusions are not consulted.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  CURLcode rc = curl_easy_perform(h);
  // Ending the transfer from on_response is a success for the caller, although libcurl sees a
  // failed write.
  if (rc == CURLE_WRITE_ERROR && t.stopped_at_response) rc = CURLE_OK;
  // Reached when no body byte arrived, as with HEAD or a 204. The flag is cleared afterwards so
  // that the handle, whose transfer did finish, is still given back.
  if (rc == CURLE_OK && !t.response_reported) {
    (void)report_response(&t);  // the transfer is complete: nothing is left to stop
    t.stopped_at_response = false;
  }
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // Cancellation and a stall both end with this code, so the caller's flag is read again; if
    // both apply, cancellation wins.
    if (rc == CURLE_ABORTED_BY_CALLBACK && options.cancelled && options.cancelled->load()) {
      return std::unexpected(HttpError{HttpErrorKind::cancelled, "request cancelled"});
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && https_only) {
      return std::unexpected(HttpError{HttpErrorKind::request, std::string(kRedirectOffHttps)});
    }
    if (rc == CURLE_WRITE_ERROR && t.too_large) {
      return std::unexpected(
          HttpError{HttpErrorKind::too_large, "response body exceeds " + std::to_string(limits.max_body_bytes) + " bytes"});
    }
    // A failure once the status line arrived is a failure of the body.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A timeout after a 200 status line is a body failure; the same timeout before any status line
    // is a request failure. A consumer that stopped the body counts as a request failure, whatever
    // the status.
    HttpErrorKind kind = status > 0 && !t.consumer_stopped && !fails_before_a_response(rc) ? HttpErrorKind::body
                                                                                           : HttpErrorKind::request;
    // A stall reaches here as an aborted callback, not as libcurl's timeout, so timed_out is set
    // explicitly.
    if (t.stalled) return std::unexpected(HttpError{kind, stall_text(limits.stall_timeout), true});
    return std::unexpected(HttpError{kind, message, rc == CURLE_OPERATION_TIMEDOUT});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  // The string belongs to the handle, so it is copied before the handle is given back and can be
  // used by another thread.
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) t.response.effective_url = effective;
  t.response.content_length = declared_length(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);  // the buffer lives on this stack frame
  // A transfer ended before its body leaves the connection mid-response: it is closed, not kept.
  if (t.stopped_at_response) return std::move(t.response);
  give_back(curl.release());
  return std::move(t.response);
}

}  // namespace zentrova::settings
