// Figures of the quote history, metrics and historical import. Prints "name: value unit" lines.
//
// On a portfolio of 200 items x 5,000 daily quotes and 10,000 transactions (best of 7 runs, of 50
// for the cached screen):
//   screen_list_items              the item list (list_items_with_context)
//   screen_latest_prices           get_latest_prices
//   screen_metrics_1y_cold         get_quote_metrics_grouped("1y") after a cache clear
//   screen_metrics_1y_cached       the same again, answered from the cache
//   screen_load_cold               the three together, metrics cold (target <= 50 ms)
//   screen_load_cached             the three together, metrics cached (target <= 2 ms)
//   metrics_1y_one_thread          compute_quote_metrics("1y") of the whole portfolio on one thread
//   quote_history_20y              get_quote_history of one item over 20 years of daily quotes (target < 5 ms)
//   historical_json_10k            10,000 JSON rows read, sorted and de-duplicated
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/app.h"
#include "platform/headless_platform.h"
#include "portfolio/context.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/item_ops.h"
#include "db/sqlite_db.h"
#include "quotes/historical_rows.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "settings/settings_store.h"

#include "bench_support.h"

using namespace zentrova::bench;
namespace zp = zentrova::portfolio;
namespace zq = zentrova::quotes;

namespace {

constexpr int kItems = 200;
constexpr int kDaysPerItem = 5'000;
constexpr int kTransactions = 10'000;
constexpr int kHistoryItemId = 1000;
constexpr int kHistoryDays = 20 * 365;
constexpr std::int64_t kBase = 1'500'000'000;
constexpr int kRuns = 7;
constexpr int kCachedRuns = 50;

void build_portfolio(const std::filesystem::path& path) {
  auto c = check(zentrova::portfolio::open_portfolio_db_at(path), "open");
  check(zentrova::portfolio::ensure_seed_system_items(c), "seed");
  auto tx = check(zentrova::db::Transaction::begin(c, zentrova::db::Transaction::Kind::kImmediate), "begin");
  {
    auto item = check(c.prepare("INSERT INTO items (id, symbol, name, category) VALUES (?1, ?2, ?3, 'stock')"), "item");
    for (int i = 0; i < kItems; ++i) {
      item.reset();
      check(item.bind_all(i + 3, "S" + std::to_string(i), "Item " + std::to_string(i)), "bind item");
      check(item.run(), "item");
    }
    item.reset();
    check(item.bind_all(kHistoryItemId, "HIST", "History"), "bind item");
    check(item.run(), "item");
    auto quote = check(c.prepare("INSERT INTO quote_history (item_id, timestamp, price, open, min, max, volume) "
                                 "VALUES (?1, ?2, ?3, ?3, ?3, ?3, 1000)"),
                       "quote");
    for (int i = 0; i < kItems; ++i) {
      for (int d = 0; d < kDaysPerItem; ++d) {
        quote.reset();
        check(quote.bind_all(i + 3, kBase + std::int64_t{d} * 86'400, 10.0 + d % 97), "bind quote");
        check(quote.run(), "quote");
      }
    }
    for (int d = 0; d < kHistoryDays; ++d) {
      quote.reset();
      check(quote.bind_all(kHistoryItemId, kBase + std::int64_t{d} * 86'400, 5.0 + d % 13), "bind quote");
      check(quote.run(), "quote");
    }
    auto t = check(c.prepare("INSERT INTO tx (item_id, type, date, quantity, price) VALUES (?1, ?2, ?3, ?4, 10)"), "tx");
    for (int k = 0; k < kTransactions; ++k) {
      t.reset();
      check(t.bind_all(3 + k % kItems, k % 5 == 4 ? "sell" : "buy", kBase + std::int64_t{k} * 3'600, 1.0), "bind tx");
      check(t.run(), "tx");
    }
  }
  check(tx.commit(), "commit");
  check(c.exec("ANALYZE"), "analyze");
}

std::string historical_json(int rows) {
  std::string out = R"({"chart":{"t":[)";
  for (int i = 0; i < rows; ++i) {
    // Newest first, and every hundredth day twice, as servers answer.
    out += std::to_string(kBase + std::int64_t{rows - i / 100 * 100 - i % 100} * 86'400) + (i + 1 < rows ? "," : "");
  }
  out += R"(],"close":[)";
  for (int i = 0; i < rows; ++i) out += std::to_string(100 + i % 50) + ".25" + (i + 1 < rows ? "," : "");
  out += "]}}";
  return out;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("quote_history_bench_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  zentrova::shell::App app(std::make_unique<zentrova::platform::HeadlessPlatform>(dir));
  auto path = check(zp::portfolio_db_path(app), "path");
  build_portfolio(path);
  // Warm the file into the page cache once, as an open portfolio would be.
  (void)zq::get_latest_prices(app);

  // Cold: the metrics cache cleared before each run, as after an edit or on opening the portfolio.
  double items_ms = 1e9, latest_ms = 1e9, cold_ms = 1e9, cached_ms = 1e9, load_cold = 1e9, load_cached = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    zq::clear_quote_metrics_cache(app.quote_metrics_cache(), "bench");
    auto t0 = Clock::now();
    auto items = zp::list_items_with_context(app);
    double a = ms_since(t0);
    auto t1 = Clock::now();
    auto latest = check(zq::get_latest_prices(app), "latest");
    double b = ms_since(t1);
    auto t2 = Clock::now();
    auto metrics = check(zq::get_quote_metrics_grouped(app, "1y"), "metrics");
    double c = ms_since(t2);
    if (items.size() < kItems || latest.size() < kItems || metrics.size() < kItems) die("short answer");
    items_ms = std::min(items_ms, a);
    latest_ms = std::min(latest_ms, b);
    cold_ms = std::min(cold_ms, c);
    load_cold = std::min(load_cold, a + b + c);
  }
  // Cached: the same screen loaded again and again while nothing changes.
  for (int run = 0; run < kCachedRuns; ++run) {
    auto t0 = Clock::now();
    auto items = zp::list_items_with_context(app);
    auto latest = check(zq::get_latest_prices(app), "latest");
    auto t1 = Clock::now();
    auto metrics = check(zq::get_quote_metrics_grouped(app, "1y"), "metrics");
    cached_ms = std::min(cached_ms, ms_since(t1));
    load_cached = std::min(load_cached, ms_since(t0));
    if (items.size() < kItems || latest.size() < kItems || metrics.size() < kItems) die("short answer");
  }
  std::printf("screen_list_items: %.3f ms\n", items_ms);
  std::printf("screen_latest_prices: %.3f ms\n", latest_ms);
  std::printf("screen_metrics_1y_cold: %.3f ms\n", cold_ms);
  std::printf("screen_metrics_1y_cached: %.3f ms\n", cached_ms);
  std::printf("screen_load_cold: %.3f ms\n", load_cold);
  std::printf("screen_load_cached: %.3f ms\n", load_cached);

  {
    auto conn = check(zp::open_portfolio_db(app), "open");
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      auto t = Clock::now();
      auto rows = check(zq::compute_quote_metrics(conn, path, 365, 1), "metrics");
      best = std::min(best, ms_since(t));
      if (rows.size() < kItems) die("short answer");
    }
    std::printf("metrics_1y_one_thread: %.3f ms\n", best);
  }

  {
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      auto t = Clock::now();
      auto rows = zq::get_quote_history(app, std::to_string(kHistoryItemId), "2017-01-01T00:00:00Z", "2037-12-31T23:59:59Z");
      best = std::min(best, ms_since(t));
      if (!rows) die("history: " + rows.error());
      if (rows->size() != static_cast<std::size_t>(kHistoryDays)) die("history rows: " + std::to_string(rows->size()));
    }
    std::printf("quote_history_20y: %.3f ms\n", best);
  }

  {
    const std::string body = historical_json(10'000);
    zentrova::records::ImportServer server;
    server.format = "json";
    server.number_format = "en-US";
    server.time_field = "chart.t";
    server.price_field = "chart.close";
    double best = 1e9;
    std::size_t kept = 0;
    for (int run = 0; run < kRuns; ++run) {
      auto t = Clock::now();
      auto rows = check(zq::parse_historical_rows(body, server), "historical");
      zq::sort_and_dedupe_historical_rows(rows);
      best = std::min(best, ms_since(t));
      kept = rows.size();
    }
    if (kept == 0) die("no historical rows");
    std::printf("historical_json_10k: %.3f ms\n", best);
  }

  if (std::getenv("ZENTROVA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
  else std::printf("kept: %s\n", path.c_str());
  return 0;
}
