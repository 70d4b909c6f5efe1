// Figures of the portfolio file layer. Prints "name: value unit" lines.
//
//   quote_store_flag_off_rate     1,000,000 quotes of 200 items in one transaction through the quote store
//   raw_insert_rate               the same rows through one prepared INSERT, same schema, same run
//   quote_store_vs_raw_ratio      the first rate over the second (target >= 0.5)
//   quote_store_flag_on_rate      one quote per local day, 200 items x 5,000 days, one transaction
//   latest_price_200_items        newest price of each of 200 items holding 5,000 quotes each (target < 10 ms)
//   open_1m_rows                  open_portfolio_db_at on the 1,000,000-row file (target < 20 ms)
//   flush_with_open_reader        a flush while another connection holds a read transaction
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/quote_store.h"
#include "db/sqlite_db.h"

#include "bench_support.h"

using namespace zentrova::bench;
namespace zp = zentrova::portfolio;

namespace {

constexpr int kItems = 200;
constexpr int kQuotes = 1'000'000;
// Divides evenly, 1,000,000 / 200 = 5,000, so days times items is again kQuotes; the daily section
// relies on that when it divides kQuotes by its time.
constexpr int kDaysPerItem = kQuotes / kItems;
constexpr std::int64_t kBase = 1'500'000'000;

// Explicit ids run from 3 to 202 (i + 3). Every later i + 3 and q % kItems + 3 must use the same
// offset, or quotes would name items that were not inserted here.
zentrova::db::Connection fresh_portfolio(const std::filesystem::path& path) {
  auto c = check(zentrova::portfolio::open_portfolio_db_at(path), "open");
  check(zentrova::portfolio::ensure_seed_system_items(c), "seed");
  // One transaction around the inserts, so the 200 rows share a single commit.
  auto tx = check(zentrova::db::Transaction::begin(c, zentrova::db::Transaction::Kind::kImmediate), "begin");
  for (int i = 0; i < kItems; ++i) {
    check(c.exec("INSERT INTO items (id, symbol, name, category) VALUES (" + std::to_string(i + 3) + ", 'S', 'N', 'stock')"),
          "item");
  }
  check(tx.commit(), "commit");
  return c;
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zentrova-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const std::filesystem::path dir(tmpl);

  // Inputs as a caller hands them over: texts for ids and times.
  std::vector<std::string> item_texts(kItems), times(kQuotes);
  for (int i = 0; i < kItems; ++i) item_texts[i] = std::to_string(i + 3);
  // Built before any clock starts, so formatting a million timestamps is not charged to the store.
  for (int q = 0; q < kQuotes; ++q) times[q] = zentrova::epoch_seconds_to_timestamp(kBase + q);

  double store_rate = 0;
  {
    // The inner scope closes this connection before the raw run. Its file stays on disk, because
    // the open and flush sections below reopen it.
    zentrova::db::Connection c = fresh_portfolio(dir / "store.ztvdb");
    auto start = Clock::now();
    auto tx = check(zentrova::db::Transaction::begin(c, zentrova::db::Transaction::Kind::kImmediate), "begin");
    for (int q = 0; q < kQuotes; ++q) {
      // Items take turns: q = 0 goes to "3", q = 199 to "202", q = 200 to "3" again, 200 seconds
      // later. No item gets the same second twice.
      check(zp::upsert_quote_history_with_intraday_rule(c, "", item_texts[q % kItems], times[q], 100.0 + q % 97, 99.0, 98.0,
                                                        101.0, 1000.0, false),
            "store");
    }
    check(tx.commit(), "commit");
    // Taken after the commit, so the rate includes the cost of writing the transaction out.
    store_rate = kQuotes / seconds_since(start);
  }
  zentrova::db::Connection raw = fresh_portfolio(dir / "raw.ztvdb");
  // Must produce the same rows as the loop above, with ids and times as integers instead of texts;
  // change one and the ratio compares different work.
  const double raw_rate = raw_quote_insert_rate(
      raw, kQuotes, [](int q) { return RawQuote{q % kItems + 3, kBase + q, 100.0 + q % 97, 99.0, 98.0, 101.0, 1000.0}; });
  std::printf("quote_store_flag_off_rate: %.0f quotes/s\n", store_rate);
  std::printf("raw_insert_rate: %.0f quotes/s\n", raw_rate);
  std::printf("quote_store_vs_raw_ratio: %.2f ratio\n", store_rate / raw_rate);

  {
    zentrova::db::Connection c = fresh_portfolio(dir / "daily.ztvdb");
    auto start = Clock::now();
    auto tx = check(zentrova::db::Transaction::begin(c, zentrova::db::Transaction::Kind::kImmediate), "begin");
    for (int d = 0; d < kDaysPerItem; ++d) {
      // Steps of 86,400 seconds put an item's quotes 24 hours apart; one text serves all 200 items
      // of that day.
      std::string noon = zentrova::epoch_seconds_to_timestamp(kBase + std::int64_t{d} * 86400);
      for (int i = 0; i < kItems; ++i) {
        check(zp::upsert_quote_history_with_intraday_rule(c, "", item_texts[i], noon, 100.0 + d % 97, {}, {}, {}, {}, true),
              "store");
      }
    }
    check(tx.commit(), "commit");
    std::printf("quote_store_flag_on_rate: %.0f quotes/s\n", kQuotes / seconds_since(start));

    // row_id settles ties between equal timestamps, so the row stored last wins.
    auto latest = check(c.prepare("SELECT price FROM quote_history WHERE item_id = ?1 "
                                  "ORDER BY timestamp DESC, row_id DESC LIMIT 1"),
                        "prepare");
    double best = 1e9;
    // The fastest of five runs is kept, which filters out cold caches and other load.
    for (int run = 0; run < 5; ++run) {
      auto t = Clock::now();
      double sum = 0;
      for (int i = 0; i < kItems; ++i) {
        // SQLite refuses to bind a statement that has been stepped and not reset.
        latest.reset();
        check(latest.bind(1, static_cast<std::int64_t>(i + 3)), "bind");
        if (check(latest.step(), "step")) sum += latest.column_double(0);
      }
      best = std::min(best, ms_since(t));
      // Stored prices are at least 100, so a zero sum means that no query found a row.
      if (sum <= 0) die("no prices");
    }
    std::printf("latest_price_200_items: %.3f ms\n", best);
  }

  {
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      auto t = Clock::now();
      // The connection closes at the end of each pass, after the time is taken, so only the open
      // is measured.
      auto c = check(zentrova::portfolio::open_portfolio_db_at(dir / "store.ztvdb"), "open");
      best = std::min(best, ms_since(t));
    }
    std::printf("open_1m_rows: %.3f ms\n", best);
  }

  {
    auto writer = check(zentrova::portfolio::open_portfolio_db_at(dir / "store.ztvdb"), "open");
    auto reader = check(zentrova::portfolio::open_portfolio_db_at(dir / "store.ztvdb"), "open");
    auto snapshot = check(zentrova::db::Transaction::begin(reader, zentrova::db::Transaction::Kind::kDeferred), "begin");
    // A deferred BEGIN takes no lock; this first read is what actually starts the reader's
    // snapshot.
    check(zentrova::db::query_text(reader, "SELECT count(*) FROM items"), "read");
    // Written after the snapshot began and before the clock starts, so the flush has a change
    // newer than what the reader sees.
    check(zp::upsert_quote_history_with_intraday_rule(writer, "", "3", times[0], 1, {}, {}, {}, {}, false), "store");
    auto t = Clock::now();
    check(zentrova::db::flush_database_file(writer, (dir / "store.ztvdb").string()), "flush");
    std::printf("flush_with_open_reader: %.0f ms\n", ms_since(t));
  }

  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing. The raw connection is still open
  // here, and POSIX allows unlinking open files.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
