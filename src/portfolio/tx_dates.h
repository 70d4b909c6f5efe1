#pragma once
// Transaction dates: the texts a save accepts, and a stored date written for output. A date is
// stored as INTEGER epoch seconds (UTC) in every current file and as text in an older layout; it is
// written in the output form of base/time_text.h ("%Y-%m-%dT%H:%M:%S.000Z", UTC), which every time
// the program shows shares.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time_text.h"

namespace zentrova::portfolio {

// Epoch seconds of a transaction date: a positive decimal number (parse_numeric_row_id) is taken as
// epoch seconds; a text of exactly ten bytes is a date at 12:00:00 UTC; anything else must be an RFC
// 3339 time (any offset, fraction dropped). The result must lie within the years 1 to 9999
// (timestamp_in_range). Error: "invalid transaction date '<text>': " + the cause.
[[nodiscard]] Result<std::int64_t> normalize_tx_date_epoch_seconds(std::string_view text);

// A stored transaction date for output: an id-like number is epoch seconds, RFC 3339 is converted,
// anything else is returned unchanged.
[[nodiscard]] std::string tx_date_value_to_output(std::string_view text);

}  // namespace zentrova::portfolio
