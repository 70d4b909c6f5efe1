#pragma once
// What the portfolio operations need of the quote side: clearing the quote-metrics cache after an
// edit, and reading transaction rows with bounded error logging.
#include <functional>
#include <string_view>
#include <vector>

#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// Empties the process-wide quote-metrics cache; `reason` is the caller's operation name. Never fails.
// Does nothing until the quote subsystem installs its clearer.
void clear_quote_metrics_cache(std::string_view reason);

// Installs the function that clear_quote_metrics_cache calls (nullptr: back to doing nothing). The
// clearer may be called from any thread and must not throw.
void set_quote_metrics_cache_clearer(std::function<void(std::string_view reason)> clearer);

// Steps a prepared transaction query (columns as map_transaction_row reads them, parameters bound)
// to its end and maps every row. A row that cannot be stepped or mapped is left out; the first three
// such failures are logged at warn as "<label>: failed to map row: <error>", and when there were more,
// one further line "<label>: <n> additional row mapping errors suppressed". A failure to step ends the
// collection. Never fails.
std::vector<records::Transaction> collect_rows_with_logging(db::Statement& statement, std::string_view label);

}  // namespace zentrova::portfolio
