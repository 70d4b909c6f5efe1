#pragma once
// Runtime downloads: one address fetched into memory with progress events, failures sorted into
// network and HTTP status failures, and the SHA-256 checksums the install compares and records.
//
// Log target "app_lib::sidecar_runtime".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "quotes/context.h"
#include "records/words.h"

namespace zentrova::runtime {

// What the caller tells a download. Events are sent only when operation id, phase and both percents
// are given; the final event needs operation id, phase and the end percent.
struct DownloadContext {
  std::string url;
  std::optional<std::string> operation_id;
  std::optional<records::RuntimePhase> phase;  // downloading_manifest, downloading_archive, …
  std::optional<double> start_percent;         // percent at zero bytes
  std::optional<double> end_percent;           // percent of the complete body and of the final event
  std::optional<std::string> runtime_version;  // carried unchanged by every event
  std::optional<std::uint64_t> expected_bytes; // the total for progress when the server declares none
};

// The fields of one progress event (the operation is "install", the error code null).
struct DownloadProgressEvent {
  std::optional<double> percent;              // null when the total is unknown
  std::uint64_t transferred_bytes = 0;
  std::optional<std::uint64_t> total_bytes;   // null when unknown
  std::string message;
  bool operator==(const DownloadProgressEvent&) const = default;
};

// Sends one event for the context's operation, phase and runtime version. Called on the downloading
// thread, from within the transfer.
using DownloadProgressEmitter = std::function<void(const DownloadContext& context, const DownloadProgressEvent& event)>;

// When a progress event is due, and what it carries. Pure: the caller reports each chunk with the
// time it arrived.
class DownloadProgressRule {
 public:
  static constexpr std::uint64_t kByteStep = 65'536;
  static constexpr std::chrono::milliseconds kTimeStep{200};

  // `body_start` is when the body began; `total` the declared or expected size, if any.
  DownloadProgressRule(double start_percent, double end_percent, std::optional<std::uint64_t> total,
                       std::chrono::steady_clock::time_point body_start);

  // After a chunk, with the count of bytes received so far: the event when one is due (the count
  // reached the byte threshold, 200 ms passed since the last event, or the count reached the total).
  std::optional<DownloadProgressEvent> after_chunk(std::uint64_t received, std::chrono::steady_clock::time_point now);

  // The event of a complete body: the end percent and "Runtime archive downloaded".
  static DownloadProgressEvent final_event(double end_percent, std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  double m_start;
  double m_end;
  std::optional<std::uint64_t> m_total;
  std::uint64_t m_threshold = kByteStep;
  std::chrono::steady_clock::time_point m_last_event;
};

// "3.25 MB": bytes / 1 048 576 with two decimals.
[[nodiscard]] std::string format_megabytes(std::uint64_t bytes);

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds stall_timeout{45'000};  // longest wait for the next byte
  std::uint64_t max_body_bytes = 1ull << 30;        // a longer body fails as broken
};

enum class DownloadFailureKind { network, http_status };

struct DownloadFailure {
  DownloadFailureKind kind = DownloadFailureKind::network;
  std::string message;
  bool operator==(const DownloadFailure&) const = default;
};

// Fetches `context.url` with a GET on a client built from the current settings (proxy included; its
// User-Agent and redirect handling), the connect limit and the stall limit of `limits`, and no limit
// for the whole request. Blocks the calling thread until the body is complete or the request failed.
// Failures:
//   network      the client builder's text; "request timed out after 45s for '<url>'" (a time limit
//                before the answer); "request failed for '<url>': <cause>"; "failed to read response
//                body for '<url>': <cause>" (a broken or stalled body, or one past the size limit:
//                "response body exceeds 1073741824 bytes")
//   http_status  "HTTP 404 Not Found while downloading '<url>'" (standard reason phrases; the
//                body is not read)
// Nothing is retried; the bytes received before a failure are dropped.
[[nodiscard]] std::expected<std::string, DownloadFailure> download_bytes_with_progress(
    const quotes::Context& app, const DownloadContext& context, const DownloadProgressEmitter& emit = {},
    const DownloadLimits& limits = {});

struct HeadProbeLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
};

// The size of a download as its server declares it, asked with a HEAD request on a client of its own:
// at most 8 redirects (on https only when the address is https), no User-Agent, no proxy from the
// settings, the limits above. Absent when the
// final answer has no Content-Length or one that is not a plain decimal number (see
// parse_content_length_value). Errors: "failed to build HEAD client: <cause>", "HEAD request failed
// for '<url>': <cause>" (an unusable address, no connection, a time limit, too many redirects, a
// redirect from https to a plain address),
// "HEAD request failed for '<url>' with status 404 Not Found". Blocks the calling thread.
[[nodiscard]] Result<std::optional<std::uint64_t>> get_url_content_length_head(std::string_view url,
                                                                               const HeadProbeLimits& limits = {});

// A Content-Length value: visible ASCII only, trimmed, an optional "+", then decimal digits that fit
// 64 bits unsigned; anything else is absent.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length_value(std::string_view value);

// The SHA-256 digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_bytes_hex(std::string_view bytes);

// The same over a file read in 8 KiB blocks. Errors: "failed to open file for sha256 '<path>': <cause>",
// "failed to read file for sha256 '<path>': <cause>".
[[nodiscard]] Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// Whether a checksum from the manifest (ASCII letters in any case) names `computed_hex`.
[[nodiscard]] bool checksum_matches(std::string_view expected, std::string_view computed_hex);

}  // namespace zentrova::runtime
