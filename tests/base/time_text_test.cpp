/*
 * Runs tables of inputs through the conversions between epoch seconds and RFC 3339 text, covering
 * range limits, time offsets and malformed text.
 */
#include <gtest/gtest.h>

#include "base/time_text.h"

namespace zentrova {
namespace {

TEST(TimeText, EpochSecondsToTimestamp) {
  struct Case {
    std::int64_t secs;
    const char* want;
  };
  // -62135596801 lies one second before year 1 begins. Out-of-range values come back as the
  // epoch's own text, so that result alone does not tell zero from a refused value.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.000Z"},
      {1700000000, "2023-11-14T22:13:20.000Z"},
      {253402300799, "9999-12-31T23:59:59.000Z"},
      {9405849600LL * 1000, "1970-01-01T00:00:00.000Z"},  // year ~300000: out of range
      {-62135596801, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_seconds_to_quote_timestamp(c.secs), c.want) << c.secs;
}

TEST(TimeText, ParseRfc3339) {
  struct Case {
    const char* text;
    std::int64_t secs;
    bool ok;
  };
  // 12:00 at +02:00 is 10:00 UTC, so the first two rows share 1710064800; the .750 is not part of
  // epoch_seconds.
  const Case cases[] = {
      {"2024-03-10T12:00:00.750+02:00", 1710064800, true},
      {"2024-03-10T10:00:00Z", 1710064800, true},
      {"1969-12-31T23:59:59Z", -1, true},
      {"2024-02-30T10:00:00Z", 0, false},
      {"2024-03-10", 0, false},
      {"2024-03-10T10:00:00", 0, false},
      {"2024-03-10T10:00:00Zx", 0, false},
      {"2024-03-10T25:00:00Z", 0, false},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (r && c.ok) {
      EXPECT_EQ(r->epoch_seconds, c.secs) << c.text;
    }
  }
}

TEST(TimeText, NormalizeTimestampIfRfc3339) {
  // The result is moved to UTC and its fraction is written as .000, not .750.
  EXPECT_EQ(normalize_timestamp_if_rfc3339("2024-03-10T12:00:00.750+02:00"), "2024-03-10T10:00:00.000Z");
  EXPECT_EQ(normalize_timestamp_if_rfc3339("2024-03-10"), std::nullopt);
  EXPECT_EQ(normalize_timestamp_if_rfc3339("yesterday"), std::nullopt);
}

}  // namespace
}  // namespace zentrova
