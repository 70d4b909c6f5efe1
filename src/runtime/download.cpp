/*
 * Fetches a runtime archive into memory, asks a server for a download's size, and computes and
 * compares SHA-256 checksums. In a download, the response callback settles the total and starts a
 * progress rule, the body callback then appends each chunk and lets that rule decide whether an
 * event is due, and a final event follows once the status is accepted. The size probe runs on its
 * own curl handle, gathers the headers of the last response and hands Content-Length to a strict
 * parser. Both checksum functions give lower-case hex, the form checksum_matches needs for its
 * computed side.
 */
#include "runtime/download.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "quotes/quote_http.h"
#include "settings/http_client.h"

namespace zentrova::runtime {
namespace {

constexpr std::string_view kLogTarget = "app_lib::sidecar_runtime";

// These overloads serve the log lines only, where an absent operation id or phase still has to
// fill its placeholder.
std::string or_na(const std::optional<std::string>& s) { return s ? *s : std::string("n/a"); }
std::string or_na(const std::optional<records::RuntimePhase>& p) {
  return p ? std::string(records::name_of(*p)) : std::string("n/a");
}

// Yields "404 Not Found", or the bare number when no reason phrase is known, so that no trailing
// space ends up in a message.
std::string status_with_reason(long status) {
  std::string_view reason = settings::http_reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

std::string quoted(const std::string& url) { return "'" + url + "'"; }

// Writes the high four bits of each byte first, so 0x3F becomes "3f". The digits must stay lower
// case, because checksum_matches folds only the expected checksum.
std::string to_hex(const unsigned char* digest, unsigned int size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// Deleter that lets unique_ptr free the digest context on every return path of file_sha256_hex.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Progress

std::string format_megabytes(std::uint64_t bytes) {
  // The divisor is 1024 * 1024, so 3,407,872 bytes give "3.25 MB".
  return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1'048'576.0);
}

// The time step is counted from the start of the body, so time spent connecting cannot make the
// first chunk due.
DownloadProgressRule::DownloadProgressRule(double start_percent, double end_percent, std::optional<std::uint64_t> total,
                                           std::chrono::steady_clock::time_point body_start)
    : m_start(start_percent), m_end(end_percent), m_total(total), m_last_event(body_start) {}

std::optional<DownloadProgressEvent> DownloadProgressRule::after_chunk(std::uint64_t received,
                                                                       std::chrono::steady_clock::time_point now) {
  // Any one condition suffices. Bytes and time both limit how often events are sent on a fast link
  // while a slow one still shows movement. Once the total is reached each further chunk is due, so
  // the last one is reported even if it falls short of both steps.
  const bool due = received >= m_threshold || now - m_last_event >= kTimeStep || (m_total && received >= *m_total);
  if (!due) return std::nullopt;
  DownloadProgressEvent event;
  event.transferred_bytes = received;
  if (m_total) {
    const std::uint64_t total = *m_total;
    // A total of 0 would divide by zero, and a body longer than its expected size would pass the
    // end percent, hence the two guards. With start 10, end 60 and 70,000 of 200,000 bytes, the
    // fraction is 0.35 and the percent 27.5.
    double fraction = total == 0 ? 0.0 : std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
    event.percent = m_start + (m_end - m_start) * fraction;
    event.total_bytes = total;
    event.message = "Downloading runtime archive (" + format_megabytes(received) + " / " + format_megabytes(total) + ")";
  } else {
    event.message = "Downloading runtime archive (" + format_megabytes(received) + ")";
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The next threshold counts from the bytes actually received, not from the previous threshold:
  // an event at 70,000 bytes sets it to 135,536. One large chunk therefore causes one event, not a
  // burst. The comparison keeps the sum from wrapping round to a small threshold.
  m_threshold = received > kMax - kByteStep ? kMax : received + kByteStep;
  m_last_event = now;
  return event;
}

// Static because it needs no rule: the final event is also sent when no start percent was given
// and no rule was created.
DownloadProgressEvent DownloadProgressRule::final_event(double end_percent, std::uint64_t received,
                                                        std::optional<std::uint64_t> total) {
  return DownloadProgressEvent{end_percent, received, total, "Runtime archive downloaded"};
}

// ---------------------------------------------------------------------------------------------------
// The download

std::expected<std::string, DownloadFailure> download_bytes_with_progress(const quotes::Context& app,
                                                                         const DownloadContext& context,
                                                                         const DownloadProgressEmitter& emit,
                                                                         const DownloadLimits& limits) {
  // Every failure except a bad HTTP status goes through this helper, so they all carry the network
  // kind.
  auto network = [](std::string message) {
    return std::unexpected(DownloadFailure{DownloadFailureKind::network, std::move(message)});
  };
  auto client = quotes::build_http_client(app);
  if (!client) return network(client.error());

  auto logger = log::get(kLogTarget);
  const auto started = clock().steady_now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().steady_now() - started).count();
  };
  const std::string& url = context.url;
  logger->info("js-runtime download start: op_id='{}' phase='{}' url='{}' expected_bytes={}", or_na(context.operation_id),
               or_na(context.phase), url,
               context.expected_bytes ? std::to_string(*context.expected_bytes) : std::string("unknown"));

  // All five conditions are needed for events during the transfer. The final event below checks
  // its own shorter list, without the start percent.
  const bool progress = emit && context.operation_id && context.phase && context.start_percent && context.end_percent;
  std::string body;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<DownloadProgressRule> rule;

  settings::HttpRequestOptions options;
  options.https_redirects_only = true;
  // The zero means no limit on the whole request: a large archive may take as long as it needs
  // while bytes keep arriving. The stall and size limits bound it instead.
  options.limits = settings::HttpLimits{limits.connect_timeout, std::chrono::milliseconds{0}, limits.max_body_bytes,
                                        limits.stall_timeout};
  options.receive_buffer_bytes = 512 * 1024;  // archives are large: fewer, larger chunks
  // Runs before the body callback and prepares what that one uses: the total, the reserved buffer
  // and the progress rule. It captures locals by reference, which is sound because the blocking
  // get below ends before they go out of scope.
  options.on_response = [&](long status, const std::string&, std::optional<std::uint64_t> content_length) {
    logger->info("js-runtime download response: op_id='{}' phase='{}' status={} content_length={} elapsed_ms={}",
                 or_na(context.operation_id), or_na(context.phase), status_with_reason(status),
                 content_length ? std::to_string(*content_length) : std::string("unknown"), elapsed_ms());
    // Returning false declines the body of an error answer. The status check after the transfer
    // then turns it into an http_status failure.
    if (status < 200 || status > 299) return false;
    // The server's own figure wins; the caller's expected size is used only when none is declared.
    // It affects progress alone, as the received count is not compared with it here.
    total = content_length ? content_length : context.expected_bytes;
    // One allocation for a body of declared size (a false declaration only costs memory up to the cap).
    if (content_length) body.reserve(static_cast<std::size_t>(std::min(*content_length, limits.max_body_bytes)));
    if (progress) rule.emplace(*context.start_percent, *context.end_percent, total, clock().steady_now());
    return true;
  };
  options.on_body = [&](std::string_view chunk) {
    if (chunk.empty()) return true;
    body.append(chunk);
    // Count first, then ask the rule, so that the event includes the chunk just stored.
    received += chunk.size();
    if (rule) {
      if (auto event = rule->after_chunk(received, clock().steady_now())) emit(context, *event);
    }
    return true;
  };

  auto response = client->get(url, options);
  if (!response) {
    const auto& error = response.error();
    // The error kind tells a request that got no answer from a body that broke off, and the two
    // have different messages.
    if (error.kind == settings::HttpErrorKind::request) {
      if (error.timed_out) return network("request timed out after 45s for " + quoted(url));
      return network("request failed for " + quoted(url) + ": " + error.message);
    }
    return network("failed to read response body for " + quoted(url) + ": " + error.message);
  }
  if (!response->is_success()) {
    return std::unexpected(DownloadFailure{DownloadFailureKind::http_status, "HTTP " + status_with_reason(response->status) +
                                                                                 " while downloading " + quoted(url)});
  }
  // Sent only after the status check, so a failed download never reports the end percent.
  if (emit && context.operation_id && context.phase && context.end_percent) {
    emit(context, DownloadProgressRule::final_event(*context.end_percent, received, total));
  }
  logger->info("js-runtime download complete: op_id='{}' phase='{}' url='{}' bytes={} elapsed_ms={}",
               or_na(context.operation_id), or_na(context.phase), url, received, elapsed_ms());
  return body;
}

// ---------------------------------------------------------------------------------------------------
// The size probe

namespace {

struct HeadTransfer {
  std::vector<std::pair<std::string, std::string>> headers;  // of the latest response
};

// libcurl calls this once per header line, for every response in a redirect chain. The data is not
// null-terminated, hence the view with an explicit length.
size_t on_head_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<HeadTransfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line opens a new response, so earlier headers are dropped. If a 302 with
  // Content-Length 0 leads to a 200 with 5000, only the 5000 is left to read.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The value keeps the space after the colon; parse_content_length_value trims it.
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  // Any other count would make libcurl abort the transfer, so lines that are ignored are reported
  // as consumed too.
  return size * n;
}

// Header names are case-insensitive and HTTP/2 sends them in lower case. Folding by hand keeps the
// result independent of the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length_value(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Checks the untrimmed value, so a control or non-ASCII character anywhere rejects it. Inner
    // blanks pass here but fail the digit loop: "12 34" is absent.
    if (u != ' ' && u != '\t' && (u < 0x21 || u > 0x7E)) return std::nullopt;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Removes one sign only: "+5" gives 5, while "++5" and "+" alone are absent.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161, digit 5 still fits and gives the 64-bit maximum, while digit 6 is
    // rejected.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

Result<std::optional<std::uint64_t>> get_url_content_length_head(std::string_view url, const HeadProbeLimits& limits) {
  const std::string address(url);
  const std::string failed = "HEAD request failed for '" + address + "'";
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("failed to build HEAD client: failed to initialize HTTP request");
  // The address is taken as given: no scheme is guessed for it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("failed to build HEAD client: out of memory");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0); rc != CURLUE_OK) {
    return fail(failed + ": " + curl_url_strerror(rc));
  }
  HeadTransfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Makes the request a HEAD, so only headers arrive.
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 8L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A probe begun on https follows redirects on https only, as the download it sizes does.
  bool https_only = false;
  if (char* scheme = nullptr; curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    https_only = std::string_view(scheme) == "https";
    curl_free(scheme);
  }
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  // curl_easy_setopt is variadic and reads a long here, hence the casts. The total limit includes
  // the time spent connecting.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_head_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // libcurl does not read these variables by itself. One that is set but empty counts as unset and
  // leaves the default certificate location in place.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }
  const CURLcode rc = curl_easy_perform(h);
  // The starting address is https, which is allowed, so a refused protocol is taken to come from a
  // redirect and gets the clearer message.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && https_only) return fail(failed + ": " + std::string(settings::kRedirectOffHttps));
  // The error buffer holds the more specific text when libcurl filled it; otherwise the generic
  // text for the code is used.
  if (rc != CURLE_OK) return fail(failed + ": " + (errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return fail(failed + " with status " + status_with_reason(status));
  for (const auto& [name, value] : t.headers) {
    // The first Content-Length decides. An unreadable value gives a successful result without a
    // size, not an error.
    if (ascii_iequals(name, "Content-Length")) return parse_content_length_value(value);
  }
  return std::optional<std::uint64_t>();
}

// ---------------------------------------------------------------------------------------------------
// Checksums

std::string sha256_bytes_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // The digest buffer is sized for the longest digest OpenSSL supports; size limits the hex text
  // to the 32 bytes SHA-256 fills.
  return to_hex(digest, size);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return fail("failed to open file for sha256 '" + path.string() + "': " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("failed to read file for sha256 '" + path.string() + "': digest unavailable");
  }
  char block[8192];
  while (true) {
    const std::size_t n = std::fread(block, 1, sizeof block, file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), block, n);
    // A short read means end of file or an error, and ferror tells them apart. A file of 10,000
    // bytes is read as 8192 and 1808; one of exactly 8192 needs a second read, which returns 0. An
    // empty file hashes no bytes and still succeeds.
    if (n < sizeof block) {
      if (std::ferror(file.get())) {
        return fail("failed to read file for sha256 '" + path.string() + "': " + std::strerror(errno));
      }
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return to_hex(digest, size);
}

// Only the expected side is folded, so computed_hex must already be lower case. Nothing is
// trimmed: a stray space or a prefix changes the length and fails the match.
bool checksum_matches(std::string_view expected, std::string_view computed_hex) {
  if (expected.size() != computed_hex.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != computed_hex[i]) return false;
  }
  return true;
}

}  // namespace zentrova::runtime
