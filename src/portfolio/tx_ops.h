#pragma once
// The transaction commands: listing an item's or every item's transactions, saving and deleting them
// (with their cash mirrors, tx_write.h). Each opens its own connection to the active portfolio; a
// change clears the quote-metrics cache and schedules a flush. The holdings commands: holdings.h.
//
// Log target "app_lib::tx_ops".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "portfolio/tx_write.h"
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

// What this program knows of the Total rows of a portfolio file it writes (KnownTotals), kept in the
// Context (known_totals): right from the recorded time on while the file's state (db/file_state.h)
// is the one recorded right after this program's last write of them; any other write (another
// program's, or one of this program's that does not record) changes the state and makes nothing
// known. A connection's close changes the state too (its checkpoint): closed() records the state it
// left.
class FileKnownTotals final : public KnownTotals {
 public:
  FileKnownTotals(Context& app, std::filesystem::path path) : m_app(app), m_path(std::move(path)) {}
  [[nodiscard]] std::optional<std::int64_t> right_from(db::Connection& connection) override;
  void written(db::Connection& connection, std::optional<std::int64_t> from) override;
  // After the connection that wrote closed: records the state it left, when the write was recorded and
  // no other write has been recorded since.
  void closed();

 private:
  Context& m_app;
  std::filesystem::path m_path;
  std::optional<std::pair<db::FileState, std::int64_t>> m_recorded;
};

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
