#pragma once
// Items as the tests write them: one builder with the defaults the suites share, and the three ways a
// test puts an item somewhere: saved through the core, written as a plain row behind the core's back,
// or sent as the JSON a command receives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/connection.h"
#include "portfolio/context.h"
#include "portfolio/item_ops.h"
#include "records/json_form.h"
#include "records/portfolio_records.h"

namespace zentrova::testing {

// An ordinary item: a stock with no id (a save gives it the next one), on no quote or import server,
// no colour, note or currency conversion. Each setter answers the builder; it converts to the record
// wherever one is expected.
class ItemFixture {
  using Item = records::InvestmentItem;

 public:
  ItemFixture(std::string symbol, std::string name) {
    m_item.symbol = std::move(symbol);
    m_item.name = std::move(name);
    m_item.category = "stock";
  }

  ItemFixture& id(std::string value) { return set(&Item::id, std::move(value)); }
  ItemFixture& symbol(std::string value) { return set(&Item::symbol, std::move(value)); }
  ItemFixture& name(std::string value) { return set(&Item::name, std::move(value)); }
  ItemFixture& category(std::string value) { return set(&Item::category, std::move(value)); }
  ItemFixture& color(std::optional<std::string> value) { return set(&Item::color, std::move(value)); }
  ItemFixture& note(std::optional<std::string> value) { return set(&Item::note, std::move(value)); }
  ItemFixture& server(std::optional<std::string> id) { return set(&Item::server_id, std::move(id)); }
  ItemFixture& import_server(std::optional<std::string> id) { return set(&Item::import_server_id, std::move(id)); }
  // Prices converted through the item `item_id`; none switches the conversion off.
  ItemFixture& converts_through(std::optional<std::string> item_id) {
    m_item.currency_conversion_enabled = item_id.has_value();
    m_item.currency_conversion_item_id = std::move(item_id);
    return *this;
  }

  // Implicit: the builder stands wherever an item record is expected.
  operator Item() const { return m_item; }
  // The item as a command's argument carries it.
  nlohmann::json json() const { return records::Codec<Item>::to_value(m_item); }

 private:
  template <class T>
  ItemFixture& set(T Item::*field, T value) {
    m_item.*field = std::move(value);
    return *this;
  }
  Item m_item;
};

// An item known by its symbol, named "Item <symbol>".
inline ItemFixture item_with_symbol(std::string symbol) {
  std::string name = "Item " + symbol;
  return {std::move(symbol), std::move(name)};
}

// An item known by its name, its symbol the name's first four characters.
inline ItemFixture item_named(std::string name) {
  std::string symbol = name.substr(0, 4);
  return {std::move(symbol), std::move(name)};
}

// Saves the item through the core, as the save command does; answers the id it was stored under, or ""
// after a failure (reported to the test).
inline std::string save_new_item(portfolio::Context& app, const records::InvestmentItem& item) {
  auto saved = portfolio::save_item(app, item);
  if (!saved) {
    ADD_FAILURE() << "saving item '" << item.name << "': " << saved.error();
    return {};
  }
  return saved->id;
}

// The same on a connection the test holds.
inline std::string save_new_item(db::Connection& c, const records::InvestmentItem& item) {
  auto saved = portfolio::save_item_with_conn(c, item);
  if (!saved) {
    ADD_FAILURE() << "saving item '" << item.name << "': " << saved.error();
    return {};
  }
  return saved->item.id;
}

// Writes the item as a row of the file's items table with plain SQL, as another program or an earlier
// build would have: no check, no event, nothing derived. Its id must be a number.
inline void insert_item_row(db::Connection& c, const records::InvestmentItem& item) {
  const auto done = db::run_statement(
      c.prepare("INSERT INTO items (id, symbol, name, category, color, note, server_id, import_server_id, "
                "import_symbol, currency_conversion_enabled, currency_conversion_item_id, is_system) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"),
      "", std::stoll(item.id), item.symbol, item.name, item.category, item.color, item.note, item.server_id,
      item.import_server_id, item.import_symbol, item.currency_conversion_enabled ? 1 : 0, item.currency_conversion_item_id,
      item.is_system ? 1 : 0);
  ASSERT_TRUE(done) << "inserting item " << item.id << " '" << item.name << "': " << done.error().text();
}

}  // namespace zentrova::testing
