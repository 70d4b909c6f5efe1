#pragma once
// Writing transactions on the caller's connection: one record with its cash mirror, one deletion
// following its mirror link, an item's transactions copied to another item, and lists saved or
// deleted in one SQLite transaction with their checks and the rebuild of the derived histories. The
// mirror rule and which links are followed: tx_links.h.
//
// Log target "app_lib::tx_ops".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

inline constexpr std::string_view kTotalRefusal = "Transactions are not allowed for Total";

// What the writer of a file knows of the Total's stored rows. A save changes them by the difference
// it makes (capture_total_base) only while they are known right: this program wrote them and nothing
// else wrote the file since (another program's quote would leave them stale, and the difference would
// carry that over). Otherwise the Total is summed whole from the change's time on.
class KnownTotals {
 public:
  virtual ~KnownTotals() = default;
  // Asked inside the write transaction (no other writer can commit then), before the change: the
  // time (epoch seconds) from which the stored Total rows are right; nothing when that is not known.
  [[nodiscard]] virtual std::optional<std::int64_t> right_from(db::Connection& connection) = 0;
  // After the commit: the write left the rows right from `from` on; nothing: not known (then forget).
  virtual void written(db::Connection& connection, std::optional<std::int64_t> from) = 0;
};

// Saves one transaction (with its cash mirror when `mirror` is on) inside the caller's open
// transaction or savepoint. The item id must be a valid id other than the total item's. Ids: a text
// that is not an id greater than 0 means a new id (the largest plus one); plain digits are used as
// given; a signed id only when that row exists. A new mirror's id is above both the largest id and the
// source's id. A record saved under the id of another source's mirror, other than a credit or debit
// of the cash item (an edit of that mirror), first moves the mirror to a new id ("failed to move
// mirror transaction: " + message), so that source keeps its cash movement. Errors: the refusal
// texts, "invalid transaction date '...'", or a step's prefix and the database's message; the caller
// rolls back.
[[nodiscard]] Status persist_transaction_in_sqlite_tx(db::Connection& connection, const records::Transaction& tx,
                                                      bool mirror);

// Deletes one transaction and follows its mutual link: a source's mirror is deleted with it, a
// mirror's source is detached (its `mirror_tx_id` cleared). An id that is not an id, or names no row,
// does nothing. Errors: "failed to delete mirror transaction: ", "failed to unlink source transaction
// from mirror: ", "failed to delete transaction: ", each + message.
[[nodiscard]] Status delete_transaction_in_sqlite_tx(db::Connection& connection, std::string_view id);

// Copies every transaction of the source item to the target item (new ids, in the source's date
// order, the stored dates as they are), each buy, sell or dividend with a new mirror of its own. All
// or nothing (a savepoint). Errors: "failed to prepare source transaction copy query: ", "failed to
// query source transactions for copy: ", "failed to collect source transactions for copy: ", "failed
// to start transaction copy SQLite transaction: ", "failed to commit copied transactions: " (each +
// message), or persist_transaction_in_sqlite_tx's.
[[nodiscard]] Status clone_item_transactions_with_conn(db::Connection& connection, std::string_view source_item_id,
                                                       std::string_view target_item_id);

// Saves transactions in one SQLite transaction with their mirrors, then (inside it) rebuilds the
// derived cash and total histories. Nothing is stored unless all are. New rows (mirrors, records
// without an id) are numbered above every id the list's records carry as given, so none of them is
// saved over by a later record of the list. Refused before the commit: a
// record with negative units or a buy or sell without units (check_transaction_units), and a write
// that leaves some sell of a touched item beyond the units held at its date (tx_checks.h), checked
// on the rows as they stand inside the same SQLite transaction. Errors: the refusals, the
// begin/commit texts ("failed to open SQLite transaction: " / "failed to commit SQLite transaction
// save: ", or their bulk forms when `bulk`), or persist_transaction_in_sqlite_tx's. `failed_at`,
// when given, learns the index of the record a refusal or a record's error is about. `known`, when
// given, tells whether the Total's stored rows may be changed by the difference (KnownTotals) and
// learns what the committed write left right; a commit by another connection between this one's and
// the check after it is taken for a foreign write (nothing is known then).
[[nodiscard]] Status save_transactions_with_conn(db::Connection& connection, std::span<const records::Transaction> txs,
                                                 bool mirror, bool one_quote_per_day, bool bulk,
                                                 std::size_t* failed_at = nullptr, KnownTotals* known = nullptr);

// Deletes transactions in one SQLite transaction, then rebuilds the derived histories inside it.
// Refused when the deletion leaves some later sell beyond the units held at its date. `known`: as
// save_transactions_with_conn's.
[[nodiscard]] Status delete_transactions_with_conn(db::Connection& connection, std::span<const std::string> ids,
                                                   bool one_quote_per_day, bool bulk, KnownTotals* known = nullptr);

}  // namespace zentrova::portfolio
