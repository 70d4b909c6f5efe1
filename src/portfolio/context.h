#pragma once
// The application as the portfolio operations see it: the settings layer's context, the active
// portfolio file (which the session chooses), and the two after-effects of a committed change that
// belong to layers above this one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/file_state.h"
#include "db/registry.h"
#include "db/sqlite_db.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "records/portfolio_records.h"
#include "records/quote_records.h"
#include "records/server_records.h"
#include "settings/context.h"

namespace zentrova::portfolio {

// What the last activation did with the portfolio file's servers: the notice for the interface, and
// the file's copies of servers the user has, held until the user accepts or declines them.
struct PortfolioServerOffer {
  std::mutex mutex;
  records::PortfolioServerNotice notice;
  std::vector<records::QuoteServer> quote_servers;
  std::vector<records::ImportServer> import_servers;
};

// What a reader computed from a portfolio file, with the file's state before it read (db/file_state.h):
// the entry serves while the file's state is the same. One entry; a later store replaces it.
// Thread-safe.
template <typename T>
class FileStateCache {
 public:
  [[nodiscard]] std::optional<T> find(const std::filesystem::path& path, const db::FileState& state) const {
    const std::string key = db::database_path_key(path);
    std::lock_guard lock(m_mutex);
    if (m_path_key.empty() || m_path_key != key || !(m_state == state)) return std::nullopt;
    return m_value;
  }
  void store(const std::filesystem::path& path, const db::FileState& state, T value) {
    std::string key = db::database_path_key(path);
    std::lock_guard lock(m_mutex);
    m_path_key = std::move(key);
    m_state = state;
    m_value = std::move(value);
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_path_key.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_path_key;  // empty: no entry
  db::FileState m_state;
  T m_value{};
};

// Every item's holding as one walk of a portfolio file's transactions found it (list_item_holdings).
using HoldingsCache = FileStateCache<std::map<std::string, records::ItemHolding>>;
// The newest quote of every item that has quotes (get_latest_prices).
using NewestQuotesCache = FileStateCache<std::vector<records::LatestPrice>>;
// The time (epoch seconds) from which the Total's stored rows are right, stored with the file's state
// right after this program's own write that left them so (tx_write.h, KnownTotals): while the state is
// the same, nothing else has written the file since.
using KnownTotalsCache = FileStateCache<std::int64_t>;

class Context : public settings::Context {
 public:
  using settings::Context::Context;

  // The path of the active portfolio file. Errors are the session's texts.
  [[nodiscard]] virtual Result<std::filesystem::path> active_portfolio_path() = 0;

  // A fresh connection to the active portfolio, ready for use, with the automatic recovery of a
  // damaged file; `recovery_report` (optional) receives the report of a salvage that replaced it.
  // The connection waits on a busy file as `wait` says (db/connection.h). The error keeps the db
  // layer's kind (db/error.h).
  [[nodiscard]] virtual db::Result<db::Connection> open_active_portfolio(
      std::optional<db::AutomaticRecoveryReport>* recovery_report, db::BusyWait wait) = 0;

  // A fresh connection to `path`, a file that was the active portfolio when the caller began (work
  // that must keep writing to the file it started on, whatever becomes active meanwhile), opened
  // like the active one. Here: the automatic recovery of portfolio::open_portfolio_db_at.
  [[nodiscard]] virtual db::Result<db::Connection> open_portfolio_file(const std::filesystem::path& path) {
    return portfolio::open_portfolio_db_at(path);
  }

  // After a committed change that can alter the quote metrics (transactions, generated recurring
  // instances, an activation): the quote layer forgets its cached metrics. `reason` names the
  // operation, for the log. Nothing here; any thread; must not throw or block.
  virtual void on_quote_data_changed([[maybe_unused]] std::string_view reason) {}

  // After a committed change of the active portfolio's data: the session arranges the delayed
  // background flush. Nothing here; any thread; never fails, never blocks on a flush.
  virtual void on_portfolio_changed([[maybe_unused]] std::string_view reason) {}

  PortfolioServerOffer& server_offer() { return m_server_offer; }
  HoldingsCache& holdings_cache() { return m_holdings; }
  NewestQuotesCache& newest_quotes_cache() { return m_newest_quotes; }
  KnownTotalsCache& known_totals() { return m_known_totals; }

 private:
  PortfolioServerOffer m_server_offer;
  HoldingsCache m_holdings;
  NewestQuotesCache m_newest_quotes;
  KnownTotalsCache m_known_totals;
};

// The active portfolio under the names the operations use.
[[nodiscard]] inline Result<std::filesystem::path> portfolio_db_path(Context& app) { return app.active_portfolio_path(); }
[[nodiscard]] inline db::Result<db::Connection> open_portfolio_db(
    Context& app, std::optional<db::AutomaticRecoveryReport>* recovery_report = nullptr) {
  return app.open_active_portfolio(recovery_report, db::BusyWait::kFull);
}
// The connection of a command that only reads: once a read found the file held by another program,
// the reads that follow fail at once with the same busy error instead of each waiting out the busy
// timeout, until the file is readable again (db::BusyWait::kBriefWhileHeld). The writes an open may
// make on the way (the system items, the cash history) are the read's own and fail with it.
[[nodiscard]] inline db::Result<db::Connection> open_portfolio_db_for_read(Context& app) {
  return app.open_active_portfolio(nullptr, db::BusyWait::kBriefWhileHeld);
}

// The after-effects above, under the names the editing operations use. Callers invoke them only
// after their change was committed.
inline void clear_quote_metrics_cache(Context& app, std::string_view reason) { app.on_quote_data_changed(reason); }
inline void schedule_portfolio_flush_after_change(Context& app, std::string_view reason) {
  app.on_portfolio_changed(reason);
}

}  // namespace zentrova::portfolio
