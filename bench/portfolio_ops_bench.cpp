// Figures of the portfolio operations:
// - save_transaction latency (one cash credit, end to end: open, save with mirror rules, derived
//   histories, commit, close) on portfolios holding 100 and 10,000 cash-affecting transactions, and
//   their ratio; and the same save on an already open connection (begin to commit), which leaves out
//   the file's open and close (its checkpoint and syncs);
// - a save dated before every other transaction, which rebuilds the whole cash history;
// - a monthly recurring template 20 years overdue, generated in one call.
// Prints "name: value unit" lines.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "shell/app.h"
#include "platform/headless_platform.h"
#include "portfolio/context.h"
#include "portfolio/item_ops.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/tx_ops.h"
#include "settings/settings_store.h"

#include "bench_support.h"

using namespace zentrova::bench;
namespace {

namespace pf = zentrova::portfolio;

std::filesystem::path make_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zentrova-ops-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

std::string day_text(int days_ago) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(system_clock::now()) - days{days_ago}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// A portfolio of `count` cash-affecting transactions, one day apart and ending yesterday: half are
// cash credits and debits, half trades on five stocks (each with its cash mirror).
void fill(zentrova::shell::App& app, int count) {
  std::vector<std::string> stocks;
  for (int i = 0; i < 5; ++i) {
    zentrova::records::InvestmentItem item;
    item.name = fmt::format("Stock {}", i);
    item.symbol = fmt::format("S{}", i);
    item.category = "stock";
    auto saved = pf::save_item(app, item);
    if (!saved) die(saved.error());
    stocks.push_back(saved->id);
  }
  std::vector<zentrova::records::Transaction> txs;
  for (int k = 0; k < count; ++k) {
    zentrova::records::Transaction tx;
    tx.date = day_text(count - k + 1);
    tx.taxes = 1.0;
    if (k % 2 == 0) {
      tx.item_id = "1";
      tx.type = k % 4 == 0 ? "credit" : "debit";
      tx.amount = 100.0 + k % 7;
    } else {
      tx.item_id = stocks[static_cast<std::size_t>(k) % stocks.size()];
      tx.type = k % 3 == 0 ? "sell" : k % 3 == 1 ? "buy" : "dividend";
      tx.quantity = 2.0;
      tx.price = 10.0 + k % 5;
      tx.amount = tx.type == "dividend" ? std::optional<double>(3.0) : std::nullopt;
    }
    txs.push_back(std::move(tx));
  }
  if (auto r = pf::save_bulk_transactions(app, txs); !r) die(r.error());
}

zentrova::records::Transaction new_credit() {
  zentrova::records::Transaction tx;
  tx.item_id = "1";
  tx.type = "credit";
  tx.date = day_text(0);
  tx.amount = 1.0;
  return tx;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Latency {
  double command_ms = 0;     // save_transaction, end to end
  double core_ms = 0;        // the same work on an open connection
  double backdated_ms = 0;   // save_transaction of a credit dated before every other (full rebuild)
};

double timed_save(zentrova::shell::App& app, const zentrova::records::Transaction& tx) {
  auto start = Clock::now();
  if (auto r = pf::save_transaction(app, tx); !r) die(r.error());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median latencies of saving one new cash credit dated today, on two portfolios measured in turn (so
// that both meet the same disturbances of the machine).
std::pair<Latency, Latency> save_latency(zentrova::shell::App& small, zentrova::shell::App& large,
                                         int runs) {
  std::vector<double> command[2], core[2], backdated[2];
  zentrova::shell::App* apps[2] = {&small, &large};
  for (int i = 0; i < runs; ++i) {
    for (int k = 0; k < 2; ++k) command[k].push_back(timed_save(*apps[k], new_credit()));
  }
  for (int k = 0; k < 2; ++k) {
    auto connection = pf::open_portfolio_db(*apps[k]);
    if (!connection) die(connection.error());
    for (int i = 0; i < runs; ++i) {
      const auto tx = new_credit();
      auto start = Clock::now();
      if (auto r = pf::save_transactions_with_conn(*connection, std::span(&tx, 1), true, true, false); !r) {
        die(r.error());
      }
      core[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 2; ++k) {
      auto tx = new_credit();
      tx.date = day_text(40000);
      backdated[k].push_back(timed_save(*apps[k], tx));
    }
  }
  auto result = [&](int k) { return Latency{median(command[k]), median(core[k]), median(backdated[k])}; };
  return {result(0), result(1)};
}

struct App {
  std::filesystem::path root = make_root();
  zentrova::shell::App app{std::make_unique<zentrova::platform::HeadlessPlatform>(root)};
  ~App() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace

int main() {
  constexpr int kRuns = 41;
  App small_app;
  App large_app;
  fill(small_app.app, 100);
  fill(large_app.app, 10000);
  auto [small, large] = save_latency(small_app.app, large_app.app, kRuns);
  std::printf("save_transaction_latency_100_tx: %.3f ms\n", small.command_ms);
  std::printf("save_transaction_latency_10000_tx: %.3f ms\n", large.command_ms);
  std::printf("save_transaction_latency_ratio: %.2f x\n", large.command_ms / small.command_ms);
  std::printf("save_transaction_open_connection_100_tx: %.3f ms\n", small.core_ms);
  std::printf("save_transaction_open_connection_10000_tx: %.3f ms\n", large.core_ms);
  std::printf("save_transaction_open_connection_ratio: %.2f x\n", large.core_ms / small.core_ms);
  std::printf("save_transaction_backdated_100_tx: %.3f ms\n", small.backdated_ms);
  std::printf("save_transaction_backdated_10000_tx: %.3f ms\n", large.backdated_ms);

  {
    App a;
    zentrova::records::RecurringTransaction t;
    t.item_id = "1";
    t.type = "credit";
    t.frequency = "monthly";
    t.start_date = day_text(20 * 365 + 5);
    t.amount = 10.0;
    auto start = Clock::now();
    auto generated = pf::save_recurring(a.app, t);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!generated) die(generated.error());
    std::printf("recurring_catch_up_monthly_20_years: %.3f ms\n", ms);
    std::printf("recurring_catch_up_occurrences: %zu count\n", generated->size());
  }
  return 0;
}
