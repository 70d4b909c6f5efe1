#pragma once
// Time texts shared by every subsystem: RFC 3339 input, the fixed output form
// "%Y-%m-%dT%H:%M:%S.000Z" (UTC, milliseconds always 000) and the millisecond stamp of servers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentrova {

struct Rfc3339Instant {
  std::int64_t epoch_seconds = 0;  // the second in which the instant lies (fraction dropped, floor)
  std::int64_t nanos = 0;          // the dropped fraction, 0..999'999'999
  std::int32_t offset_seconds = 0; // the numeric offset given (Z = 0)
};

// Parses an RFC 3339 date-time: YYYY-MM-DD, 'T' (or 't' or a blank), hh:mm:ss, an optional fraction,
// then 'Z'/'z' or +hh:mm / -hh:mm. The error is a short cause ("input contains invalid characters",
// "premature end of input", "input is out of range", "trailing input").
Result<Rfc3339Instant> parse_rfc3339(std::string_view text);

// UTC date and time of an epoch second in the output form. A second whose date lies outside the
// years 1..9999 gives "1970-01-01T00:00:00.000Z" and logs a warning (a plausible date must not hide
// a corrupt stored value silently).
std::string epoch_seconds_to_quote_timestamp(std::int64_t seconds);

// Whether epoch_seconds_to_quote_timestamp can write the instant: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z.
bool timestamp_in_range(std::int64_t seconds);

// The output form of an RFC 3339 time (converted to UTC, fraction dropped); nothing when the text is
// not RFC 3339.
std::optional<std::string> normalize_timestamp_if_rfc3339(std::string_view text);

// The current UTC time (seconds truncated) in the output form.
std::string now_utc_timestamp_millis_zero();

// "%Y-%m-%dT%H:%M:%S%.3fZ" with real milliseconds, for update stamps of servers.
std::string format_utc_millis(std::chrono::system_clock::time_point t);

}  // namespace zentrova
