#include "session/lifecycle.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "base/files.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "session/active_portfolio.h"
#include "db/file_state.h"
#include "db/recovery.h"
#include "db/store.h"
#include "db/transaction.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/server_snapshot.h"
#include "portfolio/derived_history.h"
#include "portfolio/item_ops.h"
#include "portfolio/context.h"
#include "session/flush_scheduler.h"
#include "portfolio/quote_rows.h"
#include "portfolio/portfolio_ops.h"
#include "portfolio/quote_store.h"
#include "portfolio/holdings.h"
#include "portfolio/tx_rows.h"
#include "quotes/quote_history.h"
#include "quotes/quote_metrics.h"
#include "portfolio/server_commands.h"
#include "session/error_kind.h"
#include "session/startup_plan.h"
#include "settings/settings_store.h"
#include "records/payload_records.h"
#include "platform/events.h"

namespace zentrova::session {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLifecycleLog = "app_lib::portfolio_ops";
constexpr std::string_view kFilterName = "Zentrova Portfolio";
constexpr std::string_view kExtension = "ztvdb";
constexpr std::string_view kDefaultFileName = "portfolio.ztvdb";

std::shared_ptr<spdlog::logger> lifecycle_log() { return log::get(kLifecycleLog); }

platform::FileDialogOptions portfolio_dialog(std::string title) {
  platform::FileDialogOptions options;
  options.title = std::move(title);
  options.filters.push_back({std::string(kFilterName), {std::string(kExtension)}});
  return options;
}

std::string errno_text(int err) { return std::strerror(err); }

// The hidden work file beside a target: ".<name><suffix>" in the target's folder.
fs::path work_file_beside(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().string() + std::string(suffix));
}

constexpr std::string_view kSaveWorkSuffix = ".save-tmp";
constexpr std::string_view kNewWorkSuffix = ".new-tmp";
constexpr std::string_view kSaveWorkRecord = "save-as-work";

// Where a Save As (or a new portfolio) notes the work file it is writing, so that one cut short (a
// kill, a power loss) is found again wherever it lies: a file in the data folder holding its path.
Result<fs::path> save_work_record(Context& app) {
  auto data = app.platform().data_dir();
  if (!data) return fail(data.error());
  return *data / std::string(kSaveWorkRecord);
}

// Only a path of our own making is ever deleted: a hidden name ending in the work suffix.
bool is_save_work_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.size() < 2 || name.front() != '.') return false;
  for (auto suffix : {kSaveWorkSuffix, kNewWorkSuffix})
    if (name.size() > 1 + suffix.size() && name.ends_with(suffix)) return true;
  return false;
}

// Notes the work file a Save As is about to write; a failure only loses the clean-up after a crash.
void note_save_work(Context& app, const fs::path& work) {
  auto record = save_work_record(app);
  if (!record) return;
  std::error_code ec;
  fs::create_directories(record->parent_path(), ec);
  if (auto r = write_file_atomic(*record, work.string()); !r) {
    lifecycle_log()->warn("save_portfolio_as: failed to note the work file: {}", r.error());
  }
}

void forget_save_work(Context& app) {
  auto record = save_work_record(app);
  if (!record) return;
  std::error_code ec;
  fs::remove(*record, ec);
}

// Renames a finished work file over the target and makes the rename durable.
Status move_into_place(const fs::path& work, const fs::path& target) {
  std::error_code ec;
  fs::rename(work, target, ec);
  if (ec) return fail(ec.message());
  (void)sync_directory(target.parent_path().empty() ? fs::path(".") : target.parent_path());
  return {};
}

// True when both paths name the same file (hard links and symbolic links included).
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  const auto ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
  if (ec) return false;
  const auto cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
  if (ec) return false;
  return ca == cb;
}

// Whether `path` is the active portfolio with no write-ahead log beside it: there is no other file to
// flush before opening it, and a flush of this one would write nothing (the close that removed its
// log wrote the log into the file and synced it).
bool reopens_settled_active_file(Context& app, const fs::path& path) {
  auto active = portfolio_db_path(app);
  if (!active || !same_file(*active, path)) return false;
  std::error_code ec;
  return !fs::exists(db::companion_path(path, "-wal"), ec) && !ec;
}

// Rebuilds the menu after a switch that has already happened: a failure is logged, not returned.
void refresh_menu_after_switch(Context& app, std::string_view operation) {
  auto refreshed = refresh_app_menu_impl(app);
  if (!refreshed) lifecycle_log()->warn("{}: failed to refresh app menu: {}", operation, refreshed.error());
}

void emit_portfolio_changed(Context& app) { (void)platform::emit(app.platform(), records::kPortfolioChangedEvent); }

// The settings name the active portfolio by its path as text: a chosen path that is not valid UTF-8
// cannot be named there (its lossy spelling names another, missing file), so it is refused before
// anything happens.
Status require_text_path(const fs::path& path) {
  if (is_valid_utf8(path.native())) return {};
  return fail("portfolio path is not valid UTF-8: " + to_utf8_lossy(path.native()));
}

// The text of a failed opening during an activation. A file another program holds locked is healthy:
// it gets the busy text (and a log line naming the lock), never a text that reads as damage.
std::string activation_open_error(std::string_view path, const db::Error& error) {
  if (error.kind != db::ErrorKind::kBusyOrLocked) return error.text();
  const std::string_view lock = (error.code & 0xff) == 6 ? "SQLITE_LOCKED" : "SQLITE_BUSY";
  lifecycle_log()->warn(
      "activate_portfolio_path: '{}' is locked by another program ({}, extended code {}: {}); the file is "
      "left as it is",
      path, lock, error.code, error.text());
  return portfolio::portfolio_read_error(error);
}

// The busy failure of the file's write lock when another program holds it now. Asked after a write
// of the open failed with a text that no longer carries its kind: the lock is tried once, without
// waiting, and let go at once.
std::optional<db::Error> write_lock_held_elsewhere(db::Connection& connection) {
  const int timeout = connection.busy_timeout();
  (void)connection.set_busy_timeout(0);
  auto begun = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  (void)connection.set_busy_timeout(timeout);
  if (begun || begun.error().kind != db::ErrorKind::kBusyOrLocked) return std::nullopt;  // rolled back when dropped
  return std::move(begun).error();
}

// The failure of a step of the open that writes: the busy text when another program holds the file.
Status opened_write_failure(db::Connection& connection, std::string_view path, std::string text) {
  if (auto busy = write_lock_held_elsewhere(connection)) return fail(activation_open_error(path, *busy));
  return fail(std::move(text));
}

// Seeds and initialises the derived histories on an open connection of the portfolio at `path`.
// `prefetch` receives the table's first metrics pass, started once the file is opened.
Status initialise_opened_portfolio(Context& app, db::Connection& connection, std::string_view path,
                                   std::optional<quotes::MetricsPrefetch>& prefetch) {
  auto seeded = portfolio::ensure_seed_system_items(connection);
  if (!seeded) {
    if (seeded.error().kind == db::ErrorKind::kBusyOrLocked) return fail(activation_open_error(path, seeded.error()));
    return fail("failed to seed system items: " + seeded.error().text());
  }
  const bool one_per_day = settings::read_settings(app).disable_intraday_quote_storage;
  // A file opened for reading (it cannot be written where it lies) is shown as it is: its derived
  // histories are read, never brought up to date.
  const bool writable = !connection.read_only();
  if (writable) {
    auto cash = portfolio::ensure_cash_quote_history_initialized(connection, one_per_day);
    if (!cash) return opened_write_failure(connection, path, "failed to initialize CASH quote history: " + cash.error());
  }
  // One walk of the transactions gives the snapshot its quantities and the table its holdings
  // (list_item_holdings), kept while nothing changes the file. A walk that fails or cannot give the
  // snapshot's exact quantities leaves the snapshot to read them itself.
  const fs::path file{std::string(path)};
  const db::FileState before = db::file_state(file);
  const bool threaded = quotes::MetricsPrefetch::pays(connection);
  if (threaded) prefetch.emplace(app, file, before);
  bool exact = false;
  auto holdings = portfolio::item_holdings_with_conn(connection, &exact);
  std::map<std::int64_t, double> held;
  if (holdings && exact) {
    for (const auto& [id, holding] : *holdings) {
      if (auto number = portfolio::parse_numeric_row_id(id)) held[*number] = holding.quantity;
    }
  }
  // One pass over the items' newest quotes gives the snapshot its prices and the table its latest
  // prices (get_latest_prices), kept like the holdings. A pass that fails leaves the snapshot to seek
  // each item's price itself.
  portfolio::NewestQuotePrices prices;
  auto newest = quotes::newest_quotes_with_conn(connection, &prices);
  if (writable) {
    auto total = portfolio::upsert_total_investment_snapshot(connection, one_per_day, holdings && exact ? &held : nullptr,
                                                             newest ? &prices : nullptr);
    if (!total) return opened_write_failure(connection, path, "failed to refresh TOTAL snapshot: " + total.error());
  }
  const bool unchanged = db::file_state(file) == before;
  // A portfolio too small to pay a thread for gets its first metrics here, from the pages this open
  // has just read; like the answers above, only when the open wrote nothing, for they are kept only then.
  if (!threaded && unchanged) prefetch.emplace(app, file, before, connection);
  if (unchanged) {
    if (holdings) portfolio::remember_item_holdings(app, file, before, std::move(*holdings));
    if (newest) app.newest_quotes_cache().store(file, before, std::move(*newest));
  }
  return {};
}

// The active-portfolio keys of the settings as they were before a switch, to put back when it fails.
struct TrackedPaths {
  std::optional<std::string> last;
  std::optional<std::vector<std::string>> recent;
};

// Makes `path` the active portfolio in the settings (track_recent_portfolio) and changes no other key.
Result<TrackedPaths> track_active_path(Context& app, std::string_view path) {
  TrackedPaths previous;
  auto written = settings::update_settings(app, [&](settings::AppSettings& s) {
    previous = {s.last_portfolio_path, s.recent_portfolios};
    settings::track_recent_portfolio(s, path);
  });
  if (!written) return fail(written.error());
  return previous;
}

// Puts the active-portfolio keys back; every other key keeps what was stored meanwhile.
Status restore_tracked_paths(Context& app, const TrackedPaths& previous) {
  auto written = settings::update_settings(app, [&](settings::AppSettings& s) {
    s.last_portfolio_path = previous.last;
    s.recent_portfolios = previous.recent;
  });
  if (!written) return fail(written.error());
  return {};
}

}  // namespace

bool activation_failed_busy(std::string_view error) { return error.starts_with(portfolio::kPortfolioBusyPrefix); }

bool activation_keeps_recent_entry(std::string_view error) {
  return activation_failed_busy(error) || error_reply(error).kind == records::ErrorKind::damaged;
}

void remove_stale_save_work(Context& app) {
  auto record = save_work_record(app);
  if (!record || !path_exists(*record)) return;
  if (auto text = read_file(*record); text && !text->empty()) {
    const fs::path work(*text);
    if (is_save_work_name(work) && path_exists(work)) {
      db::cleanup_database_sidecars(work);
      lifecycle_log()->info("removed a work file left by an unfinished Save As or new portfolio: {}", path_text(work));
    }
  }
  forget_save_work(app);
}

Status activate_portfolio_path(Context& app, std::string_view path) {
  clear_pending_portfolio_open_path(app);
  auto previous = track_active_path(app, path);
  if (!previous) return fail(previous.error());

  // The file is opened by its own path, never through the settings: a file given up as damaged
  // fails here, and no other file (the data folder's default among them) is opened in its place.
  // Its server lists are merged only once it opened.
  Status result;
  std::optional<quotes::MetricsPrefetch> prefetch;
  {
    auto connection = app.open_portfolio_file(fs::path(std::string(path)));
    if (!connection) {
      result = fail(activation_open_error(path, connection.error()));
    } else {
      apply_server_config_snapshot(app, *connection);
      result = initialise_opened_portfolio(app, *connection, path, prefetch);
      if (result) refresh_server_config_snapshot(app, *connection);
      connection->close();
    }
  }
  if (!result) {
    if (auto reverted = restore_tracked_paths(app, *previous); !reverted) {
      lifecycle_log()->warn("activate_portfolio_path: failed to revert settings after activation error for '{}': {}", path,
                            reverted.error());
    }
    return result;
  }
  app.hold_portfolio_path(fs::path(std::string(path)));
  clear_quote_metrics_cache(app, "activate_portfolio_path");
  if (prefetch) (void)prefetch->keep(app);
  return {};
}

void remove_recent_portfolio_entry(Context& app, std::string_view path) {
  bool changed = false;
  auto written = settings::update_settings(app, [&](settings::AppSettings& s) {
    if (s.recent_portfolios) {
      auto& recent = *s.recent_portfolios;
      const auto before = recent.size();
      recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
      changed = recent.size() != before;
    }
    if (s.last_portfolio_path && *s.last_portfolio_path == path) {
      if (s.recent_portfolios && !s.recent_portfolios->empty()) s.last_portfolio_path = s.recent_portfolios->front();
      else s.last_portfolio_path.reset();
      changed = true;
    }
  });
  if (written && !changed) return;
  if (!written) {
    lifecycle_log()->warn("portfolio_ops: failed to remove recent portfolio entry: {}", written.error());
    return;
  }
  if (auto refreshed = refresh_app_menu_impl(app); !refreshed) {
    lifecycle_log()->warn("portfolio_ops: failed to refresh app menu after removing recent entry: {}", refreshed.error());
  }
}

Status reset_system_items_for_new_portfolio(Context& app, const fs::path& path) {
  {
    auto connection = portfolio::open_portfolio_db_at(path);
    if (!connection) return fail(connection.error().text());
    constexpr std::string_view kClearFailed = "failed to clear portfolio data for new portfolio: ";
    for (std::string_view sql : {"DELETE FROM recurring_tx;", "DELETE FROM tx;"}) {
      auto ran = connection->exec(sql);
      if (!ran) return fail(std::string(kClearFailed) + ran.error().text());
    }
    if (auto ran = portfolio::delete_all_quote_rows(*connection); !ran) {
      return fail(std::string(kClearFailed) + ran.error().text());
    }
    if (auto ran = connection->exec("DELETE FROM items;"); !ran) return fail(std::string(kClearFailed) + ran.error().text());
    if (auto seeded = portfolio::ensure_seed_system_items(*connection); !seeded) return fail(seeded.error().text());
    const bool one_per_day = settings::read_settings(app).disable_intraday_quote_storage;
    if (auto cash = portfolio::ensure_cash_quote_history_initialized(*connection, one_per_day); !cash)
      return fail(cash.error());
    if (auto total = portfolio::upsert_total_investment_snapshot(*connection, one_per_day); !total)
      return fail(total.error());
  }
  clear_quote_metrics_cache(app, "reset_system_items_for_new_portfolio");
  schedule_portfolio_flush_after_change(app, "reset_system_items_for_new_portfolio");
  return {};
}

Result<std::optional<std::string>> new_portfolio(Context& app) {
  auto options = portfolio_dialog("New Portfolio");
  auto home = app.platform().home_dir();
  options.start_folder = home ? *home / "Portfolios" : fs::path("Portfolios");
  options.file_name = std::string(kDefaultFileName);
  auto chosen = app.platform().save_file_dialog(options);
  if (!chosen) {
    lifecycle_log()->debug("new_portfolio: user cancelled dialog");
    return std::optional<std::string>{};
  }
  if (auto usable = require_text_path(*chosen); !usable) return fail(usable.error());
  if (!ensure_flushed_before_action(app, "creating a new portfolio")) {
    lifecycle_log()->info("new_portfolio: cancelled by user after flush failure");
    return std::optional<std::string>{};
  }
  const fs::path path = *chosen;
  const std::string text = path_text(path);
  const fs::path parent = path.parent_path();
  if (parent.empty()) return fail("failed to create portfolio file " + text + ": missing parent directory");
  {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("failed to create target portfolio directory: " + ec.message());
  }

  // The new file is built completely beside the chosen one; whatever is at the chosen path stays
  // until the finished file replaces it.
  const fs::path work = work_file_beside(path, kNewWorkSuffix);
  db::cleanup_database_sidecars(work);
  note_save_work(app, work);
  auto discard_work = [&app, &work] {
    db::cleanup_database_sidecars(work);
    forget_save_work(app);
  };

  if (auto reset = reset_system_items_for_new_portfolio(app, work); !reset) {
    discard_work();
    return fail(reset.error());
  }
  {
    auto connection = portfolio::open_portfolio_db_at(work);
    if (!connection) {
      discard_work();
      return fail("failed to create empty portfolio file " + text + ": " + connection.error().text());
    }
    auto flushed = db::flush_database_file(*connection, work.string());
    connection->close();
    if (!flushed) {
      discard_work();
      return fail("failed to create empty portfolio file " + text + ": " + flushed.error().text());
    }
  }
  if (auto cleared = portfolio::clear_sqlite_sidecars(work); !cleared) {
    discard_work();
    return fail(cleared.error());
  }

  auto previous = track_active_path(app, text);
  if (!previous) {
    discard_work();
    return fail(previous.error());
  }
  // Stale companions of a file previously at the chosen path would be read as the new file's log;
  // they go only now, right before the replacement, once nothing else can fail.
  if (auto cleared = portfolio::clear_sqlite_sidecars(path); !cleared) {
    discard_work();
    (void)restore_tracked_paths(app, *previous);
    return fail(cleared.error());
  }
  if (auto moved = move_into_place(work, path); !moved) {
    discard_work();
    (void)restore_tracked_paths(app, *previous);
    auto error = "failed to create portfolio file " + text + ": " + moved.error();
    lifecycle_log()->error("new_portfolio: {}", error);
    return fail(error);
  }
  forget_save_work(app);
  clear_pending_portfolio_open_path(app);
  app.hold_portfolio_path(path);

  refresh_menu_after_switch(app, "new_portfolio");
  emit_portfolio_changed(app);
  const std::string line = "[app_lib::portfolio_ops][INFO] new_portfolio: created portfolio at " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  lifecycle_log()->info("new_portfolio: created at {}", text);
  return std::optional<std::string>(text);
}

Result<std::optional<std::string>> open_portfolio(Context& app) {
  auto chosen = app.platform().open_file_dialog(portfolio_dialog("Open Portfolio"));
  if (!chosen) {
    lifecycle_log()->debug("open_portfolio: user cancelled dialog");
    return std::optional<std::string>{};
  }
  if (auto usable = require_text_path(*chosen); !usable) return fail(usable.error());
  if (!reopens_settled_active_file(app, *chosen) && !ensure_flushed_before_action(app, "opening another portfolio")) {
    lifecycle_log()->info("open_portfolio: cancelled by user after flush failure");
    return std::optional<std::string>{};
  }
  const std::string text = path_text(*chosen);
  if (!path_exists(*chosen)) {
    auto error = std::string(kPortfolioFileMissingPrefix) + text;
    lifecycle_log()->error("open_portfolio: {}", error);
    return fail(error);
  }
  if (auto activated = activate_portfolio_path(app, text); !activated) {
    return fail(std::string(kOpenFailedPrefix) + text + ": " + activated.error());
  }
  refresh_menu_after_switch(app, "open_portfolio");
  emit_portfolio_changed(app);
  lifecycle_log()->info("open_portfolio: opened from {}", text);
  return std::optional<std::string>(text);
}

Result<std::optional<std::string>> open_recent_portfolio(Context& app, std::string_view path) {
  if (!reopens_settled_active_file(app, fs::path(std::string(path))) &&
      !ensure_flushed_before_action(app, "opening another portfolio")) {
    lifecycle_log()->info("open_recent_portfolio: cancelled by user after flush failure");
    return std::optional<std::string>{};
  }
  const std::string text(path);
  if (!path_exists(fs::path(text))) {
    remove_recent_portfolio_entry(app, text);
    auto error = std::string(kPortfolioFileMissingPrefix) + text;
    lifecycle_log()->warn("open_recent_portfolio: {}", error);
    return fail(error);
  }
  if (auto activated = activate_portfolio_path(app, text); !activated) {
    if (!activation_keeps_recent_entry(activated.error())) remove_recent_portfolio_entry(app, text);
    return fail(std::string(kOpenFailedPrefix) + text + ": " + activated.error());
  }
  refresh_menu_after_switch(app, "open_recent_portfolio");
  emit_portfolio_changed(app);
  lifecycle_log()->info("open_recent_portfolio: opened from {}", text);
  return std::optional<std::string>(text);
}

Result<std::optional<std::string>> save_portfolio_as(Context& app) {
  const auto current = settings::read_settings(app);
  auto options = portfolio_dialog("Save Portfolio");
  if (auto held = app.held_portfolio_path()) options.file_name = path_text(*held);
  else options.file_name = current.last_portfolio_path.value_or(std::string(kDefaultFileName));
  auto chosen = app.platform().save_file_dialog(options);
  if (!chosen) {
    lifecycle_log()->debug("save_portfolio_as: user cancelled dialog");
    return std::optional<std::string>{};
  }
  if (auto usable = require_text_path(*chosen); !usable) return fail(usable.error());
  remove_stale_save_work(app);
  if (!ensure_flushed_before_action(app, "saving portfolio")) {
    lifecycle_log()->info("save_portfolio_as: cancelled by user after flush failure");
    return std::optional<std::string>{};
  }
  auto active = portfolio_db_path(app);
  if (!active) return fail(active.error());
  const fs::path destination = *chosen;
  const std::string text = path_text(destination);
  auto failed = [](std::string error) {
    lifecycle_log()->error("save_portfolio_as: {}", error);
    return fail(std::move(error));
  };

  if (!path_exists(*active)) {
    std::error_code ec;
    if (!destination.parent_path().empty()) fs::create_directories(destination.parent_path(), ec);
    if (auto cleared = portfolio::clear_sqlite_sidecars(destination); !cleared) return failed(cleared.error());
    std::FILE* f = std::fopen(destination.c_str(), "wb");
    if (f == nullptr) return failed("failed to create portfolio file: " + errno_text(errno));
    std::fclose(f);
  } else if (same_file(*active, destination)) {
    // Saving the active file onto itself: the copy would delete its live companions and overwrite
    // it with itself. Flushing it is all there is to do.
    if (auto flushed = flush_active_portfolio_to_disk(app); !flushed) {
      lifecycle_log()->warn("save_portfolio_as: flush of the active portfolio failed: {}", flushed.error());
    }
    lifecycle_log()->info("save_portfolio_as: destination is the active portfolio {}", text);
    return std::optional<std::string>(text);
  } else {
    auto connection = db::Connection::open(*active, db::OpenMode::kReadWriteCreate);
    if (!connection)
      return failed("failed to open active portfolio for Save Portfolio compaction: " + connection.error().text());
    (void)connection->set_busy_timeout(db::kBusyTimeoutMs);
    if (auto compacted = db::compact_database_file(*connection); !compacted) {
      return failed("failed to compact active portfolio before Save Portfolio copy: " + compacted.error().text());
    }
    // The copy is made under a work name and renamed into place once complete and synced.
    const fs::path work = work_file_beside(destination, kSaveWorkSuffix);
    db::cleanup_database_sidecars(work);
    note_save_work(app, work);
    auto copied = portfolio::backup_portfolio_with_sqlite(*active, work);
    connection->close();
    if (copied) copied = portfolio::clear_sqlite_sidecars(work);
    if (copied) copied = sync_file(work);
    if (copied) copied = portfolio::clear_sqlite_sidecars(destination);
    if (copied) copied = move_into_place(work, destination);
    if (!copied) db::cleanup_database_sidecars(work);
    forget_save_work(app);
    if (!copied) return failed("failed to back up portfolio file: " + copied.error());
  }

  if (auto activated = activate_portfolio_path(app, text); !activated) return fail(activated.error());
  refresh_menu_after_switch(app, "save_portfolio_as");
  emit_portfolio_changed(app);
  lifecycle_log()->info("save_portfolio_as: saved to {}", text);
  return std::optional<std::string>(text);
}

Result<std::optional<records::CompactPortfolioResult>> compact_active_portfolio(Context& app) {
  if (!ensure_flushed_before_action(app, "compacting portfolio")) {
    lifecycle_log()->info("compact_active_portfolio: cancelled by user after flush failure");
    return std::optional<records::CompactPortfolioResult>{};
  }
  auto path = portfolio_db_path(app);
  if (!path) return fail(path.error());
  const std::string text = path_text(*path);
  if (!path_exists(*path)) return fail(std::string(kPortfolioFileMissingPrefix) + text);
  std::error_code ec;
  const auto before = fs::file_size(*path, ec);
  if (ec) return fail("failed to read portfolio file size before compaction: " + ec.message());
  auto connection = db::Connection::open(*path, db::OpenMode::kReadWriteCreate);
  if (!connection) return fail("failed to open active portfolio for compaction: " + connection.error().text());
  (void)connection->set_busy_timeout(db::kBusyTimeoutMs);
  if (auto compacted = db::compact_database_file(*connection); !compacted) {
    return fail("failed to compact active portfolio: " + compacted.error().text());
  }
  {
    // VACUUM leaves the rebuilt pages in the write-ahead log; the size after compaction is the
    // file's once they are in it.
    db::DatabaseWriteLock lock(*connection);
    if (auto checkpoint = db::query_text(*connection, "PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
      lifecycle_log()->warn("compact_active_portfolio: wal checkpoint after VACUUM failed: {}", checkpoint.error());
    }
  }
  const auto after = fs::file_size(*path, ec);
  if (ec) return fail("failed to read portfolio file size after compaction: " + ec.message());
  lifecycle_log()->info("compact_active_portfolio: compacted {} from {} bytes to {} bytes", text, before, after);
  connection->close();
  return std::optional<records::CompactPortfolioResult>(records::CompactPortfolioResult{text, before, after});
}

Result<std::optional<records::PortfolioSalvageReport>> take_portfolio_salvage_report(Context& app) {
  auto path = portfolio_db_path(app);
  if (!path) return fail(path.error());
  auto report = db::take_automatic_recovery_report(*path);
  if (!report) return std::optional<records::PortfolioSalvageReport>{};
  const auto& s = report->salvage;
  return std::optional<records::PortfolioSalvageReport>(records::PortfolioSalvageReport{
      path_text(report->path), path_text(report->damaged_copy), report->replaced, s.copied("items"), s.copied("tx"),
      s.copied("quotes"), s.copied("recurring"), s.copied("server_config"), s.left_behind("items"), s.left_behind("tx"),
      s.left_behind("quotes"), s.left_behind("recurring"), s.left_behind("server_config"), s.exact, s.findings});
}

Result<std::string> get_portfolio_path(Context& app) {
  auto path = active_portfolio_name(app);
  if (!path) return fail(path.error());
  return path_text(*path);
}

Result<std::optional<std::string>> get_portfolio_read_only(Context& app) {
  auto path = active_portfolio_name(app);
  if (!path) return fail(path.error());
  return portfolio::read_only_text_of(*path);
}

}  // namespace zentrova::session
