/*
 * Checks that a quote history row written as JSON reads back equal through the input type, that an
 * array form is read too, and that read errors name the input type.
 */
#include <gtest/gtest.h>

#include "records/quote_records.h"

namespace zentrova::records {
namespace {

// The quote row is written by the listings and read back by the save commands in the same form.
TEST(QuoteHistoryRowForm, WrittenRowsReadBackAndErrorsNameTheSavedForm) {
  const QuoteHistoryRow row{"7", "3", "2024-03-05T12:00:00.000Z", 12.5, 12.0, std::nullopt, 13.0, 1000.0};
  const std::string text = to_compact(row);
  EXPECT_EQ(text, R"({"id":"7","item_id":"3","timestamp":"2024-03-05T12:00:00.000Z","price":12.5,"open":12.0,)"
                  R"("low":null,"high":13.0,"volume":1000.0})");
  EXPECT_EQ(from_text<QuoteHistoryRowIn>(text), row);
  EXPECT_EQ(from_text<QuoteHistoryRowIn>(R"(["","3","2024-03-05T12:00:00Z",1.5,null,null,null,null])"),
            (QuoteHistoryRowIn{"", "3", "2024-03-05T12:00:00Z", 1.5, {}, {}, {}, {}}));

  EXPECT_EQ(from_text<QuoteHistoryRowIn>(R"("row")").error(),
            "invalid type: string \"row\", expected struct QuoteHistoryRowIn at line 1 column 5");
  // An array must give all eight places, even those of open, low, high and volume, which may be
  // null; column 15 is the end of 1.5, the last element.
  EXPECT_EQ(from_text<QuoteHistoryRowIn>(R"(["","3","t",1.5])").error(),
            "invalid length 4, expected struct QuoteHistoryRowIn with 8 elements at line 1 column 15");
  EXPECT_EQ(from_text<QuoteHistoryRowIn>(R"({"id":"","item_id":"3","timestamp":"t"})").error(),
            "missing field `price` at line 1 column 39");
}

}  // namespace
}  // namespace zentrova::records
