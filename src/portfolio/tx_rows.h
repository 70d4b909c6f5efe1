#pragma once
// Reading transaction rows with bounded error logging.
#include <string_view>
#include <vector>

#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// Steps a prepared transaction query (columns as map_transaction_row reads them, parameters bound)
// to its end and maps every row. A row that cannot be stepped or mapped is left out; the first three
// such failures are logged at warn as "<label>: failed to map row: <error>", and when there were more,
// one further line "<label>: <n> additional row mapping errors suppressed". A failure to step ends the
// collection. Never fails.
std::vector<records::Transaction> collect_rows_with_logging(db::Statement& statement, std::string_view label);

}  // namespace zentrova::portfolio
