/*
 * Refreshes the prices of a list of items: each item is fetched from its quote server, converted
 * when it asks for it, stored in the portfolio, announced by a progress event and returned as one
 * result. fetch_and_store_quotes registers a run, builds the context its tasks share, then sends
 * the items through two phases and waits for each phase to finish. Within a phase each item is its
 * own task, held back by a slot limiter, and faults become that item's failed result instead of
 * ending the run. Cancellation is cooperative: a flag in the run's state is set from outside and
 * read by the tasks between their steps.
 */
#include "quotes/quote_refresh.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/async_runtime.h"
#include "base/logging.h"
#include "base/slot_limiter.h"
#include "base/time_text.h"
#include "db/connection_pool.h"
#include "db/transaction.h"
#include "portfolio/context.h"
#include "portfolio/derived_history.h"
#include "portfolio/quote_store.h"
#include "quotes/quote_extract.h"
#include "quotes/quote_fetch.h"
#include "quotes/quote_http.h"
#include "quotes/quote_url.h"
#include "records/json_form.h"
#include "settings/settings_store.h"
#include "platform/events.h"

namespace zentrova::quotes {
namespace {

using records::InvestmentItem;
using records::QuoteResultOut;

constexpr std::string_view kQuoteRefreshLog = "app_lib::quote_ops";
// Compared with result errors to keep cancelled items out of the failure log and the failure
// count, so it has to match the text cancelled_quote_result puts in the error.
constexpr std::string_view kCancelled = "Cancelled";

std::shared_ptr<spdlog::logger> quote_refresh_log() { return log::get(kQuoteRefreshLog); }

// ---------------------------------------------------------------------------------------------------
// Runs and their cancellation

using RunState = QuoteRunState;

std::shared_ptr<RunState> begin_run(QuoteRuns& runs) {
  // fetch_add returns the old value, so the added 1 makes the id the counter's new value: a
  // counter at 4 gives run 5. Two runs starting together may be inserted out of turn, but the map
  // is ordered by id, so the newest run is still its last entry.
  auto run = std::make_shared<RunState>(runs.last_run_id.fetch_add(1) + 1);
  std::lock_guard lock(runs.mutex);
  runs.running.emplace(run->id, run);
  return run;
}

void end_run(QuoteRuns& runs, const RunState& run) {
  // Only the registration goes. The state itself lives on for as long as a task's context points
  // to it, so a late read of its cancelled flag stays valid.
  std::lock_guard lock(runs.mutex);
  runs.running.erase(run.id);
}

// The run's slots (kMaxParallelQuoteFetches permits of the blocking pool) and its portfolio
// connections, all to the file that was active when the run began: a switch of the active portfolio
// during the run never sends the run's prices (stored by item id) into the other file. A connection
// serves one item at a time and goes back for the next item, so a run opens at most one connection per
// slot instead of one per item; all are closed when the run ends. A connection on which a write
// failed is not lent again.
using db::ConnectionPool;

// What every item task of one run shares.
struct RunContext {
  // Held by reference: the application must outlive every task that still holds this context.
  Context& app;
  ServersByName servers;
  settings::HttpClient client;
  // One limiter for the whole run, so both phases draw on the same permits.
  std::shared_ptr<SlotLimiter> limiter;
  std::shared_ptr<RunState> run;
  RefreshOptions options;
  // The context is shared as const, but constness stops at the pointer: tasks can still borrow
  // from the pool through it.
  std::unique_ptr<ConnectionPool> connections;
};

// ---------------------------------------------------------------------------------------------------
// Item tasks

void emit_progress(Context& app, const std::string& item_id, const QuoteResultOut& result) {
  records::QuoteProgressOut payload{item_id, result};
  (void)platform::emit(app.platform(), records::kQuotesProgressEvent, payload);
}

QuoteResultOut report_cancelled(const RunContext& ctx, const InvestmentItem& item) {
  auto result = cancelled_quote_result(item);
  emit_progress(ctx.app, item.id, result);
  return result;
}

// The item's result after an unexpected fault: logged, reported by its event (when the event can be
// sent at all) and returned like any other failure.
QuoteResultOut internal_failure(const RunContext& ctx, const InvestmentItem& item, std::string_view what) {
  QuoteResultOut result;
  result.symbol = item.symbol;
  result.item_id = item.id;
  result.timestamp = now_utc_timestamp_millis_zero();
  result.error = "Internal error: " + std::string(what);
  // Logging or sending may throw as well. Swallowing that here lets the result still reach the
  // caller; an exception escaping from here would leave the item's promise without a value.
  try {
    quote_refresh_log()->error("quote refresh run {} item_id={} symbol={} failed: {}", ctx.run->id, item.id, item.symbol,
                               *result.error);
    emit_progress(ctx.app, item.id, result);
  } catch (...) {
  }
  return result;
}

template <class F>
QuoteResultOut guarded_item(const RunContext& ctx, const InvestmentItem& item, F&& body) {
  // The body's exceptions end here because the caller hands the returned value straight to a
  // promise that someone is waiting on.
  try {
    return body();
  } catch (const std::exception& e) {
    return internal_failure(ctx, item, e.what());
  } catch (...) {
    return internal_failure(ctx, item, "unknown exception");
  }
}

// Stores the item's fetched quote and, when the item is held, the total's snapshot that counts it, in
// one transaction: both are stored or neither is, and the error names what failed ("failed to update
// total investment snapshot: " + cause for the total).
Status store_quote_and_total(db::Connection& connection, std::int64_t item_id, const QuoteResultOut& result,
                             bool one_quote_per_day) {
  // An immediate transaction takes SQLite's write lock at the start, so a clash with another
  // slot's write shows up here and not halfway through. Each early return below leaves the
  // transaction uncommitted.
  auto tx = db::Transaction::begin(connection, db::Transaction::Kind::kImmediate);
  if (!tx) return fail(tx.error().text());
  // The price is dereferenced unchecked: callers must pass a result that has one.
  if (auto s = portfolio::upsert_quote_history_with_intraday_rule(connection, "", std::to_string(item_id), result.timestamp,
                                                                  *result.price, result.open, result.low, result.high,
                                                                  result.volume, one_quote_per_day);
      !s) {
    return s;
  }
  // Runs after the quote is written and on the same connection, so the snapshot sees the new
  // price. A quantity that cannot be computed counts as a snapshot failure and so gives up the
  // quote too; a quantity of zero or less skips the snapshot and still commits the quote.
  auto held = portfolio::compute_qty_from_conn_by_row_id(connection, item_id);
  Status snapshot = held ? Status{} : Status(fail(held.error()));
  if (held && *held > 0) snapshot = portfolio::upsert_total_investment_snapshot(connection, one_quote_per_day);
  if (!snapshot) return fail("failed to update total investment snapshot: " + snapshot.error());
  if (auto c = tx->commit(); !c) return fail(c.error().text());
  return {};
}

// Steps of an item that holds a slot: check 2, fetch, check 3, conversion, storage, event.
QuoteResultOut run_item_with_slot(const RunContext& ctx, const InvestmentItem& item, const settings::AppSettings& settings) {
  const RunState& run = *ctx.run;
  // The item may have waited long for its slot, so a cancellation made meanwhile is caught before
  // any network work.
  if (run.cancelled.load()) return report_cancelled(ctx, item);

  const auto started = std::chrono::steady_clock::now();
  FetchControls controls;
  // The fetch gets a pointer to the live flag, not a copy, so it can notice a cancellation while
  // it is under way. The context keeps the run's state alive for that time.
  controls.cancelled = &run.cancelled;
  controls.sidecar_timeout = ctx.options.sidecar_timeout;
  FetchOutcome outcome = fetch_quote_for_item(ctx.app, item, ctx.servers, ctx.client, controls);
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

  // The last look at the flag: a price that arrived after the cancellation is dropped, while an
  // item past this point is converted and stored even if the run is cancelled now.
  if (run.cancelled.load()) return report_cancelled(ctx, item);

  QuoteResultOut result = std::move(outcome.result);
  // Borrowed only once there is a price, so no connection sits idle during a slow download.
  std::optional<ConnectionPool::Lease> connection;
  std::optional<std::string> open_error;
  if (result.price) {
    auto opened = ctx.connections->borrow();
    if (opened) {
      connection.emplace(std::move(*opened));
      result = apply_currency_conversion(**connection, item, std::move(result));
    } else if (item.currency_conversion_enabled) {
      // An unconverted price must never be stored as if it were converted.
      fail_quote_result(result, "Failed to open portfolio for currency conversion: " + opened.error().text());
    } else {
      // The fetched price is kept and the error set aside, so the result ends up with both: a
      // price with an error means fetched but not stored.
      open_error = opened.error().text();
    }
  }

  // Conversion may have taken the price away, so this covers failed fetches and failed conversions
  // alike. A cancelled fetch is no failure and is not logged as one.
  if (!result.price && result.error && *result.error != kCancelled) {
    quote_refresh_log()->warn("quote refresh run {} item_id={} symbol={} failed: {}", run.id, item.id, item.symbol,
                              *result.error);
    log_quote_fetch_failure(item.name, outcome.server_url, outcome.downloaded_size, *result.error);
  }

  if (result.price) {
    // open_error is set here only because the conversion branch above uses fail_quote_result
    // instead. That call must leave the price empty, or this line would read an empty optional.
    if (!connection) {
      quote_refresh_log()->error("failed to persist quote for '{}': {}", item.name, *open_error);
      result.error = "Failed to store quote: " + *open_error;
    } else {
      auto item_id = portfolio::parse_numeric_row_id(item.id);
      if (!item_id) {
        quote_refresh_log()->error("failed to persist quote for '{}': invalid numeric item id '{}'", item.name, item.id);
        result.error = "Invalid item id";
        connection.reset();
        emit_progress(ctx.app, item.id, result);
        return result;
      }
      // The time covers the fetch alone, not the wait for a slot or the storing: 1534 ms is logged
      // as 1.53s.
      quote_refresh_log()->info("fetched quote for '{}': {} ({:.2f}s)", item.name, plain_decimal(*result.price),
                                static_cast<double>(elapsed_ms) / 1000.0);
      if (auto stored = store_quote_and_total(**connection, *item_id, result, settings.disable_intraday_quote_storage);
          !stored) {
        connection->discard();
        quote_refresh_log()->error("failed to persist quote for '{}': {}", item.name, stored.error());
        result.error = "Failed to store quote: " + stored.error();
      }
    }
    // Given back before the event is sent, so a slow send does not keep a connection from another
    // item.
    connection.reset();
  }

  // Sent after the store has committed or failed, so a listener that reloads the portfolio on this
  // event finds the quote already there.
  emit_progress(ctx.app, item.id, result);
  quote_refresh_log()->info("quote refresh run {} emitted progress item_id={} symbol={} price={} error={}", run.id, item.id,
                            item.symbol, debug_optional(result.price), debug_optional(result.error));
  return result;
}

// Starts one item: its first line and check 1 here, the rest once it holds a slot.
std::future<QuoteResultOut> start_item_task(const std::shared_ptr<const RunContext>& ctx, const InvestmentItem& item,
                                            const settings::AppSettings& settings) {
  // Shared between the queued closure and this function, but only one of them may fulfil it, as a
  // second set_value throws. `early` is therefore filled only when the closure was not queued,
  // which relies on when_free not running the closure if it throws.
  auto promise = std::make_shared<std::promise<QuoteResultOut>>();
  auto future = promise->get_future();
  std::optional<QuoteResultOut> early;
  try {
    quote_refresh_log()->info("quote refresh run {} starting item_id={} symbol={} server={}", ctx->run->id, item.id,
                              item.symbol, item.server_id.value_or(""));
    if (ctx->run->cancelled.load()) {
      early = report_cancelled(*ctx, item);
    } else {
      // Everything is captured by value because the closure may run after this function has
      // returned and its reference parameters are gone.
      ctx->limiter->when_free([ctx, item, settings, promise] {
        // Declared first so that the slot is freed on every way out, after the promise is set. The
        // waiting caller may already have moved on by then; the closure's own copy of ctx keeps
        // the limiter alive.
        SlotRelease release(*ctx->limiter);
        promise->set_value(guarded_item(*ctx, item, [&] { return run_item_with_slot(*ctx, item, settings); }));
      });
    }
  } catch (const std::exception& e) {
    early = internal_failure(*ctx, item, e.what());
  } catch (...) {
    early = internal_failure(*ctx, item, "unknown exception");
  }
  if (early) promise->set_value(std::move(*early));
  return future;
}

std::vector<QuoteResultOut> fetch_and_store_quotes_phase(const std::shared_ptr<const RunContext>& ctx,
                                                         const std::vector<InvestmentItem>& items,
                                                         const settings::AppSettings& settings) {
  std::vector<std::future<QuoteResultOut>> tasks;
  tasks.reserve(items.size());
  // All items are queued before the first wait; waiting inside this loop would run them one at a
  // time.
  for (const auto& item : items) tasks.push_back(start_item_task(ctx, item, settings));
  std::vector<QuoteResultOut> results;
  results.reserve(items.size());
  // Results come in the order of the items, whichever finishes first. This blocks the calling
  // thread until the whole phase is done.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    try {
      // A closure destroyed without running takes its promise with it, and get() then throws a
      // broken promise error.
      results.push_back(tasks[i].get());
    } catch (const std::exception& e) {
      // The task never ran to its end (the runtime is shutting down): the item still gets its result.
      results.push_back(internal_failure(*ctx, items[i], e.what()));
    }
  }
  return results;
}

std::string describe_items(const std::vector<InvestmentItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].id + ":" + items[i].symbol + ":" + items[i].server_id.value_or("<none>");
  }
  return out;
}

std::string debug_escape(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass
        // the test for being below 0x20 and be escaped. With it, such bytes go through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::string debug_optional(const std::optional<double>& value) {
  return value ? "Some(" + records::display_f64(*value) + ")" : std::string("None");
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_escape(*value) + ")" : std::string("None");
}

// Cancels only the newest run; an older one that is still going carries on. It sets the flag
// without waiting for tasks to stop, and answers true again if that run was already cancelled but
// has not ended.
bool cancel_fetch_quotes(Context& app) {
  auto& runs = app.quote_runs();
  // Held to the end so that end_run cannot erase the entry while `newest` refers to it.
  std::lock_guard lock(runs.mutex);
  if (runs.running.empty()) return false;
  auto& newest = runs.running.rbegin()->second;
  quote_refresh_log()->info("quote refresh cancellation requested for run {}", newest->id);
  newest->cancelled.store(true);
  return true;
}

std::uint64_t active_quote_fetch_run_id(Context& app) {
  auto& runs = app.quote_runs();
  std::lock_guard lock(runs.mutex);
  // With runs 4 and 5 registered this gives 5. A cancelled run still counts until it ends; 0
  // stands for no run.
  return runs.running.empty() ? 0 : runs.running.rbegin()->first;
}

std::vector<QuoteResultOut> fetch_and_store_quotes(Context& app, std::vector<InvestmentItem> items,
                                                   const std::vector<records::QuoteServer>& servers,
                                                   const RefreshOptions& options) {
  auto run = begin_run(app.quote_runs());
  // Unregisters the run on every return and on an exception. `run` is declared before the guard,
  // so it is still alive when the guard's destructor uses it.
  struct EndRun {
    QuoteRuns& runs;
    const RunState& run;
    ~EndRun() { end_run(runs, run); }
  } end_guard{app.quote_runs(), *run};

  // Taken now because the items are moved from when they are split into phases.
  const std::string described = describe_items(items);
  std::map<std::string, std::string, std::less<>> url_templates;
  // When two servers share a name, the later one wins.
  for (const auto& s : servers) url_templates.insert_or_assign(s.name, s.url);
  // Read once, so a settings change during the run does not treat its items differently.
  const auto settings = settings::read_settings(app);

  quote_refresh_log()->info("quote refresh run {} initializing HTTP client", run->id);
  auto client = build_http_client(app);
  quote_refresh_log()->info("fetching quotes for {} items (max parallel {})... run_id={} items=[{}]", items.size(),
                            kMaxParallelQuoteFetches, run->id, described);

  std::vector<QuoteResultOut> results;
  results.reserve(items.size());
  // Without a client nothing is fetched or stored, yet each item still gets its failure log, event
  // and result, here in the order given.
  if (!client) {
    for (const auto& item : items) {
      std::optional<std::string> url;
      if (item.server_id) {
        if (auto t = url_templates.find(*item.server_id); t != url_templates.end())
          url = build_quote_url(t->second, item.symbol);
      }
      log_quote_fetch_failure(item.name, url, 0, client.error());
      QuoteResultOut result;
      result.symbol = item.symbol;
      result.item_id = item.id;
      result.timestamp = now_utc_timestamp_millis_zero();
      result.error = "Failed to initialize HTTP client: " + client.error();
      emit_progress(app, item.id, result);
      results.push_back(std::move(result));
    }
    return results;
  }

  auto pinned = std::make_unique<ConnectionPool>(
      [&app, file = portfolio::portfolio_db_path(app)]() -> db::Result<db::Connection> {
        if (!file) return fail(file.error());
        return app.open_portfolio_file(*file);
      });
  auto ctx = std::make_shared<const RunContext>(RunContext{app, servers_by_name(servers), std::move(*client),
                                                           std::make_shared<SlotLimiter>(kMaxParallelQuoteFetches), run,
                                                           options, std::move(pinned)});
  std::vector<InvestmentItem> phase1, phase2;
  // Phase 2 starts only when phase 1 has finished, so conversions work on a portfolio that already
  // has the fresh quotes of the unconverted items. The results follow this split and not the
  // input: A (converted), B, C come back as B, C, A, so match them by item id.
  for (auto& item : items) (item.currency_conversion_enabled ? phase2 : phase1).push_back(std::move(item));
  for (auto* phase : {&phase1, &phase2}) {
    auto part = fetch_and_store_quotes_phase(ctx, *phase, settings);
    for (auto& r : part) results.push_back(std::move(r));
  }

  std::size_t succeeded = 0, failed = 0, cancelled = 0;
  for (const auto& r : results) {
    // Tested first so that cancelled items do not fall into the failed count. A price with an
    // error, fetched but not stored, counts as failed.
    if (r.error && *r.error == kCancelled) ++cancelled;
    else if (r.price && !r.error) ++succeeded;
    else ++failed;
  }
  // Goes by the flag and not the tally: a cancellation that came after the last item's final check
  // is logged as cancelled with cancelled=0.
  if (run->cancelled.load()) {
    quote_refresh_log()->info("quote refresh run {} cancelled: succeeded={} failed/skipped={} cancelled={} total={}",
                              run->id, succeeded, failed, cancelled, results.size());
  } else {
    quote_refresh_log()->info("quote refresh run {} completed: succeeded={} failed/skipped={} total={}", run->id, succeeded,
                              failed, results.size());
  }
  return results;
}

}  // namespace zentrova::quotes
