#pragma once
// The commands of the portfolio data: items, transactions, the FIFO cost, split formulas, recurring
// templates, and the quote-server and import-server lists.
#include "shell/dispatch.h"

namespace zentrova::shell {

// Registers list_items, save_item ("item"), delete_item ("id"), duplicate_item_with_transactions
// ("sourceItemId"), list_transactions ("itemId"), list_all_transactions_grouped, save_transaction
// ("tx"), delete_transaction ("id"), save_bulk_transactions ("txs"), delete_bulk_transactions ("ids"),
// get_qty_and_cost ("itemId"), apply_split_formula ("payload"), list_recurring ("itemId"),
// save_recurring ("template"), delete_recurring ("id"), generate_recurring_on_startup, list_servers,
// save_server ("server"), delete_server ("name"), list_import_servers, save_import_server ("server")
// and delete_import_server ("name"). All are synchronous.
void register_portfolio_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
