/*
 * Converts transaction dates between text and epoch seconds; both directions try a plain number
 * before any date form.
 */
#include "portfolio/tx_dates.h"

#include <fmt/format.h>

#include "portfolio/quote_store.h"

namespace zentrova::portfolio {

Result<std::int64_t> normalize_tx_date_epoch_seconds(std::string_view text) {
  auto invalid = [&](std::string_view cause) { return fail(fmt::format("invalid transaction date '{}': {}", text, cause)); };
  std::int64_t seconds = 0;
  if (auto n = parse_numeric_row_id(text)) {
    seconds = *n;
  } else {
    // A ten-digit number such as 1700000000 never gets here, since it was taken as epoch seconds
    // above; 2024-03-05 becomes 2024-03-05T12:00:00.000Z.
    auto parsed = text.size() == 10 ? parse_rfc3339(std::string(text) + "T12:00:00.000Z") : parse_rfc3339(text);
    if (!parsed) return invalid(parsed.error());
    seconds = parsed->epoch_seconds;
  }
  if (!timestamp_in_range(seconds)) return invalid("input is out of range");
  return seconds;
}

std::string tx_date_value_to_output(std::string_view text) {
  if (auto seconds = parse_numeric_row_id(text)) return epoch_seconds_to_quote_timestamp(*seconds);
  if (auto out = normalize_timestamp_if_rfc3339(text)) return *out;
  return std::string(text);
}

}  // namespace zentrova::portfolio
