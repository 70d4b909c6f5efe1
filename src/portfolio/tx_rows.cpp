#include "portfolio/tx_rows.h"

#include "base/logging.h"
#include "portfolio/tx_ops.h"

namespace zentrova::portfolio {
namespace {

constexpr int kLoggedRowErrors = 3;
}  // namespace

std::vector<records::Transaction> collect_rows_with_logging(db::Statement& statement, std::string_view label) {
  auto log = log::get("app_lib::quote_ops");
  std::vector<records::Transaction> out;
  int failures = 0;
  auto note_failure = [&](const std::string& error) {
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
