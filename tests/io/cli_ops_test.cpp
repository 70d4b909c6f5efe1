#include <gtest/gtest.h>

#include <tuple>

#include <array>

#include <functional>

#include <unistd.h>

#include <date/date.h>

#include "io/cli_ops.h"
#include "io/cli_options.h"
#include "platform/headless_platform.h"
#include "portfolio/context.h"
#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/item_ops.h"
#include "session/lifecycle.h"
#include "session/startup_plan.h"
#include "portfolio/server_commands.h"
#include "portfolio/derived_history.h"
#include "portfolio/recurring_ops.h"
#include "portfolio/tx_ops.h"
#include "portfolio/holdings.h"
#include "quotes/quote_history.h"
#include "settings/settings_store.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/ops_fixture.h"
#include "support/loopback_server.h"
#include "support/portfolio_db.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portfolio::open_portfolio_db_at(portfolio_path));
    auto s = settings::read_settings(app);
    s.last_portfolio_path = portfolio_path.string();
    ASSERT_TRUE(settings::write_settings(app, s));
    ASSERT_TRUE(portfolio::open_portfolio_db(app));
  }
  void TearDown() override {}

  std::string add_item(const std::string& symbol, std::optional<std::string> server = std::nullopt) {
    return testing::save_new_item(app, testing::item_with_symbol(symbol).name(symbol + " Inc").server(std::move(server)));
  }

  // Creates a portfolio file and makes it the active one.
  void activate(const std::filesystem::path& file) {
    ASSERT_TRUE(portfolio::open_portfolio_db_at(file));
    auto s = settings::read_settings(app);
    s.last_portfolio_path = file.string();
    ASSERT_TRUE(settings::write_settings(app, s));
  }

  std::string write_csv(const std::string& name, const std::string& text) {
    auto p = dir / name;
    testing::write_text(p, text);
    return p.string();
  }

  testing::TempDir dir;
  zentrova::testing::HeadlessApp<session::Context> app{dir.path()};
  std::filesystem::path portfolio_path = dir / "Depot.ztvdb";
};

TEST_F(CliRun, QuoteImportChecksEveryRowBeforeStoring) {
  auto abc = add_item("ABC");
  struct Case {
    const char* csv;
    const char* error;
    std::size_t stored;
  };
  const Case cases[] = {
      {"Symbol;Date;Close\nabc;2024-03-01;12,5\n", nullptr, 1},
      {"ticker,fetched_at,price\n ABC ,2024-03-05T10:00:00+01:00,3\n", nullptr, 1},
      {"symbol,time,price\nABC,10:00:00,1\n",
       "quotes import CSV missing required headers (symbol, date/time or fetched_at, price/close)", 0},
      {"symbol,date,price,close\nABC,2024-03-02,n/a,10\nABC,2024-03-03,x,y\n", "quotes import line 3: invalid price", 0},
      {"symbol,date,price\nABC,2024-03-04,1\nXYZ,2024-03-05,2\n", "quotes import line 3: unknown symbol 'XYZ'", 0},
      {"\n\n", nullptr, 0},
      {"symbol,date,price\n", nullptr, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto before = quotes::list_all_quotes(app, abc).value().size();
    auto path = write_csv("q" + std::to_string(n++) + ".csv", c.csv);
    auto r = run_cli_quote_import_action(app, path);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else if (std::string(c.csv) == "\n\n") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "quotes import CSV '" + path + "' is empty");
    } else {
      EXPECT_TRUE(r) << r.error();
    }
    EXPECT_EQ(quotes::list_all_quotes(app, abc).value().size() - before, c.stored);
  }
  auto rows = quotes::list_all_quotes(app, abc).value();
  std::vector<std::string> stamps;
  for (const auto& q : rows) stamps.push_back(q.timestamp);
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), "2024-03-01T20:00:00.000Z"), stamps.end());
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), "2024-03-05T09:00:00.000Z"), stamps.end());
}

TEST_F(CliRun, DateOnlyQuoteStaysOnItsLocalDayEastOfUtc) {
  testing::ScopedTz tz("Asia/Kolkata");
  auto abc = add_item("ABC");
  auto path = write_csv("q.csv", "symbol,date,price\nABC,2024-03-01,10\n");
  ASSERT_TRUE(run_cli_quote_import_action(app, path));
  auto rows = quotes::list_all_quotes(app, abc).value();
  ASSERT_EQ(rows.size(), 1u);
  // 20:00 in Kolkata is 14:30 UTC, the same calendar day.
  EXPECT_EQ(rows[0].timestamp, "2024-03-01T14:30:00.000Z");
}

// The import stores each item's rows together; the rows of one item must still be applied in file
// order. In Berlin 25 Oct 2026 lasts 25 hours (22:00Z on the 24th to 23:00Z on the 25th) and 02:30
// happens twice. The day's last row in the file wins (not its latest time) and keeps the id of the
// quote the day already had; with every row added, two rows at one instant list the later line first.
TEST_F(CliRun, RowsOfOneItemAreAppliedInFileOrderAcrossTheClockChange) {
  testing::ScopedTz tz("Europe/Berlin");
  auto abc = add_item("ABC");
  auto xyz = add_item("XYZ");
  records::QuoteHistoryRowIn existing;
  existing.item_id = abc;
  existing.timestamp = "2026-10-25T10:00:00+01:00";
  existing.price = 9;
  ASSERT_TRUE(quotes::save_quote(app, existing));
  const auto existing_id = quotes::list_all_quotes(app, abc).value().at(0).id;

  auto imported = run_cli_quote_import_action(app, write_csv("day.csv",
                                                             "symbol,fetched_at,price\n"
                                                             "ABC,2026-10-25T23:30:00+01:00,3\n"
                                                             "XYZ,2026-10-25T12:00:00+01:00,50\n"
                                                             "ABC,2026-10-25T00:30:00+02:00,1\n"
                                                             "XYZ,2026-10-26T00:30:00+01:00,60\n"
                                                             "ABC,2026-10-25T02:30:00+01:00,2\n"
                                                             "ABC,2026-10-26T00:30:00+01:00,4\n"));
  ASSERT_TRUE(imported) << imported.error();
  auto rows = [&](const std::string& id) {
    std::vector<std::pair<std::string, double>> out;
    for (auto listed = quotes::list_all_quotes(app, id).value(); const auto& q : listed)
      out.emplace_back(q.timestamp, q.price);
    return out;
  };
  using Rows = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(rows(abc), (Rows{{"2026-10-25T23:30:00.000Z", 4}, {"2026-10-25T01:30:00.000Z", 2}}));
  EXPECT_EQ(quotes::list_all_quotes(app, abc).value().at(1).id, existing_id);
  EXPECT_EQ(rows(xyz), (Rows{{"2026-10-25T23:30:00.000Z", 60}, {"2026-10-25T11:00:00.000Z", 50}}));

  auto s = settings::read_settings(app);
  s.disable_intraday_quote_storage = false;
  ASSERT_TRUE(settings::write_settings(app, s));
  ASSERT_TRUE(run_cli_quote_import_action(app, write_csv("twice.csv",
                                                         "symbol,fetched_at,price\n"
                                                         "ABC,2026-10-25T02:30:00+02:00,7\n"
                                                         "XYZ,2026-10-25T02:30:00+02:00,70\n"
                                                         "ABC,2026-10-25T00:30:00Z,8\n")));
  auto all = rows(abc);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2], (std::pair<std::string, double>{"2026-10-25T00:30:00.000Z", 8}));
  EXPECT_EQ(all[3], (std::pair<std::string, double>{"2026-10-25T00:30:00.000Z", 7}));
}

// The import stores its rows in the quote index's order and applies the one-quote-per-day rule while
// sorting; what it leaves must be exactly what storing every row in file order leaves: the same
// rows and values, and the id of a quote the day already had. Rows on both clock changes of Berlin
// (29 Mar 2026 lasts 23 hours, 25 Oct 2026 25), one local day reached twice with the earlier time
// last, neighbouring midnights, two items interleaved; then a bad row, which stores nothing.
TEST_F(CliRun, ImportLeavesWhatStoringEveryRowInTurnLeaves) {
  testing::ScopedTz tz("Europe/Berlin");
  const std::string abc = add_item("ABC");
  const std::string xyz = add_item("XYZ");
  const std::vector<std::pair<std::string, std::string>> existing{
      {abc, "2026-10-25T10:00:00+01:00"}, {abc, "2026-10-25T11:00:00+01:00"}, {xyz, "2026-03-28T23:59:59+01:00"}};
  const std::vector<std::array<std::string, 3>> rows{
      {"ABC", "2026-10-25T23:30:00+01:00", "3"},   {"XYZ", "2026-03-29T00:00:00+01:00", "50"},
      {"ABC", "2026-10-25T00:30:00+02:00", "1"},   {"XYZ", "2026-03-29T03:00:00+02:00", "51"},
      {"ABC", "2026-10-25T02:30:00+01:00", "2"},   {"ABC", "2026-10-26T00:00:00+01:00", "4"},
      {"XYZ", "2026-03-29T23:59:59+02:00", "52"},  {"XYZ", "2026-03-28T12:00:00+01:00", "49"},
      {"ABC", "2026-10-24T23:59:59+02:00", "0.5"}, {"ABC", "2026-10-25T02:30:00+02:00", "2.5"},
  };
  std::string csv = "symbol,fetched_at,price,open,volume\n";
  for (const auto& [symbol, time, price] : rows) csv += symbol + "," + time + "," + price + ",1.5,\n";
  const std::string id_of[] = {abc, xyz};
  using Stored = std::vector<std::tuple<std::string, double, std::optional<double>, std::optional<double>>>;
  // The quotes as a value: a range-for over `list_all_quotes(...).value()` would outlive the result.
  auto quotes_of = [&](const std::string& id) { return quotes::list_all_quotes(app, id).value(); };
  auto stored = [&](const std::string& id) {
    Stored out;
    for (const auto& q : quotes_of(id)) out.emplace_back(q.timestamp, q.price, q.open, q.volume);
    return out;
  };
  for (bool one_per_day : {true, false}) {
    SCOPED_TRACE(one_per_day ? "one quote per day" : "every quote");
    auto s = settings::read_settings(app);
    s.disable_intraday_quote_storage = one_per_day;
    ASSERT_TRUE(settings::write_settings(app, s));
    // The times of the quotes that kept the id of a quote stored before.
    auto reset_and_list_kept = [&](const std::function<void()>& store) {
      for (const auto& id : id_of) {
        for (const auto& q : quotes_of(id)) EXPECT_TRUE(quotes::delete_quote(app, q.id));
      }
      for (const auto& [item, time] : existing) {
        records::QuoteHistoryRowIn row;
        row.item_id = item;
        row.timestamp = time;
        row.price = 9;
        EXPECT_TRUE(quotes::save_quote(app, row));
      }
      std::vector<std::string> ids, kept;
      for (const auto& id : id_of) {
        for (const auto& q : quotes_of(id)) ids.push_back(q.id);
      }
      store();
      for (const auto& id : id_of) {
        for (const auto& q : quotes_of(id)) {
          if (std::find(ids.begin(), ids.end(), q.id) != ids.end()) kept.push_back(q.timestamp);
        }
      }
      return kept;
    };
    const auto kept_one_by_one = reset_and_list_kept([&] {
      for (const auto& [symbol, time, price] : rows) {
        records::QuoteHistoryRowIn row;
        row.item_id = symbol == "ABC" ? abc : xyz;
        row.timestamp = time;
        row.price = std::stod(price);
        row.open = 1.5;
        EXPECT_TRUE(quotes::save_quote(app, row));
      }
    });
    const Stored one_by_one[] = {stored(abc), stored(xyz)};
    const auto kept_imported = reset_and_list_kept([&] {
      auto imported = run_cli_quote_import_action(app, write_csv("tricky.csv", csv));
      EXPECT_TRUE(imported) << imported.error();
    });
    EXPECT_EQ(stored(abc), one_by_one[0]);
    EXPECT_EQ(stored(xyz), one_by_one[1]);
    EXPECT_EQ(kept_imported, kept_one_by_one);

    const Stored before[] = {stored(abc), stored(xyz)};
    auto bad = run_cli_quote_import_action(app, write_csv("bad.csv", csv + "ABC,2026-10-27T12:00:00+01:00,n/a,,\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "quotes import line " + std::to_string(rows.size() + 2) + ": invalid price");
    EXPECT_EQ(stored(abc), before[0]);
    EXPECT_EQ(stored(xyz), before[1]);
  }
}

// A file of several megabytes is read in pieces: records whose quoted cells hold line breaks and
// delimiters, two-byte characters and the semicolon chosen on the first line must read the same in
// every piece, and a fault near the end still names its line and stores nothing.
TEST_F(CliRun, LargeFileReadsTheSameInEveryPiece) {
  auto abc = add_item("ABC");
  constexpr int kRows = 40'000;
  std::string csv = "symbol;note;date;close\n";
  for (int i = 0; i < kRows; ++i) {
    std::string accents;
    for (int k = 0; k < i % 7; ++k) accents += "\xC3\xA9";
    const auto day = date::sys_days{date::year{2000} / 1 / 1} + date::days{i};
    csv +=
        "ABC;\"d\xC3\xAD"
        "a, x, y, \"\"" +
        std::to_string(i) + "\"\";\n" + accents + "\";" + date::format("%F", day) + ";" + std::to_string(i) + ",5\n";
  }
  struct Case {
    std::string tail;
    std::string error;
  };
  const Case bad[] = {
      {"ABC;x;2100-01-01;n/a\n", "quotes import line " + std::to_string(kRows + 2) + ": invalid price"},
      {"ABC;\xFF;2100-01-01;1\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : bad) {
    auto r = run_cli_quote_import_action(app, write_csv("bad.csv", csv + c.tail));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_TRUE(quotes::list_all_quotes(app, abc).value().empty());
  }
  auto r = run_cli_quote_import_action(app, write_csv("big.csv", csv));
  ASSERT_TRUE(r) << r.error();
  auto rows = quotes::list_all_quotes(app, abc).value();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(rows.front().price, kRows - 1 + 0.5);
  EXPECT_EQ(rows.back().price, 0.5);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].price != kRows - 1 - static_cast<double>(i) + 0.5) {
      ADD_FAILURE() << "row " << i << " reads " << rows[i].price;
      break;
    }
  }
}

TEST_F(CliRun, QuoteExportImportRoundTrip) {
  auto abc = add_item("ABC");
  ASSERT_TRUE(run_cli_quote_import_action(
      app, write_csv("in.csv", "symbol,date,price,open,volume\nABC,2024-03-01,10.5,10,1000\nABC,2024-03-02,11,,\n")));
  auto out = (dir / "out" / "quotes.csv").string();
  ASSERT_TRUE(run_cli_quote_export_action(app, out));
  // Every stored row, the derived cash history included, ordered by symbol and time.
  EXPECT_EQ(testing::read_text(out).rfind("name,symbol,date,time,price,open,low,high,volume\r\n"
                                          "ABC Inc,ABC,2024-03-01,20:00:00,10.5,10.0,,,1000.0\r\n"
                                          "ABC Inc,ABC,2024-03-02,20:00:00,11.0,,,,\r\n",
                                          0),
            0u);
  // Import of the export: one quote per item and day with the intraday rule on.
  ASSERT_TRUE(run_cli_quote_import_action(app, out));
  EXPECT_EQ(quotes::list_all_quotes(app, abc).value().size(), 2u);
}

// Rows another program wrote: a quote whose time or price no reader uses, or that is no number at all,
// is left out of the export and counted in the log under its item; an optional value of either kind is
// written empty. One such row never fails the export of the others.
TEST_F(CliRun, QuoteExportLeavesOutForeignRowsAndNamesThem) {
  auto abc = add_item("ABC");
  ASSERT_TRUE(run_cli_quote_import_action(app, write_csv("in.csv", "symbol,date,price\nABC,2024-03-01,10.5\n")));
  const std::string when = std::to_string(testing::epoch("2024-03-02T10:00:00Z"));
  struct Foreign {
    const char* values;  // (timestamp, price, open, volume)
    const char* log;     // the log line's end, or nullptr when the row is exported
  };
  const Foreign rows[] = {
      {"'2024-03-02', 11, NULL, NULL", "rows of item ITEM hold a time or number of another type (a text or a blob)"},
      {"WHEN, 'abc', NULL, NULL", "rows of item ITEM hold a time or number of another type (a text or a blob)"},
      {"WHEN, x'00', NULL, NULL", "rows of item ITEM hold a time or number of another type (a text or a blob)"},
      {"10000000000000, 12, NULL, NULL",
       "rows of item ITEM hold a time outside the years 0001-9999 or a number that is not finite"},
      {"WHEN, 9e999, NULL, NULL",
       "rows of item ITEM hold a time outside the years 0001-9999 or a number that is not finite"},
      {"WHEN, 13, 'x', 9e999", nullptr},
  };
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.values);
    {
      auto c = testing::open_db(portfolio_path);
      testing::exec(c, "DELETE FROM quote_history WHERE item_id = " + abc +
                           " AND row_id NOT IN (SELECT min(row_id) FROM "
                           "quote_history WHERE item_id = " +
                           abc + ")");
      testing::exec(c, "INSERT INTO quote_history (item_id, timestamp, price, open, volume) VALUES (" + abc + ", " +
                           replace(row.values, "WHEN", when) + ")");
    }
    testing::LogCapture logs;
    auto out = (dir / "quotes.csv").string();
    ASSERT_TRUE(run_cli_quote_export_action(app, out));
    const std::string text = testing::read_text(out);
    EXPECT_NE(text.find("ABC Inc,ABC,2024-03-01,20:00:00,10.5,,,,\r\n"), std::string::npos) << text;
    if (row.log) {
      EXPECT_EQ(text.find("ABC Inc,ABC,2024-03-02"), std::string::npos) << text;
      EXPECT_FALSE(logs.matching("run_cli_quote_export_action: 1 " + replace(row.log, "ITEM", abc)).empty())
          << ::testing::PrintToString(logs.lines());
    } else {
      EXPECT_NE(text.find("ABC Inc,ABC,2024-03-02,10:00:00,13.0,,,,\r\n"), std::string::npos) << text;
      EXPECT_FALSE(
          logs.matching("run_cli_quote_export_action: 1 rows of item " + abc + " hold a time or number of another").empty());
      EXPECT_FALSE(logs.matching("run_cli_quote_export_action: 1 rows of item " + abc + " hold a time outside").empty());
    }
  }
}

TEST_F(CliRun, TransactionImportAndExport) {
  auto abc = add_item("ABC");
  add_item("ABB");
  auto path = write_csv("t.csv",
                        "Ticker;Type;Date;Shares;Unit Price;Fee;Notes\n"
                        "abc;Buy;2024-03-01;10;1.234,5;2,5; first \n"
                        "ABB;buy;2024-03-01;2;1,5;;\n"
                        "ABB; sell ;2024-03-02;1;2;;\n"
                        "CASH;credit;2024-01-01;;500;;deposit\n"
                        "CASH;buy;2024-01-02;250;1;;dialog deposit\n");
  ASSERT_TRUE(run_cli_transactions_import_action(app, path));
  auto txs = portfolio::list_transactions(app, abc).value();
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].date, "2024-03-01T12:00:00.000Z");  // a date alone means noon of the local day (UTC here)
  EXPECT_EQ(txs[0].amount, 12345.0);
  EXPECT_EQ(txs[0].taxes, 2.5);
  EXPECT_EQ(txs[0].notes, std::optional<std::string>("first"));

  auto out = (dir / "tx.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, out));
  // ABB sorts before ABC; the user's own deposits on the cash item are exported (a credit, and a buy
  // of the cash item as its dialog stores one), cash mirrors are not.
  EXPECT_EQ(testing::read_text(out),
            "symbol,transaction,date,time,qty,price,tax,notes\r\n"
            "ABB,buy,2024-03-01,12:00:00,2.0,1.5,0.0,\r\n"
            "ABB,sell,2024-03-02,12:00:00,1.0,2.0,0.0,\r\n"
            "ABC,buy,2024-03-01,12:00:00,10.0,1234.5,2.5,first\r\n"
            "CASH,credit,2024-01-01,12:00:00,,500.0,0.0,deposit\r\n"
            "CASH,buy,2024-01-02,12:00:00,250.0,1.0,0.0,dialog deposit");

  // A date alone is noon of that local day: the messages name the day and the hour as written.
  testing::ScopedEnv tz("TZ", "Europe/Berlin");
  struct Case {
    const char* csv;
    const char* error;
  };
  const Case bad[] = {
      {"symbol,type,date,qty\nABC,buy,2024-03-01,1\n", "transactions import line 2: buy/sell requires qty and price"},
      {"symbol,type,date,qty\nABC,Kauf,2024-03-01,1\n", "transactions import line 2: invalid transaction type 'kauf'"},
      {"symbol,type,date,price\nABC,dividend,2024-03-01,1\nTOTAL,dividend,2024-03-01,1\n",
       "transactions import line 3: Transactions are not allowed for Total"},
      // 10 held from the first file, 1 more bought here: the sell of 12 on line 4 is refused.
      {"symbol,type,date,qty,price\nABC,buy,2024-03-05,1,1\nABC,dividend,2024-03-06,,3\nABC,sell,2024-03-07,12,1\n",
       "transactions import line 4: Cannot sell 12 ABC Inc on 2024-03-07 12:00: only 11 held at that date"},
      {"symbol,type,date,qty,price\nABC,buy,2024-03-05,-3,10\n",
       "transactions import line 2: Units must not be negative: buy of -3 ABC Inc on 2024-03-05 12:00"},
      {"symbol,type,date,qty,price\nABC,buy,2024-03-05,1,1\nABC,buy,2024-03-06,2,-5\n",
       "transactions import line 3: Price must not be negative: -5 for a buy of ABC Inc on 2024-03-06 12:00"},
      {"symbol,type,date,price\nABC,dividend,2024-03-06,-3\n",
       "transactions import line 2: Price must not be negative: -3 for a dividend of ABC Inc on 2024-03-06 12:00"},
      {"symbol,date\nABC,2024-03-01\n", "transactions import CSV missing required headers (symbol, transaction, date/time)"},
  };
  for (const auto& c : bad) {
    auto before = portfolio::list_transactions(app, abc).value().size();
    auto r = run_cli_transactions_import_action(app, write_csv("bad.csv", c.csv));
    ASSERT_FALSE(r) << c.csv;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(portfolio::list_transactions(app, abc).value().size(), before);
  }
}

// Words another program stored that no kind has, written by plain SQL as any SQLite client would: a
// "transfer" on an item and on the cash item, and a "fortnightly" template. The file opens; every row is
// listed and exported as stored and counts for no figure; the operations that need a kind refuse with
// their own texts, and the rows stay as they were.
TEST_F(CliRun, WordsNoKindHasAreKeptListedAndRefusedWhereAKindIsNeeded) {
  testing::ScopedTz tz("Pacific/Auckland");
  const std::string abc = add_item("ABC");
  ASSERT_TRUE(portfolio::save_transaction(app, testing::make_tx(abc, "buy", "2024-01-01T09:00:00Z", 10.0, 5.0, {},
                                                                0.0)));  // 1, its cash mirror 2 (a debit of 50)
  auto c = testing::open_db(portfolio_path);
  testing::exec(c, fmt::format("INSERT INTO tx (id, item_id, type, date, quantity, price, amount, taxes, notes) VALUES "
                               "(3, {0}, 'transfer', 1704196800, 4, 6, NULL, NULL, 'moved in'), "
                               "(4, 1, 'transfer', 1704283200, NULL, NULL, 300, 0, 'to savings');"
                               "INSERT INTO recurring_tx (id, item_id, type, frequency, start_date, quantity, price, taxes) "
                               "VALUES (7, {0}, 'buy', 'fortnightly', '2024-01-01', 1, 5, 0)",
                               abc));
  const std::string kept =
      "SELECT (SELECT group_concat(id || ' ' || item_id || ' ' || type || ' ' || date || ' ' || COALESCE(quantity, '-') || "
      "' ' || COALESCE(amount, '-') || ' ' || COALESCE(notes, '-') || ' ' || COALESCE(mirror_tx_id, '-'), '; ') FROM tx) "
      "|| ' | ' || (SELECT group_concat(id || ' ' || frequency || ' ' || COALESCE(last_generated_date, '-')) FROM recurring_tx)";
  const std::string stored = fmt::format(
      "1 {0} buy 1704099600 10.0 - - 2; 2 1 debit 1704099600 - 50.0 Buy ABC Inc 1; "
      "3 {0} transfer 1704196800 4.0 - moved in -; 4 1 transfer 1704283200 - 300.0 to savings - | 7 fortnightly -",
      abc);
  ASSERT_EQ(testing::query_string(c, kept), stored);

  // Opened and listed as stored.
  ASSERT_TRUE(portfolio::open_portfolio_db(app));
  auto listed = portfolio::list_transactions(app, abc);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const records::Transaction& transfer = (*listed)[1];
  EXPECT_EQ(transfer.type.text(), "transfer");
  EXPECT_EQ(transfer.type.kind(), std::nullopt);
  EXPECT_EQ(transfer.date, "2024-01-02T12:00:00.000Z");
  EXPECT_EQ(transfer.quantity, 4.0);
  EXPECT_EQ(transfer.price, 6.0);
  EXPECT_EQ(transfer.notes, std::optional<std::string>("moved in"));
  EXPECT_EQ(records::to_compact(transfer).find(R"("type":"transfer")") != std::string::npos, true);
  auto cash = portfolio::list_transactions(app, "1");
  ASSERT_TRUE(cash) << cash.error();
  EXPECT_EQ(cash->size(), 2u);
  auto plans = portfolio::list_recurring(app, abc);
  ASSERT_TRUE(plans) << plans.error();
  ASSERT_EQ(plans->size(), 1u);
  EXPECT_EQ((*plans)[0].frequency.text(), "fortnightly");

  // Exported as stored (a date and its UTC time); the mirror of the buy is not exported.
  const auto out = (dir / "tx.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, out));
  EXPECT_EQ(testing::read_text(out),
            "symbol,transaction,date,time,qty,price,tax,notes\r\n"
            "ABC,buy,2024-01-01,09:00:00,10.0,5.0,0.0,\r\n"
            "ABC,transfer,2024-01-02,12:00:00,4.0,6.0,0.0,moved in\r\n"
            "CASH,transfer,2024-01-03,12:00:00,,300.0,0.0,to savings");

  // Valued by the kinds alone: 10 held at a cost of 10 x 5; the cash balance is the buy's debit of 50,
  // the transfer of 300 counts for nothing.
  const auto holdings = portfolio::list_item_holdings(app).value();
  EXPECT_EQ(holdings.at(abc).quantity, 10.0);
  EXPECT_EQ(holdings.at(abc).cost_basis, 50.0);
  testing::exec(c, "BEGIN IMMEDIATE");
  ASSERT_TRUE(portfolio::refresh_derived_snapshots(c, true));
  testing::exec(c, "COMMIT");
  EXPECT_EQ(testing::query_string(c,
                                  "SELECT group_concat(price, ' ') FROM (SELECT price FROM quote_history WHERE item_id = 1 "
                                  "ORDER BY timestamp)"),
            "-50.0");

  // The operations that need a kind refuse with their own texts; a generation leaves the template
  // unchanged and names it.
  testing::LogCapture logs;
  records::RecurringTransaction every_other_week = (*plans)[0];
  every_other_week.id = "";
  auto error_of = [](const auto& result) { return result ? std::string("(no error)") : result.error(); };
  struct Refusal {
    const char* name;
    std::function<std::string()> run;
    const char* error;
  };
  const Refusal refusals[] = {
      {"save_recurring", [&] { return error_of(portfolio::save_recurring(app, every_other_week)); },
       "unsupported recurring frequency: fortnightly"},
      {"transactions import",
       [&] {
         return error_of(run_cli_transactions_import_action(
             app, write_csv("t.csv", "symbol,type,date,qty,price\nABC,transfer,2024-02-01,1,1\n")));
       },
       "transactions import line 2: invalid transaction type 'transfer'"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.run(), r.error);
  }
  auto generated = portfolio::generate_recurring_on_startup(app);
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_TRUE(generated->empty());
  EXPECT_TRUE(
      logs.has(spdlog::level::warn,
               "generate_due_instances: recurring template 7 skipped: unsupported recurring frequency: fortnightly"));
  EXPECT_EQ(testing::query_string(c, kept), stored);

  // A save of such a word stores it unchanged, without a cash mirror.
  records::Transaction gift = transfer;
  gift.id = "";
  gift.notes = "gift";
  ASSERT_TRUE(portfolio::save_transaction(app, gift));
  EXPECT_EQ(testing::query_string(c, "SELECT type || ' ' || COALESCE(mirror_tx_id, '-') FROM tx WHERE notes = 'gift'"),
            "transfer -");
}

// A portfolio made new today, then filled by the command line with older quotes and transactions:
// the total's latest price is the imported holdings' value, not the 0 of the empty file.
TEST_F(CliRun, ImportsIntoANewPortfolioGiveTheTotalItsValue) {
  const auto fresh = dir / "Fresh.ztvdb";
  app.queue_answer(fresh.string());
  auto created = session::new_portfolio(app);
  ASSERT_TRUE(created && *created) << (created ? "cancelled" : created.error());
  const auto abc = add_item("ABC");
  const auto xyz = add_item("XYZ");

  CliOptions options;
  options.file = fresh.string();
  options.import_quotes_csv = write_csv("q.csv",
                                        "symbol,date,price\n"
                                        "ABC,2024-03-01,10\nABC,2024-03-04,12\nXYZ,2024-03-02,5\nXYZ,2024-03-05,6\n");
  options.import_transactions_csv = write_csv("t.csv",
                                              "symbol,transaction,date,qty,price\n"
                                              "CASH,credit,2024-01-02,,1000\n"
                                              "ABC,buy,2024-02-01,10,9\nXYZ,buy,2024-02-02,3,4\n");
  auto ran = run_cli_actions(app, options);
  ASSERT_TRUE(ran) << ran.error();

  auto latest = quotes::get_latest_prices(app);
  ASSERT_TRUE(latest) << latest.error();
  auto of = [&](const std::string& id) {
    auto it = std::find_if(latest->begin(), latest->end(), [&](const auto& p) { return p.item_id == id; });
    return it == latest->end() ? records::LatestPrice{} : *it;
  };
  // 10 ABC at 12 + 3 XYZ at 6 + cash 1000 - 90 - 12, dated by the newest quote.
  EXPECT_EQ(of("2").price, 1036);
  EXPECT_EQ(of("2").timestamp, of(xyz).timestamp);
  EXPECT_EQ(of(abc).price, 12);
}

// A quote import stores the total's history by the same rounding rule as the snapshot an open makes:
// the first open after the import finds the newest total as it would store it and rewrites nothing.
// Cash 0.10 and two holdings worth 0.20 and 0.30: summed in different orders as doubles these give
// 0.6000000000000001 and 0.6.
TEST_F(CliRun, FirstOpenAfterAQuoteImportRewritesNoTotal) {
  auto s = settings::read_settings(app);
  s.auto_mirror_clearing_transaction = false;
  ASSERT_TRUE(settings::write_settings(app, s));
  const auto abc = add_item("ABC");
  const auto xyz = add_item("XYZ");
  ASSERT_TRUE(portfolio::save_bulk_transactions(app, {testing::make_tx("1", "credit", "2024-01-02", {}, {}, 0.1),
                                                      testing::make_tx(abc, "buy", "2024-01-03", 1, 0.25, {}, 0),
                                                      testing::make_tx(xyz, "buy", "2024-01-03", 1, 0.25, {}, 0)}));
  ASSERT_TRUE(run_cli_quote_import_action(
      app, write_csv("q.csv", "symbol,date,price\nABC,2024-03-01,0.2\nXYZ,2024-03-01,0.3\nABC,2024-03-04,0.2\n")));
  const auto imported = quotes::list_all_quotes(app, "2").value();
  ASSERT_FALSE(imported.empty());
  const auto newest = std::max_element(imported.begin(), imported.end(),
                                       [](const auto& x, const auto& y) { return x.timestamp < y.timestamp; });
  EXPECT_EQ(newest->price, 0.6);

  ASSERT_TRUE(session::activate_portfolio_path(app, portfolio_path.string()));
  EXPECT_EQ(quotes::list_all_quotes(app, "2").value(), imported);
}

// Two items whose symbols differ only in case or blanks: a record that does not say which one it
// means is refused, and the quotes export, which names each row's item, reads back into the items
// it came from.
TEST_F(CliRun, SymbolClashesAreToldApartByTheItemName) {
  auto lower = add_item("abc");   // "abc Inc"
  auto upper = add_item("ABC ");  // "ABC  Inc"
  const std::pair<std::string, std::string> refused[] = {
      {"symbol,date,price\nAbc,2024-03-01,1\n", "quotes import line 2: ambiguous symbol 'ABC'"},
      {"name,symbol,date,price\nAbc Inc,abc,2024-03-01,1\n", "quotes import line 2: ambiguous symbol 'ABC'"},
      {"name,symbol,date,price\nabc Inc,abc,2024-03-01,1\n,ABC,2024-03-01,2\n",
       "quotes import line 3: ambiguous symbol 'ABC'"},
  };
  for (const auto& [csv, error] : refused) {
    auto r = run_cli_quote_import_action(app, write_csv("q.csv", csv));
    ASSERT_FALSE(r) << csv;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_TRUE(quotes::list_all_quotes(app, lower).value().empty()) << "a refused import stores nothing";

  ASSERT_TRUE(run_cli_quote_import_action(
      app, write_csv("in.csv",
                     "name,symbol,date,price\n abc Inc ,ABC,2024-03-01,10\nABC  Inc,abc,2024-03-01,20\n"
                     "abc Inc,abc,2024-03-04,11\n")));
  auto prices = [&](const std::string& id) {
    std::vector<double> out;
    for (auto listed = quotes::list_all_quotes(app, id).value(); const auto& row : listed) out.push_back(row.price);
    return out;
  };
  EXPECT_EQ(prices(lower), (std::vector<double>{11, 10}));
  EXPECT_EQ(prices(upper), (std::vector<double>{20}));

  const auto exported = (dir / "quotes.csv").string();
  ASSERT_TRUE(run_cli_quote_export_action(app, exported));
  auto s = settings::read_settings(app);
  s.disable_intraday_quote_storage = false;  // every imported row is added: each item gets its own rows twice
  ASSERT_TRUE(settings::write_settings(app, s));
  auto back = run_cli_quote_import_action(app, exported);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(prices(lower), (std::vector<double>{11, 11, 10, 10}));
  EXPECT_EQ(prices(upper), (std::vector<double>{20, 20}));
}

TEST_F(CliRun, ActionsOrderAndFailures) {
  testing::LoopbackServer server;
  server.on("/q/ABC", testing::LoopbackReply{200, "<span class=\"p\">42.5</span>", "text/html", {}, {}});
  server.on("/q/BAD", testing::LoopbackReply{503, "busy", "text/plain", {}, {}});
  records::QuoteServer qs;
  qs.name = "Loop";
  qs.url = server.url("/q/{symbol}");
  qs.number_format = "en-US";
  qs.html_selector = ".p";
  qs.regex = "(?<price>[0-9.]+)";
  auto saved_server = portfolio::save_server(app, qs);
  ASSERT_TRUE(saved_server) << saved_server.error();
  auto abc = add_item("ABC", "Loop");

  CliOptions options;
  options.file = portfolio_path.string();
  options.update = true;
  options.export_quotes_csv_next_to_file = true;
  options.import_quotes_csv = write_csv("in.csv", "symbol,date,price\nABC,2020-01-01,1\n");
  auto ran = run_cli_actions(app, options);
  ASSERT_TRUE(ran) << ran.error();
  auto exported = testing::read_text(dir / "Depot.quotes.csv");
  EXPECT_NE(exported.find("2020-01-01"), std::string::npos);  // the import ran before the export
  EXPECT_NE(exported.find("42.5"), std::string::npos);        // so did the update

  add_item("BAD", "Loop");
  CliOptions update;
  update.update = true;
  update.export_quotes_csv = (dir / "never.csv").string();
  auto failed = run_cli_actions(app, update);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("quote update completed with 1 failed items: BAD: ")) << failed.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "never.csv"));

  CliOptions missing;
  missing.file = (dir / "nope.ztvdb").string();
  missing.export_quotes_csv = (dir / "x.csv").string();
  auto r = run_cli_actions(app, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "portfolio file does not exist: " + (dir / "nope.ztvdb").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.csv"));

  CliOptions next_to;
  next_to.export_quotes_csv_next_to_file = true;
  EXPECT_EQ(run_cli_actions(app, next_to).error(), "--export-quotes-csv-next-to-file requires --file <path>");
}

TEST_F(CliRun, FileSelectionRecordsThePathAndLeavesItPending) {
  struct Case {
    std::string path;
    std::optional<std::string> base;
    std::string expected;
  };
  const std::string cwd = std::filesystem::current_path().string();
  const Case cases[] = {
      {"Depot.ztvdb", "/Users/u/Documents", "/Users/u/Documents/Depot.ztvdb"},
      {"../Depot.ztvdb", std::nullopt, cwd + "/../Depot.ztvdb"},
      {"/abs/Other.ztvdb", "/ignored", "/abs/Other.ztvdb"},
  };
  for (const auto& c : cases) {
    auto r = apply_cli_file_selection_with_base_dir(app, c.path,
                                                    c.base ? std::optional<std::string_view>(*c.base) : std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected);
    auto s = settings::read_settings(app);
    EXPECT_EQ(s.last_portfolio_path, c.expected);
    ASSERT_TRUE(s.recent_portfolios && !s.recent_portfolios->empty());
    EXPECT_EQ(s.recent_portfolios->front(), c.expected);
    EXPECT_EQ(session::take_pending_portfolio_open_path(app), std::optional<std::string>(c.expected));
    EXPECT_EQ(session::take_pending_portfolio_open_path(app), std::nullopt);
  }
}

TEST_F(CliRun, OpenRequestActivatesTheFileAndBringsTheWindowForward) {
  auto other = dir / "Other.ztvdb";
  ASSERT_TRUE(portfolio::open_portfolio_db_at(other));
  app.clear_events();
  auto opened = handle_runtime_portfolio_open_request(app, other.string());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*portfolio::portfolio_db_path(app), other);
  auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "menu:portfolio-changed");
  EXPECT_EQ(events.back().payload_json, "null");
  EXPECT_TRUE(app.window().visible);
  EXPECT_TRUE(app.window().focused);
  EXPECT_FALSE(app.window().minimized);

  // A file that cannot be activated: the error is returned, the selection stays, nothing is announced.
  auto broken = dir / "Broken.ztvdb";
  testing::write_text(broken, std::string(8192, 'x'));
  app.clear_events();
  auto failed = handle_runtime_portfolio_open_request(app, broken.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(settings::read_settings(app).last_portfolio_path, broken.string());
  for (const auto& e : app.events()) EXPECT_NE(e.name, "menu:portfolio-changed");
}

TEST_F(CliRun, UnreadablePortfolioFailsEveryActionWithItsError) {
  add_item("ABC");
  const auto previous = (dir / "previous.csv").string();
  testing::write_text(previous, "good export");
  testing::write_text(portfolio_path, std::string(8192, 'x'));
  for (const char* wal : {"-wal", "-shm"}) std::filesystem::remove(portfolio_path.string() + wal);
  auto quotes_csv = write_csv("q.csv", "symbol,date,price\nABC,2024-03-01,1\n");
  auto header_only = write_csv("h.csv", "symbol,date,price\n");
  auto tx_csv = write_csv("t.csv", "symbol,type,date,qty,price\nABC,buy,2024-03-01,1,2\n");
  const std::pair<const char*, std::function<Status()>> actions[] = {
      {"quote import", [&] { return run_cli_quote_import_action(app, quotes_csv); }},
      {"header-only quote import", [&] { return run_cli_quote_import_action(app, header_only); }},
      {"transaction import", [&] { return run_cli_transactions_import_action(app, tx_csv); }},
      {"update", [&] { return run_cli_update_action(app); }},
      {"quote export", [&] { return run_cli_quote_export_action(app, previous); }},
      {"transaction export", [&] { return run_cli_transaction_export_action(app, previous); }},
  };
  for (const auto& [what, action] : actions) {
    auto r = action();
    ASSERT_FALSE(r) << what;
    EXPECT_NE(r.error().find("file is not a database"), std::string::npos) << what << ": " << r.error();
    EXPECT_EQ(testing::read_text(previous), "good export") << what;
  }
}

TEST_F(CliRun, ExportsImportBackUnchanged) {
  auto abc = add_item("ABC");
  ASSERT_TRUE(
      run_cli_quote_import_action(app, write_csv("in.csv", "symbol,date,price\nABC,2024-03-01,10.5\nABC,2024-03-02,11\n")));
  auto quotes_out = (dir / "quotes.csv").string();
  ASSERT_TRUE(run_cli_quote_export_action(app, quotes_out));
  // With every quote kept (intraday storage on), importing the export adds a second copy of each.
  auto s = settings::read_settings(app);
  s.disable_intraday_quote_storage = false;
  ASSERT_TRUE(settings::write_settings(app, s));
  ASSERT_TRUE(run_cli_quote_import_action(app, quotes_out));
  EXPECT_EQ(quotes::list_all_quotes(app, abc).value().size(), 4u);

  // Transactions, the user's own cash deposit and withdrawal included, survive an export and an import
  // into another portfolio.
  ASSERT_TRUE(run_cli_transactions_import_action(app, write_csv("t.csv",
                                                                "symbol,type,date,time,qty,price,tax,notes\n"
                                                                "CASH,credit,2024-01-02,09:00:00,,1000,,salary\n"
                                                                "CASH,debit,2024-01-03,,,200,,rent\n"
                                                                "ABC,buy,2024-01-04,,5,10,1,\n"
                                                                "ABC,dividend,2024-02-01,,,3,0.5,\"a;b\"\n")));
  // Saved with its amount alone, as the interface saves a deposit.
  records::Transaction deposit;
  deposit.item_id = "1";
  deposit.type = records::TransactionType::kCredit;
  deposit.date = "2024-01-05T12:00:00.000Z";
  deposit.amount = 2500.0;
  deposit.taxes = 0.0;
  ASSERT_TRUE(portfolio::save_transaction(app, deposit));
  auto tx_out = (dir / "tx.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, tx_out));
  EXPECT_NE(testing::read_text(tx_out).find("CASH,credit,2024-01-05,12:00:00,,2500.0,0.0,"), std::string::npos);

  activate(dir / "Second.ztvdb");
  add_item("ABC");
  ASSERT_TRUE(run_cli_transactions_import_action(app, tx_out));
  auto tx_again = (dir / "tx-again.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, tx_again));
  EXPECT_EQ(testing::read_text(tx_again), testing::read_text(tx_out));
  EXPECT_NE(testing::read_text(tx_out).find("CASH,debit,2024-01-03,12:00:00,,200.0,0.0,rent"), std::string::npos);
}

// A time without an offset in an import is UTC, the form the exports write: across the Berlin clock
// changes every row keeps its instant, the two 02:30 of 25 Oct 2026 (00:30Z in summer time, 01:30Z in
// winter time) stay apart and 01:30Z of 29 Mar 2026 (03:30 local; 02:30 does not exist there) reads as
// written; an export of them imports back to the same file.
TEST_F(CliRun, OffsetLessTimesAreUtcAndRoundTripAcrossTheClockChanges) {
  testing::ScopedTz tz("Europe/Berlin");
  auto abc = add_item("ABC");
  ASSERT_TRUE(run_cli_transactions_import_action(app, write_csv("dst.csv",
                                                                "symbol,type,date,time,qty,price,tax,notes\n"
                                                                "ABC,buy,2026-03-29,01:30:00,1,10,,\n"
                                                                "ABC,buy,2026-10-25,00:30:00,2,10,,\n"
                                                                "ABC,buy,2026-10-25,01:30:00,3,10,,\n"
                                                                "ABC,buy,2026-10-25,02:30:00+02:00,4,10,,\n")));
  std::vector<std::pair<std::string, double>> stored;
  for (auto listed = portfolio::list_transactions(app, abc).value(); const auto& tx : listed) {
    stored.emplace_back(tx.date, tx.quantity.value_or(-1));
  }
  const std::vector<std::pair<std::string, double>> expected{{"2026-03-29T01:30:00.000Z", 1},
                                                             {"2026-10-25T00:30:00.000Z", 2},
                                                             {"2026-10-25T00:30:00.000Z", 4},
                                                             {"2026-10-25T01:30:00.000Z", 3}};
  EXPECT_EQ(stored, expected);

  auto out = (dir / "dst-out.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, out));
  activate(dir / "Second.ztvdb");
  add_item("ABC");
  ASSERT_TRUE(run_cli_transactions_import_action(app, out));
  auto again = (dir / "dst-again.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, again));
  EXPECT_EQ(testing::read_text(again), testing::read_text(out));
}

// Notes a spreadsheet would run as formulas are exported with an apostrophe before them, and an
// import of the export gives back the original notes; amounts stay numbers.
TEST_F(CliRun, FormulaLikeNotesSurviveExportAndImport) {
  auto abc = add_item("ABC");
  const std::vector<std::string> notes = {"=1+2", "@SUM(A1)", "+41", "-x", "'=quoted", "'plain", "-12.5"};
  for (std::size_t i = 0; i < notes.size(); ++i) {
    records::Transaction tx;
    tx.item_id = abc;
    tx.type = records::TransactionType::kDividend;
    tx.date = "2024-03-0" + std::to_string(i + 1) + "T12:00:00.000Z";
    tx.amount = 1.5 + static_cast<double>(i);
    tx.taxes = 0.0;
    tx.notes = notes[i];
    ASSERT_TRUE(portfolio::save_transaction(app, tx));
  }
  auto out = (dir / "tx.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, out));
  const std::string text = testing::read_text(out);
  // Formula-like notes carry an apostrophe; numbers, in notes too, are left alone.
  EXPECT_NE(text.find("ABC,dividend,2024-03-01,12:00:00,,1.5,0.0,'=1+2\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",2.5,0.0,'@SUM(A1)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",3.5,0.0,+41\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",4.5,0.0,'-x\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",5.5,0.0,''=quoted\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",6.5,0.0,'plain\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",7.5,0.0,-12.5"), std::string::npos) << text;

  auto second = dir / "Second.ztvdb";
  ASSERT_TRUE(portfolio::open_portfolio_db_at(second));
  auto s = settings::read_settings(app);
  s.last_portfolio_path = second.string();
  ASSERT_TRUE(settings::write_settings(app, s));
  auto abc2 = add_item("ABC");
  ASSERT_TRUE(run_cli_transactions_import_action(app, out));
  auto txs = portfolio::list_transactions(app, abc2).value();
  ASSERT_EQ(txs.size(), notes.size());
  std::vector<std::string> read_back;
  for (const auto& tx : txs) read_back.push_back(tx.notes.value_or("<none>") + " " + std::to_string(tx.amount.value_or(0)));
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < notes.size(); ++i)
    expected.push_back(notes[i] + " " + std::to_string(1.5 + static_cast<double>(i)));
  std::sort(read_back.begin(), read_back.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read_back, expected);
}

TEST(CliExportPath, Derivation) {
  struct Case {
    const char* in;
    const char* out;
    const char* error;
  };
  const Case cases[] = {
      {"/data/Depot.ztvdb", "/data/Depot.quotes.csv", nullptr},
      {"/data/.ztvdb", "/data/.ztvdb.quotes.csv", nullptr},
      {"/data/Depot", "/data/Depot.quotes.csv", nullptr},
      {"rel/Depot.ztvdb", "rel/Depot.quotes.csv", nullptr},
      {"/", nullptr, "failed to derive export path from portfolio: missing parent directory"},
      {"", nullptr, "failed to derive export path from portfolio: missing parent directory"},
  };
  for (const auto& c : cases) {
    auto r = derive_quotes_export_path_from_portfolio(c.in);
    if (c.error) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.out);
    }
  }
}

}  // namespace
}  // namespace zentrova::io
