// Figures of the portfolio operations:
// - save_transaction latency (one cash credit, end to end: open, save with mirror rules, derived
//   histories, commit, close) on portfolios holding 100 and 10,000 cash-affecting transactions, and
//   their ratio; and the same save on an already open connection (begin to commit), which leaves out
//   the file's open and close (its checkpoint and syncs);
// - a save dated three days back (among the newest transactions), which changes only what follows it,
//   end to end and on an open connection;
// - a save dated before every other transaction ("whole history"), which changes every later cash
//   and total row (one row write per later row, by the file's rules); the first of them sums the
//   Total whole, the later ones change it by the difference (tx_write.h, KnownTotals), and the
//   open-connection saves do as save_transaction does;
// - the same figures on a third portfolio of 100,000 transactions (left out with ZENTROVA_OPS_BENCH_SMALL=1);
// - the growth of each backdated save from 100 transactions on against the appended save's growth,
//   measured in the same runs (target for the save three days back: <= 1.5).
// ZENTROVA_OPS_BENCH_RUNS sets the number of runs per figure (41; the whole-history save 5 at most),
// fewer for a run under a profiler.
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
#include "quotes/quote_history.h"
#include "portfolio/tx_write.h"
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

std::string hours_ago_text(int hours_back) {
  using namespace std::chrono;
  const auto t = floor<hours>(system_clock::now()) - hours{hours_back};
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:00:00Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), (t - day).count());
}

// A portfolio of `count` cash-affecting transactions, one day apart and ending yesterday: half are
// cash credits and debits, half trades on five stocks (each with its cash mirror), each stock with a
// price per day.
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
  // A closing price per stock and day over the transactions' span, stored before the transactions.
  {
    const int days = (count <= 10000 ? count : (count + 24) / 24) + 2;
    std::vector<zentrova::records::QuoteHistoryRowIn> rows;
    for (std::size_t i = 0; i < stocks.size(); ++i) {
      for (int d = days; d >= 1; --d) {
        zentrova::records::QuoteHistoryRowIn row;
        row.item_id = stocks[i];
        row.timestamp = day_text(d) + "T16:00:00Z";
        row.price = 10.0 + static_cast<double>((d + i) % 7) + 0.25;
        rows.push_back(std::move(row));
      }
    }
    if (auto r = zentrova::quotes::save_bulk_quotes(app, rows); !r) die(r.error());
  }
  std::vector<zentrova::records::Transaction> txs;
  for (int k = 0; k < count; ++k) {
    zentrova::records::Transaction tx;
    // Up to 10,000 one day apart; a larger portfolio one hour apart, within the dates the program keeps.
    tx.date = count <= 10000 ? day_text(count - k + 1) : hours_ago_text(count - k + 24);
    tx.taxes = 1.0;
    if (k % 2 == 0) {
      tx.item_id = "1";
      tx.type = k % 4 == 0 ? zentrova::records::TransactionType::kCredit : zentrova::records::TransactionType::kDebit;
      tx.amount = 100.0 + k % 7;
    } else {
      // Each stock in turn: a buy, a dividend, a sell of what the buy added, so nothing is oversold.
      const std::size_t trade = static_cast<std::size_t>(k / 2);
      const std::size_t round = trade / stocks.size();
      tx.item_id = stocks[trade % stocks.size()];
      tx.type = round % 3 == 0   ? zentrova::records::TransactionType::kBuy
                : round % 3 == 1 ? zentrova::records::TransactionType::kDividend
                                 : zentrova::records::TransactionType::kSell;
      tx.quantity = 2.0;
      tx.price = 10.0 + k % 5;
      tx.amount = tx.type == zentrova::records::TransactionType::kDividend ? std::optional<double>(3.0) : std::nullopt;
    }
    txs.push_back(std::move(tx));
  }
  if (auto r = pf::save_bulk_transactions(app, txs); !r) die(r.error());
}

zentrova::records::Transaction new_credit() {
  zentrova::records::Transaction tx;
  tx.item_id = "1";
  tx.type = zentrova::records::TransactionType::kCredit;
  tx.date = day_text(0);
  tx.amount = 1.0;
  return tx;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Latency {
  double command_ms = 0;      // save_transaction, end to end
  double core_ms = 0;         // the same work on an open connection
  double whole_ms = 0;        // save_transaction of a credit dated before every other
  double recent_ms = 0;       // save_transaction of a credit dated three days back
  double recent_core_ms = 0;  // the same on an open connection
  // The first save dated before every other: it reaches before the days the program's own saves left
  // known, so the Total is summed whole (the later ones change it by the difference).
  double whole_first_ms = 0;
};

double timed_save(zentrova::shell::App& app, const zentrova::records::Transaction& tx) {
  auto start = Clock::now();
  if (auto r = pf::save_transaction(app, tx); !r) die(r.error());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median latencies of saving one new cash credit dated today, on the portfolios measured in turn (so
// that all meet the same disturbances of the machine).
std::vector<Latency> save_latency(const std::vector<zentrova::shell::App*>& apps, int runs) {
  const std::size_t n = apps.size();
  std::vector<std::vector<double>> command(n), core(n), whole(n), recent(n), recent_core(n);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < n; ++k) command[k].push_back(timed_save(*apps[k], new_credit()));
  }
  // Begin to commit on one open connection: the save's own work, without the file's open and close
  // (its checkpoint and syncs), which on a busy disk outweigh it.
  for (std::size_t k = 0; k < n; ++k) {
    auto connection = pf::open_portfolio_db(*apps[k]);
    if (!connection) die(connection.error().text());
    auto path = apps[k]->active_portfolio_path();
    if (!path) die(path.error());
    // As save_transaction has it: the Total changes by the difference while the file is as this
    // program's last write left it.
    pf::FileKnownTotals known(*apps[k], *path);
    auto core_save = [&](const zentrova::records::Transaction& tx) {
      auto start = Clock::now();
      if (auto r = pf::save_transactions_with_conn(*connection, std::span(&tx, 1), true, true, false, nullptr, &known); !r) {
        die(r.error());
      }
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (int i = 0; i < runs; ++i) core[k].push_back(core_save(new_credit()));
    for (int i = 0; i < runs; ++i) {
      auto tx = new_credit();
      tx.date = day_text(3);
      recent_core[k].push_back(core_save(tx));
    }
    connection->close();
    known.closed();
  }
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      auto tx = new_credit();
      tx.date = day_text(3);
      recent[k].push_back(timed_save(*apps[k], tx));
    }
  }
  for (int i = 0; i < std::min(runs, 5); ++i) {
    for (std::size_t k = 0; k < n; ++k) {
      auto tx = new_credit();
      tx.date = day_text(40000);
      whole[k].push_back(timed_save(*apps[k], tx));
    }
  }
  std::vector<Latency> out;
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(Latency{median(command[k]), median(core[k]), median(whole[k]), median(recent[k]), median(recent_core[k]),
                          whole[k].front()});
  }
  return out;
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
  const char* runs_text = std::getenv("ZENTROVA_OPS_BENCH_RUNS");
  const int runs = runs_text ? std::max(1, std::atoi(runs_text)) : 41;
  const bool large_too = std::getenv("ZENTROVA_OPS_BENCH_SMALL") == nullptr;
  const std::vector<int> sizes = large_too ? std::vector<int>{100, 10000, 100000} : std::vector<int>{100, 10000};
  std::vector<std::unique_ptr<App>> portfolios;
  std::vector<zentrova::shell::App*> apps;
  for (int size : sizes) {
    portfolios.push_back(std::make_unique<App>());
    fill(portfolios.back()->app, size);
    apps.push_back(&portfolios.back()->app);
  }
  auto latency = save_latency(apps, runs);
  const Latency& small = latency[0];
  const Latency& large = latency[1];
  std::printf("save_transaction_latency_100_tx: %.3f ms\n", small.command_ms);
  std::printf("save_transaction_latency_10000_tx: %.3f ms\n", large.command_ms);
  std::printf("save_transaction_latency_ratio: %.2f x\n", large.command_ms / small.command_ms);
  std::printf("save_transaction_open_connection_100_tx: %.3f ms\n", small.core_ms);
  std::printf("save_transaction_open_connection_10000_tx: %.3f ms\n", large.core_ms);
  std::printf("save_transaction_open_connection_ratio: %.2f x\n", large.core_ms / small.core_ms);
  std::printf("save_transaction_backdated_3_days_100_tx: %.3f ms\n", small.recent_ms);
  std::printf("save_transaction_backdated_3_days_10000_tx: %.3f ms\n", large.recent_ms);
  std::printf("save_transaction_backdated_3_days_ratio: %.2f x\n", large.recent_ms / small.recent_ms);
  std::printf("save_transaction_backdated_3_days_open_connection_100_tx: %.3f ms\n", small.recent_core_ms);
  std::printf("save_transaction_backdated_3_days_open_connection_10000_tx: %.3f ms\n", large.recent_core_ms);
  std::printf("save_transaction_backdated_whole_history_100_tx: %.3f ms\n", small.whole_ms);
  std::printf("save_transaction_backdated_whole_history_10000_tx: %.3f ms\n", large.whole_ms);
  // Each backdated save against the appended one, as they grow from the 100-transaction portfolio.
  auto growth = [&](const Latency& big, const char* size) {
    const double appended = big.command_ms / small.command_ms;
    const double recent = big.recent_ms / small.recent_ms;
    const double whole = big.whole_ms / small.whole_ms;
    std::printf("save_transaction_appended_growth_%s_tx: %.2f x\n", size, appended);
    std::printf("save_transaction_backdated_3_days_growth_%s_tx: %.2f x\n", size, recent);
    std::printf("save_transaction_backdated_vs_appended_growth_%s_tx: %.2f ratio\n", size, recent / appended);
    const double appended_core = big.core_ms / small.core_ms;
    const double recent_core = big.recent_core_ms / small.recent_core_ms;
    std::printf("save_transaction_open_connection_appended_growth_%s_tx: %.2f x\n", size, appended_core);
    std::printf("save_transaction_open_connection_backdated_3_days_growth_%s_tx: %.2f x\n", size, recent_core);
    std::printf("save_transaction_open_connection_backdated_vs_appended_growth_%s_tx: %.2f ratio\n", size,
                recent_core / appended_core);
    std::printf("save_transaction_backdated_whole_history_growth_%s_tx: %.2f x\n", size, whole);
    std::printf("save_transaction_backdated_whole_history_vs_appended_growth_%s_tx: %.2f ratio\n", size, whole / appended);
  };
  growth(large, "10000");
  if (large_too) {
    const Latency& huge = latency[2];
    std::printf("save_transaction_latency_100000_tx: %.3f ms\n", huge.command_ms);
    std::printf("save_transaction_open_connection_100000_tx: %.3f ms\n", huge.core_ms);
    std::printf("save_transaction_backdated_3_days_100000_tx: %.3f ms\n", huge.recent_ms);
    std::printf("save_transaction_backdated_3_days_open_connection_100000_tx: %.3f ms\n", huge.recent_core_ms);
    std::printf("save_transaction_backdated_whole_history_100000_tx: %.3f ms\n", huge.whole_ms);
    growth(huge, "100000");
  }
  // The goal lines: the appended save flat from 100 to 100,000 transactions, and a save dated before
  // every other transaction against the appended save at the same size.
  const Latency& biggest = latency.back();
  const char* biggest_size = large_too ? "100000" : "10000";
  std::printf(
      "appended save on an open portfolio, %s transactions: %.3f ms (%.2f× the same save at 100 transactions %.3f ms)\n",
      biggest_size, biggest.core_ms, biggest.core_ms / small.core_ms, small.core_ms);
  std::printf("appended save, end to end, %s transactions: %.3f ms (%.2f× the same save at 100 transactions %.3f ms)\n",
              biggest_size, biggest.command_ms, biggest.command_ms / small.command_ms, small.command_ms);
  for (std::size_t k = 1; k < latency.size(); ++k) {
    std::printf("save dated before all others, %d transactions: %.3f ms (%.2f× an appended save %.3f ms)\n", sizes[k],
                latency[k].whole_ms, latency[k].whole_ms / latency[k].command_ms, latency[k].command_ms);
    std::printf(
        "save dated before all others, the first (summed whole), %d transactions: %.3f ms (%.2f× an appended "
        "save %.3f ms)\n",
        sizes[k], latency[k].whole_first_ms, latency[k].whole_first_ms / latency[k].command_ms, latency[k].command_ms);
  }

  {
    App a;
    zentrova::records::RecurringTransaction t;
    t.item_id = "1";
    t.type = zentrova::records::TransactionType::kCredit;
    t.frequency = zentrova::records::RecurringFrequency::kMonthly;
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
