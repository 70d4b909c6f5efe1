#pragma once
// Per-item quote metrics for a timeframe (quote count, latest and previous price, the price at the
// start of the timeframe), the process-wide cache of the whole portfolio's answer and its request
// telemetry.
//
// The application's cache (quotes::Context) holds one entry per portfolio path and timeframe text. An
// entry is served only while nothing it was computed from can have changed: the modification times
// and sizes of the portfolio file and its "-wal" and "-shm" companions are as they were (changes by
// other processes), and no connection of this process has committed to the file since (the file's
// db::change_generation), so two writes within one tick of a coarse file clock cannot serve stale
// metrics. A clear empties the cache whatever it holds.
//
// Log target "app_lib::quote_ops".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "db/file_state.h"
#include "db/sqlite_db.h"
#include "quotes/context.h"
#include "quotes/quote_counts.h"
#include "records/quote_records.h"
#include "records/words.h"

namespace zentrova::quotes {

// Day count of a timeframe code: "1w" 7, "1m" 30, "3m" 91, "6m" 182, "1y" 365, "2y" 730, "5y" 1826,
// "max" none; any other text (case counts) 365.
std::optional<std::int64_t> timeframe_days(std::string_view timeframe);

// Modification time in milliseconds since the epoch (following links); 0 when the file is missing,
// its time cannot be read or lies before 1970.
std::uint64_t file_mtime_ms(const std::filesystem::path& path);

// One quote of the ordered input of a metrics pass.
struct MetricsInputRow {
  std::int64_t item_id = 0;
  std::int64_t timestamp = 0;  // epoch seconds
  double price = 0;
};

// One pass over rows ordered by item id ascending, time descending, row id descending. Per item: the
// count, the latest quote (first row), the previous one (second row; null with a single quote), and
// the timeframe quote: the newest whose time is at most the cutoff, the latest's local wall time
// `window_days` calendar days earlier in the local zone (the latest itself never counts), else the
// oldest quote (also for no window).
std::vector<records::QuoteMetricsRow> build_quote_metrics_from_ordered_rows(const std::vector<MetricsInputRow>& rows,
                                                                            std::optional<std::int64_t> window_days);

// Counts one request of a timeframe; at every 20th request since the last summary (counted from the
// last clear) writes "quote_metrics_telemetry: timeframe=... requests=... hit_ratio=...% avg_hit_ms=...
// avg_miss_ms=... last_items=..." at info.
void record_quote_metrics_telemetry(QuoteMetricsCache& cache, std::string_view timeframe, bool cache_hit,
                                    std::uint64_t elapsed_ms, std::size_t items);

// Empties the cache and the telemetry; logs "quote_metrics_cache: cleared (<reason>)" at trace.
// Never fails; any thread.
void clear_quote_metrics_cache(QuoteMetricsCache& cache, std::string_view reason);

// The metrics of every item that has quotes in the portfolio open on `conn` (the file at `path`),
// ascending item id, uncached. With `threads` of 2 or more the items are shared out between up to
// that many threads, each with at least `items_per_thread` items (a thread costs a connection of its
// own, worth it only for enough seeks), each reading its items on its own connection to `path` in
// one read transaction;
// each item is read by index seeks (its two newest rows, the row at the timeframe's cutoff) and the
// count of its rows, taken from `known` (counts of the file as it is, quote_counts.h) when that holds
// the item, else counted through the index: the same answer the ordered pass gives over its rows.
// Writes landing meanwhile may show in some items and not yet in others. Errors: "failed to prepare
// query: " or "failed to run query: " with the cause.
[[nodiscard]] Result<std::vector<records::QuoteMetricsRow>> compute_quote_metrics(
    db::Connection& conn, const std::filesystem::path& path, std::optional<std::int64_t> window_days, unsigned threads,
    std::size_t items_per_thread = 1, const QuoteCounts* known = nullptr);

// The item counts kept for the portfolio at `path` (quote_counts.h, in this user's private temporary
// folder) when they were counted under the stamps `state` holds; nullopt otherwise.
std::optional<QuoteCounts> kept_quote_counts(Context& app, const std::filesystem::path& path, const db::FileState& state);

// Keeps `counts`, the counts of the file at `path` as `state` finds it, for the passes that follow
// (this process's or another's). Best effort: a failure is logged at debug and costs a count.
void keep_quote_counts(Context& app, const std::filesystem::path& path, const db::FileState& state,
                       const QuoteCounts& counts);

// The timeframe the portfolio table shows first, which it asks the metrics of as soon as it opens a
// portfolio.
inline const std::string_view kTableFirstTimeframe = records::name_of(records::Timeframe::year);

// The table's first metrics, computed while the portfolio at `path` is opened, and handed to the
// cache only when the file is still as it was when the open began: an open that wrote (a new total
// snapshot) or a write by another program drops them. A large portfolio's pass runs on a thread and
// connection of its own while the open walks the transactions; a small portfolio's on the opener's
// connection, after the open's other reads. Either reads in one read transaction and never touches
// the application; the destructor waits for the thread.
class MetricsPrefetch {
 public:
  // Whether the portfolio open on `conn` has items enough for the pass to pay for its thread and
  // connection: a pass over a few hundred items is over in a few milliseconds anyway.
  [[nodiscard]] static bool pays(db::Connection& conn);

  // Item counts kept for the file as `state` finds it (quote_counts.h) are read first, on the caller's
  // thread, and are not counted again.
  MetricsPrefetch(Context& app, std::filesystem::path path, db::FileState state);
  // The same pass on the opener's connection `conn`, done before the constructor returns: for a
  // portfolio that does not pay a thread, it reads the pages the open has just read.
  MetricsPrefetch(Context& app, std::filesystem::path path, db::FileState state, db::Connection& conn);
  MetricsPrefetch(const MetricsPrefetch&) = delete;
  MetricsPrefetch& operator=(const MetricsPrefetch&) = delete;
  ~MetricsPrefetch();

  // Waits for the pass; when it succeeded and the file's state is the one it began under, stores its
  // answer as get_quote_metrics_grouped(kTableFirstTimeframe) on `path` would have (the item counts
  // too). Answers whether it did.
  bool keep(Context& app);

 private:
  std::filesystem::path m_path;
  db::FileState m_state;
  std::optional<QuoteCounts> m_known;
  std::optional<Result<std::vector<records::QuoteMetricsRow>>> m_rows;
  std::thread m_thread;
};

// The metrics of every item that has quotes, ascending item id, cached (see above). A large
// portfolio is read by several threads (compute_quote_metrics). The item counts kept for the file as
// it is (quote_counts.h) are used, and counts taken afresh are kept for the passes that follow. Errors:
// "get_quote_metrics_grouped: failed to open portfolio database: ", "...: failed to prepare query: ",
// "...: failed to run query: " with the cause; nothing is cached or counted then.
[[nodiscard]] Result<std::vector<records::QuoteMetricsRow>> get_quote_metrics_grouped(Context& app,
                                                                                      std::string_view timeframe);

// The same for the listed item ids only (empty, malformed and repeated ids dropped); never cached or
// counted. No id left: an empty list without opening the portfolio.
[[nodiscard]] Result<std::vector<records::QuoteMetricsRow>> get_quote_metrics_grouped_for_items(
    Context& app, std::string_view timeframe, const std::vector<std::string>& item_ids);

struct NormalizedItemIds {
  std::vector<std::int64_t> ids;  // ascending, each once
  std::size_t distinct_texts = 0;  // distinct non-empty texts given
};

// The ids of a list of id texts: empty texts, texts that are not ids and repeats dropped.
NormalizedItemIds normalize_item_id_list(const std::vector<std::string>& item_ids);

// "?1, ?2, ..., ?n".
std::string numbered_placeholders(std::size_t count);

}  // namespace zentrova::quotes
