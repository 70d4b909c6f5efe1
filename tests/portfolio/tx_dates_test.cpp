/*
 * Checks the two directions of transaction dates through tables of cases: text accepted for
 * storage becomes whole epoch seconds, and a stored value becomes the text handed out.
 */
#include "portfolio/tx_dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/portfolio_db.h"

namespace zentrova::portfolio {
namespace {

using testing::epoch;

TEST(TxDates, AcceptedTextsAsEpochSeconds) {
  struct Case {
    const char* text;
    // Empty when the text must be refused.
    std::optional<std::int64_t> stored;
  };
  // A bare day is stored as noon UTC, an offset is converted (10:00+02:00 gives 08:00Z) and a
  // fraction of a second is dropped.
  const Case cases[] = {
      {"1700000000", 1700000000},
      {"2024-03-05", epoch("2024-03-05T12:00:00Z")},
      {"2024-03-05T10:00:00+02:00", epoch("2024-03-05T08:00:00Z")},
      {"2024-03-05T10:00:00.900Z", epoch("2024-03-05T10:00:00Z")},
      {"1969-07-20T20:17:00Z", epoch("1969-07-20T20:17:00Z")},
      {"0", std::nullopt},
      {"2024-13-05", std::nullopt},
      {"99999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = normalize_tx_date_epoch_seconds(c.text);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.stored);
    } else {
      ASSERT_FALSE(r);
      // rfind from position 0 can only match at the start, so this pins the prefix and leaves the
      // reason after it free.
      EXPECT_EQ(r.error().rfind(std::string("invalid transaction date '") + c.text + "': ", 0), 0u) << r.error();
    }
  }
}

TEST(TxDates, StoredValueForOutput) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A bare day and "0" come back unchanged, although "0" is refused as input above.
  const Case cases[] = {
      {"1700000000", "2023-11-14T22:13:20.000Z"},
      {"2024-01-05T12:00:00+01:00", "2024-01-05T11:00:00.000Z"},
      {"2024-01-05", "2024-01-05"},
      {"0", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tx_date_value_to_output(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zentrova::portfolio
