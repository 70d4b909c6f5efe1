#pragma once
// A headless application with its own portfolio for the quote history and metrics tests, in the
// zone UTC: quote builders, raw inserts, trace lines of "app_lib::quote_ops" captured, and timers
// that never fire on their own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async_runtime.h"
#include "base/logging.h"
#include "support/log_capture.h"
#include "support/ops_fixture.h"
#include "quotes/context.h"
#include "quotes/quote_metrics.h"
#include "records/quote_records.h"
#include "support/temp_dir.h"

namespace zentrova::quotes::testing {

using zentrova::testing::TraceTarget;

inline records::QuoteHistoryRowIn quote_in(std::string item_id, std::string timestamp, double price, std::string id = "") {
  records::QuoteHistoryRowIn row;
  row.id = std::move(id);
  row.item_id = std::move(item_id);
  row.timestamp = std::move(timestamp);
  row.price = price;
  return row;
}

class HistoryTest : public zentrova::testing::OpsTestOf<quotes::Context> {
 protected:
  HistoryTest() {
    async::set_timer_service(timers);
    clear_quote_metrics_cache(app.quote_metrics_cache(), "test setup");
  }
  ~HistoryTest() override { async::set_timer_service(nullptr); }

  // Inserts a quote row as stored (epoch seconds) and answers its row id.
  std::int64_t insert_quote(std::int64_t item_id, const std::string& rfc3339, double price,
                            std::optional<std::int64_t> row_id = std::nullopt) {
    auto c = db();
    auto stmt = c.prepare("INSERT INTO quote_history (row_id, item_id, timestamp, price) VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(stmt && stmt->bind_all(row_id, item_id, zentrova::testing::epoch(rfc3339), price) && stmt->run())
        << c.error_message();
    return c.last_insert_rowid();
  }

  std::int64_t count_quotes(const std::string& where = "1") {
    auto c = db();
    return zentrova::testing::query_int(c, "SELECT COUNT(*) FROM quote_history WHERE " + where);
  }

  // Local days (the one-quote-per-day rule) are those of UTC whatever the computer's zone.
  zentrova::testing::ScopedTz tz{"UTC"};
  std::shared_ptr<async::ManualTimers> timers = std::make_shared<async::ManualTimers>();
  TraceTarget quote_ops_trace{"app_lib::quote_ops"};
  zentrova::testing::LogCapture logs;
};

}  // namespace zentrova::quotes::testing
