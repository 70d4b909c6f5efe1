#include "quotes/quote_metrics.h"

#include <sched.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <date/tz.h>

#include "base/clock.h"
#include "base/logging.h"
#include "portfolio/context.h"
#include "db/file_state.h"
#include "db/store.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_scans.h"
#include "portfolio/quote_store.h"
#include "portfolio/tx_rows.h"

namespace zentrova::quotes {
namespace {

constexpr std::string_view kQuoteMetricsLog = "app_lib::quote_ops";
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint64_t kTelemetryEvery = 20;


std::uint64_t quote_metrics_elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// The timeframe's cutoff: the newest quote's local wall time `days` calendar days earlier, so a week
// across a clock change is 7 days of the calendar (167 or 169 hours), not 7 x 86,400 seconds. A wall
// time the change repeats is taken at its first occurrence; one it skips, at the offset in force
// before the change. Times outside the years 1 to 9999 and windows of more than 3,000,000 days count
// whole days of 86,400 seconds, saturating at the limits.
std::int64_t cutoff_of(std::int64_t latest, std::int64_t days, const date::time_zone* zone) {
  constexpr std::int64_t kFirst = -62'135'596'800;  // 0001-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253'402'300'799;   // 9999-12-31T23:59:59Z
  constexpr std::int64_t kMaxCalendarDays = 3'000'000;
  if (latest < kFirst || latest > kLast || days < 0 || days > kMaxCalendarDays) {
    std::int64_t span = 0;
    if (__builtin_mul_overflow(days, kSecondsPerDay, &span)) {
      return days > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return saturating_sub(latest, span);
  }
  const date::sys_seconds at{std::chrono::seconds{latest}};
  const date::local_seconds wall = zone->to_local(at) - date::days{days};
  const date::local_info info = zone->get_info(wall);
  return (wall.time_since_epoch() - info.first.offset).count();
}

struct QuoteMetricsAccumulator {
  std::int64_t item_id = 0;
  std::uint64_t count = 0;
  std::int64_t latest_ts = 0;
  double latest_price = 0;
  std::optional<std::pair<std::int64_t, double>> previous;
  std::optional<std::int64_t> cutoff;
  std::optional<std::pair<std::int64_t, double>> timeframe;
  std::int64_t last_ts = 0;
  double last_price = 0;

  records::QuoteMetricsRow into_row() const {
    records::QuoteMetricsRow row;
    row.item_id = std::to_string(item_id);
    row.quote_count = count;
    row.latest_timestamp = epoch_seconds_to_quote_timestamp(latest_ts);
    row.latest_price = latest_price;
    if (previous) {
      row.previous_timestamp = epoch_seconds_to_quote_timestamp(previous->first);
      row.previous_price = previous->second;
    }
    auto [ts, price] = timeframe ? *timeframe : std::pair{last_ts, last_price};
    row.timeframe_timestamp = epoch_seconds_to_quote_timestamp(ts);
    row.timeframe_price = price;
    return row;
  }
};

// The metrics pass, fed one ordered row at a time so that a scan never holds the rows themselves.
class MetricsPass {
 public:
  explicit MetricsPass(std::optional<std::int64_t> window_days) : m_window(window_days), m_zone(local_zone()) {}

  void add(std::int64_t item_id, std::int64_t timestamp, double price) {
    if (!m_current || m_current->item_id != item_id) {
      if (m_current) m_out.push_back(m_current->into_row());
      auto& c = m_current.emplace();
      c.item_id = item_id;
      c.count = 1;
      c.latest_ts = timestamp;
      c.latest_price = price;
      if (m_window) c.cutoff = cutoff_of(timestamp, *m_window, m_zone);
      c.last_ts = timestamp;
      c.last_price = price;
      return;
    }
    auto& c = *m_current;
    ++c.count;
    if (c.count == 2) c.previous = std::pair{timestamp, price};
    if (!c.timeframe && c.cutoff && timestamp <= *c.cutoff) c.timeframe = std::pair{timestamp, price};
    c.last_ts = timestamp;
    c.last_price = price;
  }

  std::vector<records::QuoteMetricsRow> finish() {
    if (m_current) m_out.push_back(m_current->into_row());
    m_current.reset();
    return std::move(m_out);
  }

 private:
  std::optional<std::int64_t> m_window;
  const date::time_zone* m_zone;
  std::optional<QuoteMetricsAccumulator> m_current;
  std::vector<records::QuoteMetricsRow> m_out;
};

// One item's metrics by index seeks: its two newest rows, the newest at or before the timeframe's
// cutoff (else its oldest) and the count of its rows (from `known` counts of the same file when they
// hold the item, else counted through the index). Rows whose time is no integer or whose price no
// number are left out by the statements, as the ordered pass drops them.
class ItemSeeks {
 public:
  static Result<ItemSeeks> prepare(db::Connection& conn, const QuoteCounts* known) {
    auto newest = portfolio::metrics_newest_rows_statement(conn);
    if (!newest) return fail("failed to prepare query: " + newest.error().text());
    auto before = portfolio::metrics_rows_at_or_before_statement(conn);
    if (!before) return fail("failed to prepare query: " + before.error().text());
    auto oldest = portfolio::metrics_oldest_row_statement(conn);
    if (!oldest) return fail("failed to prepare query: " + oldest.error().text());
    auto count = portfolio::metrics_rows_counted_statement(conn);
    if (!count) return fail("failed to prepare query: " + count.error().text());
    return ItemSeeks(std::move(*newest), std::move(*before), std::move(*oldest), std::move(*count), known);
  }

  // The item's row, none when it has no row that reads; a failing step fails the read.
  Result<std::optional<records::QuoteMetricsRow>> read(std::int64_t item_id, std::optional<std::int64_t> window) {
    auto newest = rows_of(m_newest, item_id, std::nullopt);
    if (!newest) return fail(newest.error());
    if (newest->empty()) return std::optional<records::QuoteMetricsRow>{};
    QuoteMetricsAccumulator acc;
    acc.item_id = item_id;
    acc.latest_ts = newest->front().ts;
    acc.latest_price = newest->front().price;
    if (newest->size() > 1) acc.previous = std::pair{(*newest)[1].ts, (*newest)[1].price};
    if (window) {
      // The newest row itself is never the timeframe's row, as in the ordered pass.
      auto before = rows_of(m_before, item_id, cutoff_of(acc.latest_ts, *window, m_zone));
      if (!before) return fail(before.error());
      for (const auto& row : *before) {
        if (row.row_id == newest->front().row_id) continue;
        acc.timeframe = std::pair{row.ts, row.price};
        break;
      }
    }
    if (!acc.timeframe) {
      auto oldest = rows_of(m_oldest, item_id, std::nullopt);
      if (!oldest) return fail(oldest.error());
      const auto& last = oldest->empty() ? newest->front() : oldest->front();
      acc.last_ts = last.ts;
      acc.last_price = last.price;
    }
    auto count = count_of(item_id);
    if (!count) return fail(count.error());
    acc.count = *count;
    return std::optional<records::QuoteMetricsRow>{acc.into_row()};
  }

 private:
  struct Row {
    std::int64_t row_id = 0;
    std::int64_t ts = 0;
    double price = 0;
  };

  ItemSeeks(db::Statement newest, db::Statement before, db::Statement oldest, db::Statement count, const QuoteCounts* known)
      : m_newest(std::move(newest)),
        m_before(std::move(before)),
        m_oldest(std::move(oldest)),
        m_count(std::move(count)),
        m_known(known),
        m_zone(local_zone()) {}

  static Result<std::vector<Row>> rows_of(db::Statement& stmt, std::int64_t item_id, std::optional<std::int64_t> bound) {
    stmt.reset();
    if (auto b = stmt.bind(1, item_id); !b) return fail(b.error().text());
    if (bound) {
      if (auto b = stmt.bind(2, *bound); !b) return fail(b.error().text());
    }
    std::vector<Row> rows;
    for (;;) {
      auto more = stmt.step();
      if (!more) return fail(more.error().text());
      if (!*more) return rows;
      auto row_id = stmt.read_integer(0);
      auto ts = stmt.read_time(1);
      auto price = stmt.read_real(2);
      if (row_id && ts && price) rows.push_back({*row_id, *ts, *price});
    }
  }

  Result<std::uint64_t> count_of(std::int64_t item_id) {
    if (m_known != nullptr) {
      if (auto it = m_known->find(item_id); it != m_known->end()) return it->second;
    }
    m_count.reset();
    if (auto b = m_count.bind(1, item_id); !b) return fail(b.error().text());
    auto more = m_count.step();
    if (!more) return fail(more.error().text());
    if (!*more) return std::uint64_t{0};
    auto n = m_count.read_integer(0);
    if (!n) return fail(n.error().text());
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0));
  }

  db::Statement m_newest;
  db::Statement m_before;
  db::Statement m_oldest;
  db::Statement m_count;
  const QuoteCounts* m_known;
  const date::time_zone* m_zone;
};

// A portfolio file below this size is scanned in a few milliseconds by one thread; above it the items
// are shared out between threads, each reading its own items on its own connection.
constexpr std::uintmax_t kParallelScanMinBytes = std::uintmax_t{8} << 20;
constexpr unsigned kMaxScanThreads = 8;
// Items a thread of the whole-portfolio pass takes at the least: a few seeks each, so a thread (and
// its connection) pays off only for some hundreds of items, whatever the number of prices.
constexpr std::size_t kScanItemsPerThread = 250;

// The integer item ids that have quotes, ascending, by one index seek per id. Ids stored as anything
// but integers are skipped: the pass drops their rows anyway.
Result<std::vector<std::int64_t>> quoted_item_ids(db::Connection& conn) {
  auto stmt = portfolio::quoted_item_ids_statement(conn);
  if (!stmt) return fail("failed to prepare query: " + stmt.error().text());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail("failed to run query: " + more.error().text());
    if (!*more) return ids;
    if (auto id = stmt->read_integer(0)) ids.push_back(*id);
  }
}

// The metrics of every quoted item on one connection, each item read as the walk of the ids reaches
// it: the walk lands on the index leaf of the item's newest rows, which its seeks then find in the
// page cache, where a list of every id first would have the cache read each leaf again.
Result<std::vector<records::QuoteMetricsRow>> read_items_as_listed(db::Connection& conn, std::optional<std::int64_t> window,
                                                                   const QuoteCounts* known) {
  auto stmt = portfolio::quoted_item_ids_statement(conn);
  if (!stmt) return fail("failed to prepare query: " + stmt.error().text());
  auto seeks = ItemSeeks::prepare(conn, known);
  if (!seeks) return fail(seeks.error());
  std::vector<records::QuoteMetricsRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return fail("failed to run query: " + more.error().text());
    if (!*more) return rows;
    auto id = stmt->read_integer(0);
    if (!id) continue;
    auto row = seeks->read(*id, window);
    if (!row) return fail("failed to run query: " + row.error());
    if (*row) rows.push_back(std::move(**row));
  }
}

// Items handed out one at a time to the threads of a parallel pass; each item's row lands in its own
// slot, so the answer keeps the ascending order of the ids.
class SharedPass {
 public:
  // Neighbouring ids lie side by side in the quote index: a thread that takes a run of them reads
  // each index page once, where threads taking every other item would each read every page.
  static constexpr std::size_t kItemsPerTake = 64;

  SharedPass(const std::vector<std::int64_t>& ids, std::optional<std::int64_t> window, const QuoteCounts* known)
      : m_ids(ids), m_window(window), m_known(known), m_slots(ids.size()) {}

  // Takes items until none is left, on one connection inside one read transaction (one snapshot).
  void work(db::Connection& conn) {
    auto read = db::Transaction::begin(conn, db::Transaction::Kind::kDeferred);
    if (!read) return fail_with("failed to run query: " + read.error().text());
    run_items(conn);
    if (auto r = read->commit(); !r) fail_with("failed to run query: " + r.error().text());
  }

  // As work, on a connection whose read transaction the caller holds.
  void run_items(db::Connection& conn) {
    auto seeks = ItemSeeks::prepare(conn, m_known);
    if (!seeks) return fail_with(seeks.error());
    while (!m_failed.load(std::memory_order_relaxed)) {
      const std::size_t first = m_next.fetch_add(kItemsPerTake);
      if (first >= m_ids.size()) return;
      for (std::size_t i = first; i < std::min(first + kItemsPerTake, m_ids.size()); ++i) {
        auto row = seeks->read(m_ids[i], m_window);
        if (!row) return fail_with("failed to run query: " + row.error());
        m_slots[i] = std::move(*row);
      }
    }
  }

  void fail_with(std::string text) {
    std::lock_guard lock(m_error_mutex);
    if (!m_failed.exchange(true)) m_error = std::move(text);
  }

  Result<std::vector<records::QuoteMetricsRow>> result() {
    if (m_failed) return fail(m_error);
    std::vector<records::QuoteMetricsRow> rows;
    rows.reserve(m_slots.size());
    for (auto& slot : m_slots) {
      if (slot) rows.push_back(std::move(*slot));
    }
    return rows;
  }

 private:
  const std::vector<std::int64_t>& m_ids;
  std::optional<std::int64_t> m_window;
  const QuoteCounts* m_known;
  std::vector<std::optional<records::QuoteMetricsRow>> m_slots;
  std::atomic<std::size_t> m_next{0};
  std::atomic<bool> m_failed{false};
  std::mutex m_error_mutex;
  std::string m_error;
};

// The cores this process may run on (its affinity mask), which a taskset or a container narrows
// below the machine's count; the machine's count when the mask cannot be read.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::thread::hardware_concurrency();
}

// Threads for the whole-portfolio pass over the file at `path`: one below kParallelScanMinBytes, at
// most one per usable core.
unsigned metrics_scan_threads(const std::optional<std::filesystem::path>& path) {
  if (!path) return 1;
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  if (ec || size < kParallelScanMinBytes) return 1;
  return std::clamp(usable_cores(), 1u, kMaxScanThreads);
}

// The folder that keeps each portfolio's quote counts (quote_counts.h): this user's private
// temporary folder; none when it cannot be had.
std::optional<std::filesystem::path> counts_folder(Context& app) {
  auto folder = app.platform().temp_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

// Keeps the counts of a whole portfolio's metrics, read from the file as `state` found it.
void keep_counts(Context& app, const std::filesystem::path& path, const db::FileState& state,
                 const std::vector<records::QuoteMetricsRow>& rows) {
  QuoteCounts counts;
  counts.reserve(rows.size());
  for (const auto& row : rows) {
    if (auto id = portfolio::parse_numeric_row_id(row.item_id)) counts.emplace(*id, row.quote_count);
  }
  keep_quote_counts(app, path, state, counts);
}

// The cache's entry of a portfolio file and a timeframe text.
std::string metrics_cache_key(const std::filesystem::path& path, std::string_view timeframe) {
  return path.string() + "::" + std::string(timeframe);
}

}  // namespace

std::optional<QuoteCounts> kept_quote_counts(Context& app, const std::filesystem::path& path, const db::FileState& state) {
  auto folder = counts_folder(app);
  if (!folder) return std::nullopt;
  return load_quote_counts(*folder, path, state);
}

void keep_quote_counts(Context& app, const std::filesystem::path& path, const db::FileState& state,
                       const QuoteCounts& counts) {
  auto folder = counts_folder(app);
  if (!folder) return;
  if (!save_quote_counts(*folder, path, state, counts)) {
    log::get(kQuoteMetricsLog)->debug("quote counts of {} not kept under {}", path.string(), folder->string());
  }
}

std::optional<std::int64_t> timeframe_days(std::string_view timeframe) {
  using records::Timeframe;
  switch (records::enum_named<Timeframe>(timeframe).value_or(Timeframe::year)) {
    case Timeframe::week: return 7;
    case Timeframe::month: return 30;
    case Timeframe::months3: return 91;
    case Timeframe::months6: return 182;
    case Timeframe::year: return 365;
    case Timeframe::years2: return 730;
    case Timeframe::years5: return 1826;
    case Timeframe::max: return std::nullopt;
  }
  return 365;
}

std::uint64_t file_mtime_ms(const std::filesystem::path& path) { return db::file_stamp(path).mtime_ms; }

std::vector<records::QuoteMetricsRow> build_quote_metrics_from_ordered_rows(const std::vector<MetricsInputRow>& rows,
                                                                            std::optional<std::int64_t> window_days) {
  MetricsPass pass(window_days);
  for (const auto& row : rows) pass.add(row.item_id, row.timestamp, row.price);
  return pass.finish();
}

void record_quote_metrics_telemetry(QuoteMetricsCache& cache, std::string_view timeframe, bool cache_hit,
                                    std::uint64_t elapsed, std::size_t items) {
  std::lock_guard lock(cache.telemetry_mutex);
  auto& map = cache.telemetry;
  auto it = map.find(timeframe);
  if (it == map.end()) it = map.emplace(std::string(timeframe), MetricsTelemetryEntry{}).first;
  auto& e = it->second;
  ++e.requests;
  if (cache_hit) {
    ++e.hits;
    e.hit_ms_total += elapsed;
  } else {
    e.miss_ms_total += elapsed;
  }
  std::uint64_t since = e.requests > e.last_logged_requests ? e.requests - e.last_logged_requests : 0;
  if (since < kTelemetryEvery) return;
  double ratio = static_cast<double>(e.hits) / static_cast<double>(e.requests) * 100.0;
  double avg_hit = e.hits ? static_cast<double>(e.hit_ms_total) / static_cast<double>(e.hits) : 0.0;
  std::uint64_t misses = e.requests - e.hits;
  double avg_miss = misses ? static_cast<double>(e.miss_ms_total) / static_cast<double>(misses) : 0.0;
  log::get(kQuoteMetricsLog)
      ->info(
          "quote_metrics_telemetry: timeframe={} requests={} hit_ratio={:.1f}% avg_hit_ms={:.1f} avg_miss_ms={:.1f} "
          "last_items={}",
          timeframe, e.requests, ratio, avg_hit, avg_miss, items);
  e.last_logged_requests = e.requests;
}

void clear_quote_metrics_cache(QuoteMetricsCache& cache, std::string_view reason) {
  {
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
  }
  {
    std::lock_guard lock(cache.telemetry_mutex);
    cache.telemetry.clear();
  }
  log::get(kQuoteMetricsLog)->trace("quote_metrics_cache: cleared ({})", reason);
}

Result<std::vector<records::QuoteMetricsRow>> compute_quote_metrics(db::Connection& conn, const std::filesystem::path& path,
                                                                    std::optional<std::int64_t> window_days,
                                                                    unsigned threads, std::size_t items_per_thread,
                                                                    const QuoteCounts* known) {
  // The ids and this thread's items come from one snapshot.
  auto read = db::Transaction::begin(conn, db::Transaction::Kind::kDeferred);
  if (!read) return fail("failed to run query: " + read.error().text());
  if (threads <= 1) {
    auto rows = read_items_as_listed(conn, window_days, known);
    if (!rows) return fail(rows.error());
    if (auto r = read->commit(); !r) return fail("failed to run query: " + r.error().text());
    return rows;
  }
  auto ids = quoted_item_ids(conn);
  if (!ids) return fail(ids.error());
  const std::size_t most = std::max<std::size_t>(ids->size() / std::max<std::size_t>(items_per_thread, 1), 1);
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, most));
  SharedPass shared(*ids, window_days, known);
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      helpers.emplace_back([&shared, &path] {
        auto helper_conn = db::Connection::open(path, db::OpenMode::kReadWrite);
        if (!helper_conn) return shared.fail_with("failed to run query: " + helper_conn.error().text());
        helper_conn->set_busy_wait(db::BusyWait::kBriefWhileHeld);
        (void)helper_conn->set_busy_timeout(db::kBusyTimeoutMs);
        shared.work(*helper_conn);
      });
    }
    shared.run_items(conn);
  }
  if (auto r = read->commit(); !r) return fail("failed to run query: " + r.error().text());
  return shared.result();
}

bool MetricsPrefetch::pays(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT count(*) FROM items");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto n = stmt->read_integer(0);
  return n && *n >= static_cast<std::int64_t>(kScanItemsPerThread);
}

MetricsPrefetch::MetricsPrefetch(Context& app, std::filesystem::path path, db::FileState state)
    : m_path(std::move(path)), m_state(state), m_known(kept_quote_counts(app, m_path, m_state)) {
  // The opener walks the transactions on its own thread meanwhile: one core fewer for this pass.
  const unsigned threads = std::max(metrics_scan_threads(m_path), 2u) - 1;
  m_thread = std::thread([this, threads] {
    auto conn = db::Connection::open(m_path, db::OpenMode::kReadWrite);
    if (!conn) {
      m_rows = fail("failed to run query: " + conn.error().text());
      return;
    }
    conn->set_busy_wait(db::BusyWait::kBriefWhileHeld);
    (void)conn->set_busy_timeout(db::kBusyTimeoutMs);
    m_rows = compute_quote_metrics(*conn, m_path, timeframe_days(kTableFirstTimeframe), threads, kScanItemsPerThread,
                                   m_known ? &*m_known : nullptr);
  });
}

MetricsPrefetch::MetricsPrefetch(Context& app, std::filesystem::path path, db::FileState state, db::Connection& conn)
    : m_path(std::move(path)), m_state(state), m_known(kept_quote_counts(app, m_path, m_state)) {
  m_rows = compute_quote_metrics(conn, m_path, timeframe_days(kTableFirstTimeframe), 1, 1, m_known ? &*m_known : nullptr);
}

MetricsPrefetch::~MetricsPrefetch() {
  if (m_thread.joinable()) m_thread.join();
}

bool MetricsPrefetch::keep(Context& app) {
  if (m_thread.joinable()) m_thread.join();
  auto log = log::get(kQuoteMetricsLog);
  if (!m_rows || !*m_rows) {
    log->debug("quote_metrics_prefetch: dropped ({})", m_rows ? m_rows->error() : std::string("not run"));
    return false;
  }
  if (auto active = portfolio::portfolio_db_path(app); !active || *active != m_path) {
    log->debug("quote_metrics_prefetch: dropped (another portfolio is active)");
    return false;
  }
  if (!(db::file_state(m_path) == m_state)) {
    log->debug("quote_metrics_prefetch: dropped (the file changed meanwhile)");
    return false;
  }
  if (!m_known) keep_counts(app, m_path, m_state, **m_rows);
  auto& cache = app.quote_metrics_cache();
  const std::string key = metrics_cache_key(m_path, kTableFirstTimeframe);
  log->debug("quote_metrics_prefetch: timeframe={} items={} kept", kTableFirstTimeframe, (*m_rows)->size());
  std::lock_guard lock(cache.mutex);
  cache.entries.insert_or_assign(key, QuoteMetricsCache::Entry{m_state, std::move(**m_rows)});
  return true;
}

Result<std::vector<records::QuoteMetricsRow>> get_quote_metrics_grouped(Context& app, std::string_view timeframe) {
  auto& cache = app.quote_metrics_cache();
  const auto start = std::chrono::steady_clock::now();
  auto log = log::get(kQuoteMetricsLog);
  std::optional<std::string> key;
  MetricsCacheState state;
  std::optional<std::filesystem::path> db_path;
  if (auto path = portfolio::portfolio_db_path(app)) {
    db_path = *path;
    key = metrics_cache_key(*path, timeframe);
    state = db::file_state(*path);
    std::optional<std::vector<records::QuoteMetricsRow>> hit;
    {
      std::lock_guard lock(cache.mutex);
      auto& map = cache.entries;
      if (auto it = map.find(*key); it != map.end() && it->second.state == state) hit = it->second.rows;
    }
    if (hit) {
      auto ms = quote_metrics_elapsed_ms(start);
      record_quote_metrics_telemetry(cache, timeframe, true, ms, hit->size());
      log->trace("get_quote_metrics_grouped: cache hit timeframe={} items={} in {} ms", timeframe, hit->size(), ms);
      return std::move(*hit);
    }
  }

  auto window = timeframe_days(timeframe);
  std::optional<QuoteCounts> known;
  if (db_path) known = kept_quote_counts(app, *db_path, state);
  auto conn = portfolio::open_portfolio_db_for_read(app);
  if (!conn) return fail("get_quote_metrics_grouped: failed to open portfolio database: " + conn.error().text());
  auto computed = compute_quote_metrics(*conn, db_path.value_or(std::filesystem::path{}), window,
                                        metrics_scan_threads(db_path), kScanItemsPerThread, known ? &*known : nullptr);
  if (!computed) return fail("get_quote_metrics_grouped: " + computed.error());
  auto rows = std::move(*computed);
  // Counted under the state taken before the read: a commit since makes them stale, never wrong.
  if (db_path && !known) keep_counts(app, *db_path, state, rows);

  auto ms = quote_metrics_elapsed_ms(start);
  record_quote_metrics_telemetry(cache, timeframe, false, ms, rows.size());
  log->info("get_quote_metrics_grouped: timeframe={} items={} in {} ms", timeframe, rows.size(), ms);
  if (key) {
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(*key, QuoteMetricsCache::Entry{state, rows});
  }
  return rows;
}

Result<std::vector<records::QuoteMetricsRow>> get_quote_metrics_grouped_for_items(Context& app, std::string_view timeframe,
                                                                                  const std::vector<std::string>& item_ids) {
  const auto start = std::chrono::steady_clock::now();
  auto window = timeframe_days(timeframe);
  auto ids = normalize_item_id_list(item_ids).ids;
  if (ids.empty()) return std::vector<records::QuoteMetricsRow>{};

  constexpr std::string_view kPrefix = "get_quote_metrics_grouped_for_items: ";
  std::optional<QuoteCounts> known;
  if (auto path = portfolio::portfolio_db_path(app)) known = kept_quote_counts(app, *path, db::file_state(*path));
  std::vector<records::QuoteMetricsRow> rows;
  {
    auto conn = portfolio::open_portfolio_db_for_read(app);
    if (!conn) return fail(fmt::format("{}failed to open portfolio database: {}", kPrefix, conn.error()));
    auto read = db::Transaction::begin(*conn, db::Transaction::Kind::kDeferred);
    if (!read) return fail(fmt::format("{}failed to run query: {}", kPrefix, read.error()));
    auto seeks = ItemSeeks::prepare(*conn, known ? &*known : nullptr);
    if (!seeks) return fail(fmt::format("{}{}", kPrefix, seeks.error()));
    for (auto id : ids) {
      auto row = seeks->read(id, window);
      if (!row) return fail(fmt::format("{}failed to run query: {}", kPrefix, row.error()));
      if (*row) rows.push_back(std::move(**row));
    }
    if (auto r = read->commit(); !r) return fail(fmt::format("{}failed to run query: {}", kPrefix, r.error()));
  }

  auto log = log::get(kQuoteMetricsLog);
  if (ids.size() == 1) {
    auto name = portfolio::find_item_name_by_id(app, std::to_string(ids[0])).value_or("<unknown>");
    log->info("get_quote_metrics_grouped_for_items: timeframe={} item_count=1 item_name={} rows={} in {} ms", timeframe,
              name, rows.size(), quote_metrics_elapsed_ms(start));
  } else {
    log->info("get_quote_metrics_grouped_for_items: timeframe={} item_count={} rows={} in {} ms", timeframe, ids.size(),
              rows.size(), quote_metrics_elapsed_ms(start));
  }
  return rows;
}

NormalizedItemIds normalize_item_id_list(const std::vector<std::string>& item_ids) {
  std::set<std::string_view> texts;
  std::set<std::int64_t> ids;
  for (const auto& text : item_ids) {
    if (text.empty() || !texts.insert(text).second) continue;
    if (auto id = portfolio::parse_numeric_row_id(text)) ids.insert(*id);
  }
  return {std::vector<std::int64_t>(ids.begin(), ids.end()), texts.size()};
}

std::string numbered_placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ", ";
    out += "?" + std::to_string(i);
  }
  return out;
}

}  // namespace zentrova::quotes
