#include <gtest/gtest.h>

#include "io/cli_ops.h"
#include "platform/headless_platform.h"
#include "portfolio/active_portfolio.h"
#include "portfolio/db_store.h"
#include "portfolio/item_ops.h"
#include "portfolio/server_commands.h"
#include "portfolio/tx_ops.h"
#include "quotes/quote_history.h"
#include "settings/settings_store.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

class CliRun : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_settings_cache();
    ASSERT_TRUE(portfolio::open_portfolio_db_at(portfolio_path));
    auto s = settings::read_settings(app);
    s.last_portfolio_path = portfolio_path.string();
    ASSERT_TRUE(settings::write_settings(app, s));
    ASSERT_TRUE(portfolio::open_portfolio_db(app));
  }
  void TearDown() override { settings::reset_settings_cache(); }

  std::string add_item(const std::string& symbol, std::optional<std::string> server = std::nullopt) {
    records::InvestmentItem item;
    item.symbol = symbol;
    item.name = symbol + " Inc";
    item.category = "stock";
    item.server_id = server;
    auto saved = portfolio::save_item(app, item);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->id : "";
  }

  std::string write_csv(const std::string& name, const std::string& text) {
    auto p = dir / name;
    testing::write_text(p, text);
    return p.string();
  }

  testing::TempDir dir;
  platform::HeadlessPlatform app{dir.path()};
  std::filesystem::path portfolio_path = dir / "Depot.ztvdb";
};

TEST_F(CliRun, QuoteImportChecksEveryRowBeforeStoring) {
  auto abc = add_item("ABC");
  struct Case { const char* csv; const char* error; std::size_t stored; };
  const Case cases[] = {
      {"Symbol;Date;Close\nabc;2024-03-01;12,5\n", nullptr, 1},
      {"ticker,fetched_at,price\n ABC ,2024-03-05T10:00:00+01:00,3\n", nullptr, 1},
      {"symbol,time,price\nABC,10:00:00,1\n", "quotes import CSV missing required headers (symbol, date/time or fetched_at, price/close)", 0},
      {"symbol,date,price,close\nABC,2024-03-02,n/a,10\nABC,2024-03-03,x,y\n", "quotes import line 3: invalid price", 0},
      {"symbol,date,price\nABC,2024-03-04,1\nXYZ,2024-03-05,2\n", "quotes import line 3: unknown symbol 'XYZ'", 0},
      {"\n\n", nullptr, 0},
      {"symbol,date,price\n", nullptr, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    auto before = quotes::list_all_quotes(app, abc).size();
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
    EXPECT_EQ(quotes::list_all_quotes(app, abc).size() - before, c.stored);
  }
  auto rows = quotes::list_all_quotes(app, abc);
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
  auto rows = quotes::list_all_quotes(app, abc);
  ASSERT_EQ(rows.size(), 1u);
  // 20:00 in Kolkata is 14:30 UTC, the same calendar day.
  EXPECT_EQ(rows[0].timestamp, "2024-03-01T14:30:00.000Z");
}

TEST_F(CliRun, QuoteExportImportRoundTrip) {
  auto abc = add_item("ABC");
  ASSERT_TRUE(run_cli_quote_import_action(app, write_csv("in.csv", "symbol,date,price,open,volume\nABC,2024-03-01,10.5,10,1000\nABC,2024-03-02,11,,\n")));
  auto out = (dir / "out" / "quotes.csv").string();
  ASSERT_TRUE(run_cli_quote_export_action(app, out));
  // Every stored row, the derived cash history included, ordered by symbol and time.
  EXPECT_EQ(testing::read_text(out).rfind(
            "name,symbol,date,time,price,open,low,high,volume\r\n"
            "ABC Inc,ABC,2024-03-01,20:00:00,10.5,10.0,,,1000.0\r\n"
            "ABC Inc,ABC,2024-03-02,20:00:00,11.0,,,,\r\n", 0),
            0u);
  // Import of the export: one quote per item and day with the intraday rule on.
  ASSERT_TRUE(run_cli_quote_import_action(app, out));
  EXPECT_EQ(quotes::list_all_quotes(app, abc).size(), 2u);
}

TEST_F(CliRun, TransactionImportAndExport) {
  auto abc = add_item("ABC");
  add_item("ABB");
  auto path = write_csv("t.csv",
                        "Ticker;Type;Date;Shares;Unit Price;Fee;Notes\n"
                        "abc;Buy;2024-03-01;10;1.234,5;2,5; first \n"
                        "ABB; sell ;2024-03-02;1;2;;\n"
                        "CASH;credit;2024-01-01;;500;;deposit\n");
  ASSERT_TRUE(run_cli_transactions_import_action(app, path));
  auto txs = portfolio::list_transactions(app, abc);
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(txs[0].date, "2024-03-01T12:00:00.000Z");  // a date alone means noon UTC
  EXPECT_EQ(txs[0].amount, 12345.0);
  EXPECT_EQ(txs[0].taxes, 2.5);
  EXPECT_EQ(txs[0].notes, std::optional<std::string>("first"));

  auto out = (dir / "tx.csv").string();
  ASSERT_TRUE(run_cli_transaction_export_action(app, out));
  // ABB sorts before ABC; the user's own deposit on the cash item is exported, cash mirrors are not.
  EXPECT_EQ(testing::read_text(out),
            "symbol,transaction,date,time,qty,price,tax,notes\r\n"
            "ABB,sell,2024-03-02,12:00:00,1.0,2.0,0.0,\r\n"
            "ABC,buy,2024-03-01,12:00:00,10.0,1234.5,2.5,first\r\n"
            "CASH,credit,2024-01-01,12:00:00,,500.0,0.0,deposit");

  struct Case { const char* csv; const char* error; };
  const Case bad[] = {
      {"symbol,type,date,qty\nABC,buy,2024-03-01,1\n", "transactions import line 2: buy/sell requires qty and price"},
      {"symbol,type,date,qty\nABC,Kauf,2024-03-01,1\n", "transactions import line 2: invalid transaction type 'kauf'"},
      {"symbol,type,date,price\nABC,dividend,2024-03-01,1\nTOTAL,dividend,2024-03-01,1\n", "Transactions are not allowed for Total"},
      {"symbol,date\nABC,2024-03-01\n", "transactions import CSV missing required headers (symbol, transaction, date/time)"},
  };
  for (const auto& c : bad) {
    auto before = portfolio::list_transactions(app, abc).size();
    auto r = run_cli_transactions_import_action(app, write_csv("bad.csv", c.csv));
    ASSERT_FALSE(r) << c.csv;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(portfolio::list_transactions(app, abc).size(), before);
  }
}

TEST_F(CliRun, AmbiguousSymbolFailsTheImport) {
  add_item("abc");
  add_item("ABC ");
  auto r = run_cli_quote_import_action(app, write_csv("q.csv", "symbol,date,price\nAbc,2024-03-01,1\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "quotes import line 2: ambiguous symbol 'ABC'");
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
  EXPECT_EQ(failed.error(), "quote update completed with 1 failed items");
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

TEST(CliExportPath, Derivation) {
  struct Case { const char* in; const char* out; const char* error; };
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
