#pragma once
// The transaction commands: listing an item's or every item's transactions, saving and deleting them
// (with their cash mirrors, tx_write.h). Each opens its own connection to the active portfolio; a
// change clears the quote-metrics cache and schedules a flush. The holdings commands: holdings.h.
//
// Log target "app_lib::tx_ops".
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

// The item's transactions in date and id order; a row that cannot be mapped is left out (logged). A
// portfolio that cannot be opened or read answers portfolio_read_error (item_ops.h), never an empty
// list (an export or copy would pass that on as "no transactions"); an item id that is no number
// answers "list_transactions: invalid item_id '<id>'". Each failure is also logged at warn.
[[nodiscard]] Result<std::vector<records::Transaction>> list_transactions(Context& app, std::string_view item_id);

// Every transaction, grouped by item id text, each list in date and id order. A portfolio that cannot
// be opened or read answers portfolio_read_error (item_ops.h), never an empty map; a row that cannot
// be mapped is left out (logged).
[[nodiscard]] Result<std::map<std::string, std::vector<records::Transaction>>> list_all_transactions_grouped(Context& app);

// Saves one transaction with its mirror (setting autoMirrorClearingTransaction), then rebuilds the
// derived histories, clears the quote-metrics cache and schedules a flush. Refuses the total item
// ("Transactions are not allowed for Total") and an item id that is not an id ("invalid transaction
// item_id '<id>'") without opening the file.
[[nodiscard]] Status save_transaction(Context& app, const records::Transaction& tx);

// As save_transaction for a list, all or nothing. An empty list does nothing.
[[nodiscard]] Status save_bulk_transactions(Context& app, const std::vector<records::Transaction>& txs);

// As save_bulk_transactions; on a failure about one record, `failed_at` learns that record's index.
[[nodiscard]] Status save_bulk_transactions_naming_record(Context& app, const std::vector<records::Transaction>& txs,
                                                          std::size_t& failed_at);

// Deletes one transaction (with its mutual mirror); the after-effects run even when nothing matched.
[[nodiscard]] Status delete_transaction(Context& app, std::string_view id);

// As delete_transaction for a list, all or nothing. An empty list does nothing.
[[nodiscard]] Status delete_bulk_transactions(Context& app, const std::vector<std::string>& ids);

}  // namespace zentrova::portfolio
