#include "portfolio/tx_rows.h"

#include "base/logging.h"
#include "db/mapped_rows.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {

Result<std::vector<records::Transaction>> collect_rows_with_logging(db::Statement& statement, std::string_view label) {
  return db::text_result(
      db::collect_rows_with_logging(statement, label, *log::get("app_lib::quote_ops"), map_transaction_row, 1));
}

}  // namespace zentrova::portfolio
