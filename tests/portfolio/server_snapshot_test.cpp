/*
 * Checks how the quote and import server lists are stored in and read back from a portfolio
 * database. The two lists are two rows of one table, told apart by `type` and holding JSON text.
 * The tests write through the snapshot functions, then look at or damage the rows with plain SQL.
 * They pin down that a bad row empties its own list alone and that a write changes both rows or
 * neither.
 */
#include <gtest/gtest.h>

#include "db/store.h"
#include "portfolio/server_snapshot.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::portfolio {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_string;
using zentrova::testing::TempDir;

records::QuoteServer full_quote_server() {
  records::QuoteServer s;
  s.name = "Exchange";
  s.url = "https://example.test/q/{symbol}";
  s.info = "info";
  s.selector_mode = records::QuoteSelectorMode::json_path;
  s.number_format = "en";
  s.regex = "(?<price>[0-9.]+)";
  // Two of the paths are absent among set ones, so the round trip also proves that a missing path
  // comes back missing and in its own position.
  s.json_path = records::QuoteJsonPath{"$.price", "$.open", std::nullopt, "$.high", std::nullopt};
  s.js_rendered = true;
  records::HistoricalQuoteConfig h;
  h.enabled = true;
  h.url = "https://example.test/h";
  h.format = "csv";
  h.interval = "1d";
  h.time_field = "t";
  h.price_field = "p";
  s.historical = h;
  s.updated_at = "2024-01-02T03:04:05.678Z";
  return s;
}

// Leaves the update time unset, the counterpart to the quote server above, which has one.
records::ImportServer import_server() {
  records::ImportServer s;
  s.name = "History";
  s.number_format = "en";
  s.url = "https://example.test/csv";
  s.format = "csv";
  s.interval = "1d";
  s.time_field = "date";
  s.price_field = "close";
  return s;
}

TEST(ServerSnapshot, RoundTripAndEmptyLists) {
  TempDir dir;
  db::Connection c = testing::open_db(dir / "p.ztvdb");
  // Reading before the first write gives two empty lists.
  auto empty = read_server_config_snapshot(c);
  EXPECT_TRUE(empty.quote_servers.empty());
  EXPECT_TRUE(empty.import_servers.empty());

  ASSERT_TRUE(write_server_config_snapshot(c, {}, {}));
  // An empty list is stored as a row with `[]`, not as a missing row. The inner query sorts by
  // type to give the joined text a fixed order.
  EXPECT_EQ(
      query_string(c, "SELECT group_concat(type || '=' || data, ' ') FROM (SELECT * FROM server_config ORDER BY type)"),
      "importServers=[] quoteServers=[]");

  ASSERT_TRUE(write_server_config_snapshot(c, {full_quote_server()}, {import_server()}));
  // Still two rows after the second write: a write replaces the row of its type.
  EXPECT_EQ(query_int(c, "SELECT count(*) FROM server_config"), 2);
  auto back = read_server_config_snapshot(c);
  ASSERT_EQ(back.quote_servers.size(), 1u);
  EXPECT_EQ(back.quote_servers[0], full_quote_server());
  ASSERT_EQ(back.import_servers.size(), 1u);
  EXPECT_EQ(back.import_servers[0], import_server());
  // `instr` answers 0 when nothing is found. No value in `import_server` contains a space, so one
  // could only come from the JSON layout.
  EXPECT_EQ(query_int(c, "SELECT instr(data, ' ') FROM server_config WHERE type = 'importServers'"), 0);  // compact
}

TEST(ServerSnapshot, UnreadableRowGivesAnEmptyListOfItsKindOnly) {
  TempDir dir;
  db::Connection c = testing::open_db(dir / "p.ztvdb");
  ASSERT_TRUE(write_server_config_snapshot(c, {full_quote_server()}, {import_server()}));
  // Cuts the JSON off before its closing brackets, so it cannot be parsed at all.
  exec(c, "UPDATE server_config SET data = '[{\"name\": \"x\"' WHERE type = 'quoteServers'");
  auto s = read_server_config_snapshot(c);
  EXPECT_TRUE(s.quote_servers.empty());
  EXPECT_EQ(s.import_servers.size(), 1u);
  // This text parses, but an entry lacking a required field also empties the list.
  exec(
      c,
      "UPDATE server_config SET data = '[{\"name\": \"x\", \"url\": \"u\", \"jsRendered\": false}]' WHERE type = 'quoteServers'");
  EXPECT_TRUE(read_server_config_snapshot(c).quote_servers.empty());  // numberFormat missing
}

// Both rows are written or neither.
TEST(ServerSnapshot, FailedSecondRowKeepsTheFirstAsItWas) {
  TempDir dir;
  db::Connection c = testing::open_db(dir / "p.ztvdb");
  ASSERT_TRUE(write_server_config_snapshot(c, {}, {}));
  // Lets the quote row through and aborts on a non-empty import row, so the write fails after its
  // first half has been done.
  exec(c,
       "CREATE TRIGGER refuse_import BEFORE INSERT ON server_config WHEN NEW.type = 'importServers' AND NEW.data <> '[]' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = write_server_config_snapshot(c, {full_quote_server()}, {import_server()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to write import servers snapshot: refused");
  // The quote row is back at `[]`, so the new quote server was rolled back with the failed import
  // row.
  EXPECT_EQ(query_string(c, "SELECT data FROM server_config WHERE type = 'quoteServers'"), "[]");
  // A transaction left open here would stay on the connection and take in whatever is written
  // next.
  EXPECT_FALSE(c.in_transaction());
}

}  // namespace
}  // namespace zentrova::portfolio
