#pragma once
// Reading transaction rows with bounded error logging.
#include <string_view>
#include <vector>

#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// Steps a prepared transaction query (columns as map_transaction_row reads them, parameters bound)
// to its end and maps every row, as db::collect_rows_with_logging (db/mapped_rows.h) does, logging
// on the target "app_lib::quote_ops"; a failing step is an error.
Result<std::vector<records::Transaction>> collect_rows_with_logging(db::Statement& statement, std::string_view label);

}  // namespace zentrova::portfolio
