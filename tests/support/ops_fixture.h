#pragma once
// A headless application with its own portfolio file and settings, and small builders and queries
// for the item, transaction and recurring operation tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/headless_platform.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "records/portfolio_records.h"
#include "settings/settings_store.h"
#include "portfolio/context.h"
#include "portfolio/tx_write.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/item_fixture.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::records {

// A word against the text a test expects it to hold; printed as that text.
template <class E>
bool operator==(const Word<E>& word, std::string_view text) {
  return word.text() == text;
}
template <class E>
void PrintTo(const Word<E>& word, std::ostream* out) {
  *out << word.text();
}

}  // namespace zentrova::records

namespace zentrova::testing {

// A transaction as a test writes it; `type` is kept as given, a word no kind has included.
inline records::Transaction make_tx(std::string item, std::string type, std::string date,
                                    std::optional<double> quantity = std::nullopt,
                                    std::optional<double> price = std::nullopt, std::optional<double> amount = std::nullopt,
                                    std::optional<double> taxes = std::nullopt, std::string id = "") {
  records::Transaction tx;
  tx.id = std::move(id);
  tx.item_id = std::move(item);
  tx.type = records::Word<records::TransactionType>(std::move(type));
  tx.date = std::move(date);
  tx.quantity = quantity;
  tx.price = price;
  tx.amount = amount;
  tx.taxes = taxes;
  return tx;
}

// One stored transaction row, read back raw.
struct TxRow {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::string type;
  std::int64_t date = 0;
  std::optional<double> quantity, price, amount, taxes;
  std::optional<std::string> notes;
  std::optional<std::int64_t> mirror;
};

struct QuoteRow {
  std::int64_t row_id = 0;
  std::int64_t timestamp = 0;
  double price = 0;
  bool operator==(const QuoteRow&) const = default;
};

// `LayerContext` is the context of the layer under test: portfolio::Context here, quotes::Context for
// the quote operation tests that build on this fixture.
template <class LayerContext>
class OpsTestOf : public ::testing::Test {
 protected:
  OpsTestOf() : app(tmp.path()) { set_settings(true, true); }
  ~OpsTestOf() override { zentrova::set_clock(nullptr); }

  void set_settings(bool mirror, bool one_quote_per_day) {
    auto s = settings::read_settings(app);
    s.auto_mirror_clearing_transaction = mirror;
    s.disable_intraday_quote_storage = one_quote_per_day;
    ASSERT_TRUE(settings::write_settings(app, s));
  }

  // Pins "now" for the operations (the clock is restored by the fixture).
  std::shared_ptr<ManualClock> pin_clock(const std::string& rfc3339) {
    auto c = std::make_shared<ManualClock>(std::chrono::system_clock::time_point{std::chrono::seconds{epoch(rfc3339)}});
    zentrova::set_clock(c);
    return c;
  }

  // A connection to the active portfolio with the system items seeded.
  db::Connection db() {
    auto c = portfolio::open_portfolio_db(app);
    if (!c) {
      ADD_FAILURE() << c.error();
      return {};
    }
    EXPECT_TRUE(portfolio::ensure_seed_system_items(*c));
    return std::move(*c);
  }

  // Stores a row as a file written before the save's checks may hold it (an oversell, a buy without
  // units), bypassing them; with `mirror`, its cash mirror too.
  void store_unchecked(const records::Transaction& tx, bool mirror = false) {
    auto c = db();
    auto t = db::Transaction::begin(c, db::Transaction::Kind::kImmediate);
    ASSERT_TRUE(t);
    ASSERT_TRUE(portfolio::persist_transaction_in_sqlite_tx(c, tx, mirror));
    ASSERT_TRUE(t->commit());
  }

  // Inserts an ordinary item as a plain row and answers its id text.
  std::string add_item(const std::string& name, const std::string& category = "stock") {
    auto c = db();
    const auto id = std::to_string(query_int(c, "SELECT COALESCE(MAX(id), 0) + 1 FROM items"));
    insert_item_row(c, item_named(name).id(id).category(category));
    return id;
  }

  std::vector<TxRow> tx_rows(const std::string& where = "1") {
    auto c = db();
    std::vector<TxRow> out;
    auto stmt = c.prepare(
        "SELECT id, item_id, type, date, quantity, price, amount, taxes, notes, mirror_tx_id FROM tx WHERE " + where +
        " ORDER BY id");
    if (!stmt) {
      ADD_FAILURE() << stmt.error();
      return out;
    }
    while (auto row = stmt->step()) {
      if (!*row) break;
      TxRow r;
      r.id = stmt->column_int64(0);
      r.item_id = stmt->column_int64(1);
      r.type = stmt->column_text(2);
      r.date = stmt->column_int64(3);
      r.quantity = *stmt->read_optional_real(4);
      r.price = *stmt->read_optional_real(5);
      r.amount = *stmt->read_optional_real(6);
      r.taxes = *stmt->read_optional_real(7);
      r.notes = *stmt->read_optional_text(8);
      r.mirror = *stmt->read_optional_integer(9);
      out.push_back(r);
    }
    return out;
  }

  std::vector<QuoteRow> quotes(std::int64_t item_id) {
    auto c = db();
    std::vector<QuoteRow> out;
    auto stmt = c.prepare(
        "SELECT row_id, timestamp, price FROM quote_history WHERE item_id = ?1 ORDER BY timestamp, row_id");
    if (!stmt || !stmt->bind(1, item_id)) {
      ADD_FAILURE() << "quote query";
      return out;
    }
    while (auto row = stmt->step()) {
      if (!*row) break;
      out.push_back({stmt->column_int64(0), stmt->column_int64(1), stmt->column_double(2)});
    }
    return out;
  }

  std::vector<double> prices(std::int64_t item_id) {
    std::vector<double> out;
    for (const auto& q : quotes(item_id)) out.push_back(q.price);
    return out;
  }

  void sql(const std::string& statement) {
    auto c = db();
    exec(c, statement);
  }

  TempDir tmp;
  HeadlessApp<DataFolderPortfolio<LayerContext>> app;
};

using OpsTest = OpsTestOf<portfolio::Context>;

}  // namespace zentrova::testing
