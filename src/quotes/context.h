#pragma once
// The application as the quote operations see it: the portfolio context plus the quote runs in
// flight, the cache of quote metrics, and the page renderer for script-rendered quote pages.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "db/file_state.h"
#include "portfolio/context.h"
#include "quotes/sidecar_call.h"
#include "records/quote_records.h"
#include "records/sidecar_records.h"

namespace zentrova::quotes {

// The beginning of the error text of a page renderer that could not be started.
inline constexpr std::string_view kSidecarStartFailed = "failed to start jsRendered sidecar";

// One refresh run: its id and its cancel flag.
struct QuoteRunState {
  explicit QuoteRunState(std::uint64_t run_id) : id(run_id) {}
  const std::uint64_t id;
  std::atomic<bool> cancelled{false};
};

// The refresh runs of the application: ids handed out in order from 1, the runs not yet finished.
struct QuoteRuns {
  std::atomic<std::uint64_t> last_run_id{0};
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<QuoteRunState>> running;
};

// What a portfolio file looked like when cached metrics were computed.
using MetricsFileStamp = db::FileStamp;
using MetricsCacheState = db::FileState;

struct MetricsTelemetryEntry {
  std::uint64_t requests = 0;
  std::uint64_t hits = 0;
  std::uint64_t hit_ms_total = 0;
  std::uint64_t miss_ms_total = 0;
  std::uint64_t last_logged_requests = 0;
};

// The whole portfolio's metrics per portfolio path and timeframe, and the request telemetry. The two
// mutexes are never held together and never across a database query.
struct QuoteMetricsCache {
  struct Entry {
    MetricsCacheState state;
    std::vector<records::QuoteMetricsRow> rows;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
  std::mutex telemetry_mutex;
  std::map<std::string, MetricsTelemetryEntry, std::less<>> telemetry;
};

class Context : public portfolio::Context {
 public:
  using portfolio::Context::Context;

  QuoteRuns& quote_runs() { return m_runs; }
  QuoteMetricsCache& quote_metrics_cache() { return m_metrics; }

  // Empties the metrics cache and its telemetry (clear_quote_metrics_cache).
  void on_quote_data_changed(std::string_view reason) override;

  // Renders one script-rendered page (see runtime/sidecar_runner.h for the contract and the error
  // texts; a renderer that cannot be started begins its error with kSidecarStartFailed). Here: none,
  // "failed to start jsRendered sidecar: this application has no page renderer";
  // the program's application object renders through the JavaScript runtime's sidecar runner.
  virtual Result<records::JsSidecarResponse> render_page(const SidecarPage& page, const SidecarLimits& limits);

 private:
  QuoteRuns m_runs;
  QuoteMetricsCache m_metrics;
};

}  // namespace zentrova::quotes
