/*
 * Registers the portfolio commands, each a small handler that reads typed arguments from the call,
 * runs one portfolio operation and turns its outcome into JSON text. An argument that cannot be
 * read ends the handler with that argument's error before the operation is called. Operations that
 * return a plain value go straight to reply_json, those that return a Result go through
 * value_reply, and those that return a Status through null_reply. The handlers capture nothing and
 * work on the session context they are given.
 */
#include "shell/portfolio_commands.h"

#include "portfolio/item_ops.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/server_commands.h"
#include "portfolio/split_ops.h"
#include "portfolio/tx_ops.h"

namespace zentrova::shell {
namespace {

namespace pf = portfolio;
using records::ImportServer;
using records::InvestmentItem;
using records::QuoteServer;
using records::RecurringTransaction;
using records::SplitApplyPayload;
using records::Transaction;

// For operations that can fail and have something to answer: the error passes through unchanged
// and a success is written as JSON, so T must be a type that reply_json can write.
template <class T>
Result<std::string> value_reply(Result<T> r) {
  if (!r) return fail(r.error());
  return reply_json(*r);
}

// For operations that can fail but have nothing to answer: a success still gives a reply, the one
// from reply_null, so it stays distinct from an error.
Result<std::string> null_reply(Status r) {
  if (!r) return fail(r.error());
  return reply_null();
}

}  // namespace

// Command names and argument keys are plain text that callers must match exactly. Renaming one
// here still compiles, but it breaks each caller that sends the old text.
void register_portfolio_commands(Dispatcher& d) {
  // Items.
  d.add_sync("list_items", [](session::Context& app, const Call&) -> Result<std::string> {
    // The list has no error branch: what the operation returns is written directly.
    return reply_json(pf::list_items_with_context(app));
  });
  d.add_sync("save_item", [](session::Context& app, const Call& call) -> Result<std::string> {
    // The template argument decides how the JSON is read. Nothing is saved unless the whole item
    // could be read.
    auto item = call.arg<InvestmentItem>("item");
    if (!item) return fail(item.error());
    // The caller gets the value that save_item answers, whereas delete_item below answers null.
    return value_reply(pf::save_item(app, *item));
  });
  d.add_sync("delete_item", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("id");
    if (!id) return fail(id.error());
    return null_reply(pf::delete_item(app, *id));
  });
  d.add_sync("duplicate_item_with_transactions", [](session::Context& app, const Call& call) -> Result<std::string> {
    // The key is "sourceItemId" here, not the "id" that delete_item reads.
    auto id = call.arg<std::string>("sourceItemId");
    if (!id) return fail(id.error());
    return value_reply(pf::duplicate_item_with_transactions(app, *id));
  });

  // Transactions.
  d.add_sync("list_transactions", [](session::Context& app, const Call& call) -> Result<std::string> {
    // "itemId" names the item whose transactions are listed; the "id" of delete_transaction names
    // a single transaction.
    auto id = call.arg<std::string>("itemId");
    if (!id) return fail(id.error());
    return reply_json(pf::list_transactions(app, *id));
  });
  d.add_sync("list_all_transactions_grouped", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_json(pf::list_all_transactions_grouped(app));
  });
  d.add_sync("save_transaction", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto tx = call.arg<Transaction>("tx");
    if (!tx) return fail(tx.error());
    // Unlike save_item, this answers null, so the reply shows the caller nothing of the stored
    // transaction.
    return null_reply(pf::save_transaction(app, *tx));
  });
  d.add_sync("delete_transaction", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("id");
    if (!id) return fail(id.error());
    return null_reply(pf::delete_transaction(app, *id));
  });
  d.add_sync("save_bulk_transactions", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto txs = call.arg<std::vector<Transaction>>("txs");
    if (!txs) return fail(txs.error());
    // The batch goes over in one call, not one per transaction, so how a partly bad batch is
    // treated is decided in save_bulk_transactions.
    return null_reply(pf::save_bulk_transactions(app, *txs));
  });
  d.add_sync("delete_bulk_transactions", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto ids = call.arg<std::vector<std::string>>("ids");
    if (!ids) return fail(ids.error());
    return null_reply(pf::delete_bulk_transactions(app, *ids));
  });
  d.add_sync("get_qty_and_cost", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("itemId");
    if (!id) return fail(id.error());
    // Written directly like the lists: the operation gives this handler no error to pass on.
    return reply_json(pf::get_qty_and_cost(app, *id));
  });
  d.add_sync("apply_split_formula", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto payload = call.arg<SplitApplyPayload>("payload");
    if (!payload) return fail(payload.error());
    return value_reply(pf::apply_split_formula(app, *payload));
  });

  // Recurring templates.
  d.add_sync("list_recurring", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("itemId");
    if (!id) return fail(id.error());
    return reply_json(pf::list_recurring(app, *id));
  });
  d.add_sync("save_recurring", [](session::Context& app, const Call& call) -> Result<std::string> {
    // The key is "template" although the type is RecurringTransaction.
    auto t = call.arg<RecurringTransaction>("template");
    if (!t) return fail(t.error());
    return value_reply(pf::save_recurring(app, *t));
  });
  d.add_sync("delete_recurring", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto id = call.arg<std::string>("id");
    if (!id) return fail(id.error());
    return null_reply(pf::delete_recurring(app, *id));
  });
  d.add_sync("generate_recurring_on_startup", [](session::Context& app, const Call&) -> Result<std::string> {
    // Registering the command does not generate anything; that happens when the command is called,
    // and a failure then reaches the caller as its error.
    return value_reply(pf::generate_recurring_on_startup(app));
  });

  // Servers.
  d.add_sync("list_servers", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_json(pf::list_servers(app));
  });
  d.add_sync("save_server", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto s = call.arg<QuoteServer>("server");
    if (!s) return fail(s.error());
    return value_reply(pf::save_server(app, *s));
  });
  d.add_sync("delete_server", [](session::Context& app, const Call& call) -> Result<std::string> {
    // Servers of both kinds are deleted by "name", while items, transactions and recurring
    // templates are deleted by "id".
    auto name = call.arg<std::string>("name");
    if (!name) return fail(name.error());
    return null_reply(pf::delete_server(app, *name));
  });
  d.add_sync("list_import_servers", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_json(pf::list_import_servers(app));
  });
  d.add_sync("save_import_server", [](session::Context& app, const Call& call) -> Result<std::string> {
    // Both save commands for servers use the key "server", so the type read here is what keeps an
    // import server apart from a quote server.
    auto s = call.arg<ImportServer>("server");
    if (!s) return fail(s.error());
    return value_reply(pf::save_import_server(app, *s));
  });
  d.add_sync("delete_import_server", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto name = call.arg<std::string>("name");
    if (!name) return fail(name.error());
    return null_reply(pf::delete_import_server(app, *name));
  });
}

}  // namespace zentrova::shell
