#pragma once
// The tx table's row references, new ids and mirror links, for the writers of transactions
// (tx_write.h). Every function works on the caller's connection inside its open transaction.
//
// Cash mirror: while mirroring is on, every buy, sell or dividend saved gets a credit or debit of the
// money it moved on the cash item (id 1); source and mirror name each other in `mirror_tx_id`. A link
// is followed (to replace or delete the other row) only when it is mutual: the linked row names this
// row back, and on the way from a source to its mirror the linked row is a credit or debit of the
// cash item. Any other link is left alone, so a stale or hand-made link never touches an unrelated
// row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/sqlite_db.h"

namespace zentrova::portfolio {

// A row id as the tx table keeps it: an integer in every current file, text in an older layout.
struct RowRef {
  std::optional<std::int64_t> number;
  std::string text;

  static RowRef of(std::int64_t n) { return {n, std::to_string(n)}; }
};

// Binds the id as the table keeps it (its number, else its text).
db::Status bind_ref(db::Statement& stmt, int index, const RowRef& ref);

// Runs `sql` with the id bound to ?1. Error: `prefix` + the database's message.
Status run_with_ref(db::Connection& connection, std::string_view sql, std::string_view prefix, const RowRef& ref);

// The columns of a row that a link is judged by.
struct LinkedRow {
  std::int64_t item_id = 0;
  std::string type;
  std::optional<std::string> mirror;  // the row's own link, as text
};

// The row a link names, or nothing (no such row, or it cannot be read).
std::optional<LinkedRow> read_linked_row(db::Connection& connection, const RowRef& ref);

// True when the row `linked` names `self` back (and, when asked, is a credit or debit of the cash
// item: the only kind of row a source's link may lead to).
bool link_is_mutual(db::Connection& connection, const RowRef& self, const RowRef& linked, bool must_be_cash_movement);

// The id of a new row: above the largest stored id and above `reserved`, the largest id that a record
// of the running save carries, so that no new row takes an id a later record of the same list is
// saved under. In an older layout with text ids: `word`, a hyphen and the nanoseconds since 1970.
// Errors: "failed to allocate next transaction id: " + the database's message, or "… the id range is
// exhausted".
Result<RowRef> new_row_ref(db::Connection& connection, bool integer_ids, std::int64_t reserved, std::string_view word);

// A given id that is used as it stands whether or not its row exists: plain digits naming an id above 0.
std::optional<std::int64_t> plain_given_id(std::string_view given);

// The mirror id the stored row `self` links to, when it holds one that is an id (any error: none).
std::optional<std::int64_t> existing_mirror_link(db::Connection& connection, const RowRef& self);

// The id a saved record takes, and whether it was newly numbered.
struct ResolvedId {
  RowRef ref;
  bool newly_numbered = false;
};

// The id of a record saved with the id text `given`: with integer ids, plain digits as given, a
// signed id when that row exists, else a new id; in an older layout a given text as it is. Errors:
// "failed to check transaction existence: " + message, or new_row_ref's.
Result<ResolvedId> resolve_tx_id(db::Connection& connection, std::string_view given, bool integer_ids,
                                 std::int64_t reserved);

// The source of the stored row `self` when that row is a mirror: a credit or debit of the cash item
// whose link names a row that names it back. Nothing for any other row.
std::optional<RowRef> mirror_source_of(db::Connection& connection, const RowRef& self);

// Before a record is saved under the id of a stored mirror (a caller numbering new transactions
// itself can meet one), that mirror moves to a new id and its source follows the link, so the source
// keeps its cash movement. Only a mirror whose link is mutual is moved. Error: "failed to move mirror
// transaction: " + message; the caller rolls back.
Status move_mirror_off(db::Connection& connection, const RowRef& self, std::int64_t reserved);

// The wall clock's nanoseconds since 1970 as decimal text: the suffix of a generated text id.
std::string nanos_since_epoch_text();

}  // namespace zentrova::portfolio
