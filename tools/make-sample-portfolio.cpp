// make-sample-portfolio SOURCE.json OUTPUT.ztvdb
// Builds the packaged sample portfolio from its readable source (resources/portfolios/
// sample-portfolio.json) with the portfolio operations themselves: the items are saved as items, the
// daily quotes (generated deterministically from the source's seed and parameters) go through the
// quote store, the transactions are saved with their cash mirrors, which rebuilds the cash history,
// and the total item gets one value per quote day. The quotes may end "yesterday" (see
// last_quote_day). The output is written under a work name and renamed into place when complete.
// Exit status 0, 1 for a failure (message on standard error), 2 for a bad command line.
#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/recovery.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/portfolio_ops.h"
#include "portfolio/tx_write.h"
#include "portfolio/tx_type.h"

namespace {

namespace fs = std::filesystem;
namespace pf = zentrova::portfolio;
using nlohmann::json;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "make-sample-portfolio: %s\n", message.c_str());
  std::exit(1);
}

template <class T, class E>
T must(std::expected<T, E> r, const std::string& step) {
  if (!r) die(fmt::format("{}: {}", step, r.error()));
  return std::move(*r);
}

template <class E>
void must(const std::expected<void, E>& s, const std::string& step) {
  if (!s) die(fmt::format("{}: {}", step, s.error()));
}

date::sys_days parse_day(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) die("invalid date '" + text + "'");
  const date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) die("invalid date '" + text + "'");
  return date::sys_days{ymd};
}

std::string day_text(date::sys_days day) { return date::format("%F", day); }

// The last day of generated quotes: a date as written, or "yesterday": the day before the build, so
// that a first start shows a chart of the recent past. The build's day is SOURCE_DATE_EPOCH's when
// that is set (reproducible builds), else today's, both in UTC.
date::sys_days last_quote_day(const std::string& text) {
  if (text != "yesterday") return parse_day(text);
  auto now = std::chrono::system_clock::now();
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || seconds < 0) die(std::string("invalid SOURCE_DATE_EPOCH '") + epoch + "'");
    now = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  }
  return date::floor<date::days>(now) - date::days{1};
}

// Uniform in (0, 1) from the generator's raw output (the same on every platform, unlike the
// standard distributions).
double uniform(std::mt19937& rng) { return (static_cast<double>(rng()) + 0.5) / 4294967296.0; }

double standard_normal(std::mt19937& rng) {
  const double u1 = uniform(rng), u2 = uniform(rng);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

double cents(double v) { return std::round(v * 100.0) / 100.0; }

struct DailyQuote {
  double open, low, high, close, volume;
};

struct SampleItem {
  std::string key;
  std::string id;
  std::map<date::sys_days, DailyQuote> quotes;
};

// The total item: the cash balance plus the held positions at each quote day's close.
void store_total_history(zentrova::db::Connection& connection, const std::vector<date::sys_days>& days,
                         const std::vector<SampleItem>& items,
                         const std::map<std::string, std::map<date::sys_days, double>>& held_changes) {
  auto cash = must(connection.prepare("SELECT price FROM quote_history WHERE item_id = 1 AND timestamp <= ?1 "
                                      "ORDER BY timestamp DESC, row_id DESC LIMIT 1"),
                   "prepare cash query");
  for (auto day : days) {
    const std::string time = day_text(day) + "T21:00:00Z";
    const auto epoch = must(pf::normalize_quote_timestamp_epoch_seconds(time), "timestamp");
    cash.reset();
    must(cash.bind(1, epoch), "bind cash query");
    double total = must(cash.step(), "query cash") ? cash.column_double(0) : 0.0;
    for (const auto& item : items) {
      double held = 0;
      if (auto it = held_changes.find(item.key); it != held_changes.end()) {
        for (const auto& [when, change] : it->second) {
          if (when <= day) held += change;
        }
      }
      if (held > 0) total += held * item.quotes.at(day).close;
    }
    must(pf::upsert_quote_history_with_intraday_rule(connection, "", "2", time, cents(total), std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, true),
         "store total");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-sample-portfolio SOURCE.json OUTPUT.ztvdb\n");
    return 2;
  }
  // Quote days are calendar days in UTC, whatever the build machine's zone.
  ::setenv("TZ", "UTC", 1);
  const fs::path source_path = argv[1];
  const fs::path output = argv[2];

  json source;
  try {
    std::ifstream in(source_path);
    if (!in) die("cannot read " + source_path.string());
    source = json::parse(in);
  } catch (const std::exception& e) {
    die("invalid source " + source_path.string() + ": " + e.what());
  }

  const fs::path work = output.parent_path() / ("." + output.filename().string() + ".build-tmp");
  std::error_code ec;
  if (!output.parent_path().empty()) fs::create_directories(output.parent_path(), ec);
  zentrova::db::cleanup_database_sidecars(work);

  try {
    auto connection = must(zentrova::portfolio::open_portfolio_db_at(work), "open output");
    must(zentrova::portfolio::ensure_seed_system_items(connection), "seed system items");

    // Items.
    std::vector<SampleItem> items;
    std::map<std::string, std::string> ids{{"CASH", "1"}, {"TOTAL", "2"}};
    for (const auto& entry : source.at("items")) {
      zentrova::records::InvestmentItem item;
      item.symbol = entry.at("symbol").get<std::string>();
      item.name = entry.at("name").get<std::string>();
      item.category = entry.at("category").get<std::string>();
      if (entry.contains("color")) item.color = entry.at("color").get<std::string>();
      if (entry.contains("note")) item.note = entry.at("note").get<std::string>();
      auto saved = must(pf::save_item_with_conn(connection, item), "save item " + item.symbol);
      ids[item.symbol] = saved.item.id;
      items.push_back({item.symbol, saved.item.id, {}});
    }

    // Daily quotes: a geometric random walk per item, weekdays only.
    const auto& gen = source.at("quotes");
    std::mt19937 rng(gen.at("seed").get<std::uint32_t>());
    const auto first_day = parse_day(gen.at("from").get<std::string>());
    const auto last_day = last_quote_day(gen.at("to").get<std::string>());
    std::vector<date::sys_days> days;
    for (auto d = first_day; d <= last_day; d += date::days{1}) {
      const date::weekday wd{d};
      if (wd != date::Saturday && wd != date::Sunday) days.push_back(d);
    }
    std::size_t index = 0;
    for (const auto& entry : source.at("items")) {
      auto& item = items[index++];
      double close = entry.at("startPrice").get<double>();
      const double drift = entry.at("dailyDrift").get<double>();
      const double vol = entry.at("dailyVolatility").get<double>();
      const double base_volume = entry.at("averageVolume").get<double>();
      for (auto day : days) {
        const double open = close;
        close = cents(open * std::exp(drift + vol * standard_normal(rng)));
        const double spread = std::abs(standard_normal(rng)) * vol * 0.5;
        DailyQuote q{open, cents(std::min(open, close) * (1.0 - spread)), cents(std::max(open, close) * (1.0 + spread)),
                     close, std::round(base_volume * (0.5 + uniform(rng)))};
        item.quotes[day] = q;
        must(pf::upsert_quote_history_with_intraday_rule(connection, "", item.id, day_text(day) + "T21:00:00Z", q.close,
                                                         q.open, q.low, q.high, q.volume, true),
             "store quote of " + item.key);
      }
    }

    // Transactions with their cash mirrors; a buy without a price takes that day's close.
    std::vector<zentrova::records::Transaction> txs;
    std::map<std::string, std::map<date::sys_days, double>> held_changes;
    for (const auto& entry : source.at("transactions")) {
      zentrova::records::Transaction tx;
      const auto key = entry.at("item").get<std::string>();
      if (!ids.contains(key)) die("transaction for unknown item " + key);
      tx.item_id = ids[key];
      const auto type = entry.at("type").get<std::string>();
      auto kind = pf::tx_type_from_text(type);
      if (!kind) die("transaction of unknown type " + type);
      tx.type = *kind;
      tx.date = entry.at("date").get<std::string>();
      if (entry.contains("quantity")) tx.quantity = entry.at("quantity").get<double>();
      if (entry.contains("price")) tx.price = entry.at("price").get<double>();
      if (entry.contains("amount")) tx.amount = entry.at("amount").get<double>();
      if (entry.contains("taxes")) tx.taxes = entry.at("taxes").get<double>();
      if (entry.contains("notes")) tx.notes = entry.at("notes").get<std::string>();
      const auto day = parse_day(tx.date);
      if (pf::is_trade(tx.type) && tx.quantity) {
        if (!tx.price) {
          auto it = std::find_if(items.begin(), items.end(), [&](const SampleItem& i) { return i.key == key; });
          if (it == items.end() || !it->quotes.contains(day)) die("no quote of " + key + " on " + tx.date);
          tx.price = it->quotes.at(day).close;
        }
        if (!tx.amount) tx.amount = cents(*tx.quantity * *tx.price);
        held_changes[key][day] += tx.type == pf::TxType::kBuy ? *tx.quantity : -*tx.quantity;
      }
      txs.push_back(std::move(tx));
    }
    must(pf::save_transactions_with_conn(connection, txs, true, true, true), "save transactions");

    store_total_history(connection, days, items, held_changes);

    must(zentrova::db::flush_database_file(connection, work.string()), "flush output");
    connection.close();
  } catch (const std::exception& e) {
    zentrova::db::cleanup_database_sidecars(work);
    die(std::string("invalid source: ") + e.what());
  }

  must(pf::clear_sqlite_sidecars(work), "clear work companions");
  must(pf::clear_sqlite_sidecars(output), "clear output companions");
  fs::rename(work, output, ec);
  if (ec) die("cannot move " + work.string() + " to " + output.string() + ": " + ec.message());
  return 0;
}
