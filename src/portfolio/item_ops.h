#pragma once
// Investment items: listing, saving, deleting and copying them with their quotes and transactions.
//
// The two system items (id 1, the cash item, and id 2, the total item) are the only items marked as
// system rows: the mark follows the id, whatever a caller sends. Of a system item only the name, the
// colour and the note can be changed; it can be neither deleted nor copied.
//
// Log target "app_lib::item_ops".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "portfolio/context.h"
#include "db/sqlite_db.h"
#include "records/portfolio_records.h"

namespace zentrova::portfolio {

inline constexpr std::string_view kCannotDeleteSystemItem = "Cannot delete a system item";
inline constexpr std::string_view kCannotCopySystemItem = "Cannot copy a system item";

// ---------------------------------------------------------------------------------------------------
// On the caller's connection.

// Every item: ordinary items first, then the system items, each group by name (byte order). Rows that
// cannot be mapped are left out. Errors: "list_items: failed to prepare statement: " or
// "list_items: failed to query items: " + message.
[[nodiscard]] db::Result<std::vector<records::InvestmentItem>> list_items_with_conn(db::Connection& connection);

// The beginning of the error text for a portfolio file another program holds locked.
inline constexpr std::string_view kPortfolioBusyPrefix = "The portfolio file is busy:";

// The error a listing of the active portfolio answers when the file cannot be read: "The portfolio
// file is busy: another program is using it. Try again when it has finished. (" + message + ")" for a
// file another connection holds locked, otherwise "The portfolio file could not be read: " + message.
std::string portfolio_read_error(const db::Error& error);

// The largest item id plus one, as decimal text. Error: "failed to allocate next item id: " + message.
[[nodiscard]] Result<std::string> next_numeric_item_id(db::Connection& connection);

struct SavedItem {
  records::InvestmentItem item;  // as stored, with its id in decimal form
  bool created = false;
};

// Inserts or updates an item in one transaction. An id that is not an id greater than 0 means a new
// item (next_numeric_item_id). `isSystem` is stored as the id says (true for 1 and 2 only); saving
// over a system item changes only its name, colour and note. Error: "failed to save item: " + message.
[[nodiscard]] Result<SavedItem> save_item_with_conn(db::Connection& connection, const records::InvestmentItem& item);

// Deletes an item with its transactions, quotes and templates in one transaction: items that convert
// through it stop converting, the cash mirrors of its transactions stay as cash movements without a
// link, and the derived cash and total histories are rebuilt. An id that names no item changes
// nothing. Errors: "Cannot delete a system item", "failed to clear currency conversion references: ",
// "failed to delete item: ", "failed to clear links of orphaned mirror transactions: " (+ message).
[[nodiscard]] Status delete_item_with_conn(db::Connection& connection, std::string_view id, bool one_quote_per_day);

// Copies an item under the next id and a free name ("<name> Copy", then "<name> Copy (n)") with its
// quotes and transactions (each with a new mirror), then rebuilds the derived histories; all in one
// transaction, so a failure leaves no partial copy. The source id is compared as text (plain decimal
// form). Errors: "failed to load source item for copy: " (+ "Query returned no rows" for a missing
// item), "Cannot copy a system item", the steps' prefixes + message.
[[nodiscard]] Result<records::InvestmentItem> duplicate_item_with_conn(db::Connection& connection,
                                                                       std::string_view source_item_id,
                                                                       bool one_quote_per_day);

// ---------------------------------------------------------------------------------------------------
// Commands (each opens its own connection to the active portfolio and seeds the system items).

// Every item (see list_items_with_conn); initialises an empty cash history first. A portfolio that
// cannot be opened or read answers portfolio_read_error, never an empty list. `caller` names the
// caller in the info line.
[[nodiscard]] Result<std::vector<records::InvestmentItem>> load_items(Context& app,
                                                                      std::optional<std::string_view> caller = std::nullopt);

// load_items for callers that go on without the items: an empty list (logged) on failure.
std::vector<records::InvestmentItem> list_items_with_context(Context& app,
                                                             std::optional<std::string_view> caller = std::nullopt);

// Saves an item, schedules a flush and refreshes the portfolio's server snapshot; answers the item as
// stored.
[[nodiscard]] Result<records::InvestmentItem> save_item(Context& app, const records::InvestmentItem& item);

// Deletes an item (see delete_item_with_conn), schedules a flush and refreshes the server snapshot.
[[nodiscard]] Status delete_item(Context& app, std::string_view id);

// Copies an item (see duplicate_item_with_conn) and schedules a flush.
[[nodiscard]] Result<records::InvestmentItem> duplicate_item_with_transactions(Context& app,
                                                                               std::string_view source_item_id);

// The item's name, or nothing (no such item, or the portfolio cannot be opened).
std::optional<std::string> find_item_name_by_id(Context& app, std::string_view id);

}  // namespace zentrova::portfolio
