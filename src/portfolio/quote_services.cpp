/*
 * Holds one process-wide hook that empties the quote-metrics cache, and drains a transaction query
 * into records. Installing and calling the hook share one mutex-guarded pointer. The row reader
 * keeps no state between calls.
 */
#include "portfolio/quote_services.h"

#include <memory>
#include <mutex>

#include "base/logging.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {
namespace {

constexpr int kLoggedRowErrors = 3;

std::mutex g_clearer_mutex;
std::shared_ptr<const std::function<void(std::string_view)>> g_clearer;

}  // namespace

void set_quote_metrics_cache_clearer(std::function<void(std::string_view reason)> clearer) {
  std::lock_guard lock(g_clearer_mutex);
  if (clearer) {
    g_clearer = std::make_shared<const std::function<void(std::string_view)>>(std::move(clearer));
  } else {
    g_clearer.reset();
  }
}

void clear_quote_metrics_cache(std::string_view reason) {
  std::shared_ptr<const std::function<void(std::string_view)>> clearer;
  {
    std::lock_guard lock(g_clearer_mutex);
    clearer = g_clearer;
  }
  // Called after the mutex is released, so a clearer that installs another one does not deadlock;
  // the local shared_ptr keeps the function alive if it is replaced meanwhile.
  if (clearer) (*clearer)(reason);
}

std::vector<records::Transaction> collect_rows_with_logging(db::Statement& statement, std::string_view label) {
  auto log = log::get("app_lib::quote_ops");
  std::vector<records::Transaction> out;
  int failures = 0;
  auto note_failure = [&](const std::string& error) {
    // Counting goes on past the limit: five failures give three lines here, and the total leaves 2
    // for the closing line.
    if (++failures <= kLoggedRowErrors) log->warn("{}: failed to map row: {}", label, error);
  };
  for (;;) {
    auto row = statement.step();
    if (!row) {
      note_failure(row.error());
      break;
    }
    if (!*row) break;
    auto tx = map_transaction_row(statement);
    if (!tx) {
      note_failure(tx.error());
      continue;
    }
    out.push_back(std::move(*tx));
  }
  if (failures > kLoggedRowErrors) {
    log->warn("{}: {} additional row mapping errors suppressed", label, failures - kLoggedRowErrors);
  }
  return out;
}

}  // namespace zentrova::portfolio
