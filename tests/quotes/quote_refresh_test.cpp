#include "quotes/quote_refresh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "base/async_runtime.h"
#include "portfolio/tx_write.h"
#include "quotes/quote_fetch.h"
#include "quotes/quote_http.h"
#include "quote_pages_fixture.h"
#include "settings/settings_store.h"
#include "support/fault_triggers.h"
#include "support/wait_until.h"

namespace zentrova::quotes {
namespace {

using namespace std::chrono_literals;

class QuoteRefreshTest : public QuotePagesTest {
 protected:
  // A new item of the pattern server holding 2 units (a buy at 1 on 2024-01-02); answers its id.
  std::string add_held_item(const std::string& symbol) {
    auto c = db();
    const std::string id = zentrova::testing::save_new_item(c, item("", symbol, "pattern"));
    if (id.empty()) return {};
    records::Transaction buy;
    buy.item_id = id;
    buy.type = records::TransactionType::kBuy;
    buy.date = "2024-01-02";
    buy.quantity = 2;
    buy.price = 1;
    buy.amount = 2;
    EXPECT_TRUE(portfolio::save_transactions_with_conn(c, std::span(&buy, 1), false, true, false));
    return id;
  }
};

std::vector<std::string> symbols_of(const std::vector<QuoteResultOut>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.symbol);
  return out;
}

TEST_F(QuoteRefreshTest, TwentyFiveItemsAreConvertedStoredAndReported) {
  set_delay(40ms);
  // The first two downloads wait for each other: the run has to have two of them under way at once.
  std::latch two_at_once(2);
  std::atomic<int> requests{0};
  on_request([&] {
    if (requests++ < 2) two_at_once.arrive_and_wait();
  });
  // Item 3 is the conversion item (its own price is 2); every fifth item converts through it, and the
  // converting items come first in the list to show the two phases.
  std::vector<InvestmentItem> items;
  std::vector<std::string> plain_order, converting_order;
  items.push_back(item("3", "FX2", "pattern"));
  plain_order.push_back("FX2");
  for (int n = 10; n < 34; ++n) {
    const bool converts = n % 5 == 0;
    auto i = item(std::to_string(n), "S" + std::to_string(n), "pattern",
                  converts ? std::optional<std::string>("3") : std::nullopt);
    (converts ? converting_order : plain_order).push_back(i.symbol);
    items.insert(converts ? items.begin() : items.end(), i);
  }
  ASSERT_EQ(items.size(), 25u);
  seed(items);

  auto results = fetch_and_store_quotes(app, items, {pattern_server()});

  // Reply: the plain items in the order given, then the converting ones in the order given.
  auto expected_order = plain_order;
  std::reverse(converting_order.begin(), converting_order.end());  // inserted at the front one by one
  expected_order.insert(expected_order.end(), converting_order.begin(), converting_order.end());
  EXPECT_EQ(symbols_of(results), expected_order);

  auto rows = stored();
  for (const auto& r : results) {
    SCOPED_TRACE(r.symbol);
    EXPECT_EQ(r.error, std::nullopt);
    const double own = r.symbol == "FX2" ? 2 : std::stod(r.symbol.substr(1));
    const bool converts = std::stoi(r.symbol.substr(r.symbol == "FX2" ? 2 : 1)) % 5 == 0 && r.symbol != "FX2";
    EXPECT_EQ(r.price, converts ? own * 2 : own);
    EXPECT_TRUE(std::regex_match(r.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)"))) << r.timestamp;
  }
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows["30"], std::vector<double>{60});
  EXPECT_EQ(rows["11"], std::vector<double>{11});

  // One progress event per item, carrying the item's id as given and the same result as the reply.
  auto evs = events();
  ASSERT_EQ(evs.size(), 25u);
  std::map<std::string, QuoteResultOut> by_id;
  for (const auto& e : evs) by_id[e.item_id] = e.result;
  for (const auto& i : items) {
    ASSERT_TRUE(by_id.count(i.id)) << i.id;
    auto reply = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.symbol == i.symbol; });
    EXPECT_EQ(by_id[i.id], *reply);
  }
  // At most ten downloads at a time, and more than one.
  EXPECT_LE(http.max_concurrent(), 10);
  EXPECT_GT(http.max_concurrent(), 1);
  EXPECT_EQ(logs.matching("completed: succeeded=25 failed/skipped=0 total=25").size(), 1u);
}

TEST_F(QuoteRefreshTest, EachItemFailsOnItsOwn) {
  LoopbackReply unavailable;
  unavailable.status = 503;
  unavailable.body = "503 Service Unavailable";
  reply_for("DOWN", unavailable);
  LoopbackReply not_found;
  not_found.status = 404;
  not_found.body = "<p>price: 404</p>";
  reply_for("GONE", not_found);
  reply_for("NAN", page("<p>price: nan</p>"));
  auto word_server = pattern_server("word");
  word_server.regex = "price: (?<price>[^<]+)";
  LoopbackReply with_volume;
  with_volume.body = "<p>price: 10 vol: 500</p>";
  reply_for("VOL", with_volume);

  auto volume_server = pattern_server("volume");
  volume_server.regex = "price: (?<price>[\\d.]+) vol: (?<volume>\\d+)";
  auto blank = pattern_server("blank");
  blank.url = "   ";
  auto shadowed = pattern_server("dup");
  shadowed.url = http.url("/never/{symbol}");
  auto later = pattern_server("dup");

  struct Case {
    InvestmentItem item;
    std::optional<double> price;
    std::optional<double> volume;
    std::optional<std::string> error;  // a text ending in ": " compares as a prefix
    bool stored;
  };
  const Case cases[] = {
      {item("10", "A10", std::nullopt), {}, {}, "Server not configured", false},
      {item("11", "A11", "unknown"), {}, {}, "Server not found", false},
      {item("12", "A12", "Pattern"), {}, {}, "Server not found", false},  // names match exactly
      // An error page never becomes a price, even when the pattern finds a number in it.
      {item("13", "DOWN", "pattern"), {}, {}, "HTTP status 503 Service Unavailable", false},
      {item("14", "GONE", "pattern"), {}, {}, "HTTP status 404 Not Found", false},
      {item("15", "NAN", "word"), {}, {}, "Number parse failed", false},
      {item("16", "A16", "blank"), {}, {}, "HTTP request error: ", false},
      {item("17", "A17", "dup"), 17, {}, std::nullopt, true},  // the later server of a name wins
      // A price that cannot be stored under its id keeps the price but is no success.
      {item("x", "A18", "pattern"), 18, {}, "Invalid item id", false},
      {item(" 19 ", "A19", "pattern"), 19, {}, std::nullopt, true},
      // Converting items (phase 2).
      {item("20", "VOL", "volume", "99"), {}, 500, "Currency conversion item has no latest quote", false},
      {item("21", "A21", "pattern", "abc"), {}, {}, "Currency conversion item id is invalid", false},
      {item("22", "A22", "pattern", "3"), 44, {}, std::nullopt, true},
  };
  std::vector<InvestmentItem> items;
  for (const auto& c : cases) items.push_back(c.item);
  seed(items);
  seed({item("3", "FX", std::nullopt), item("99", "FX99", std::nullopt)});
  store_quote("3", 2);

  auto results = fetch_and_store_quotes(app, items, {pattern_server(), volume_server, word_server, blank, shadowed, later});
  ASSERT_EQ(results.size(), std::size(cases));
  auto rows = stored();
  for (std::size_t k = 0; k < results.size(); ++k) {
    const auto& c = cases[k];
    const auto& r = results[k];
    SCOPED_TRACE(c.item.symbol);
    EXPECT_EQ(r.symbol, c.item.symbol);
    EXPECT_EQ(r.price, c.price);
    EXPECT_EQ(r.volume, c.volume);
    if (c.error && c.error->ends_with(": ")) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->rfind(*c.error, 0), 0u) << *r.error;
    } else {
      EXPECT_EQ(r.error, c.error);
    }
    auto id = portfolio::parse_numeric_row_id(c.item.id);
    EXPECT_EQ(id && rows.count(std::to_string(*id)) > 0, c.stored);
  }
  EXPECT_EQ(rows["19"], std::vector<double>{19});
  EXPECT_EQ(rows["22"], std::vector<double>{44});
  EXPECT_EQ(events().size(), std::size(cases));

  // Failure lines name the item, the server address (or n/a) and the downloaded size (or n/a).
  EXPECT_EQ(logs.matching("quote fetch failed: item='Item A10' server_url='n/a' downloaded_file_size='n/a' "
                          "error='Server not configured'")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("quote fetch failed: item='Item DOWN' server_url='" + http.url("/q/DOWN") +
                          "' downloaded_file_size='23' error='HTTP status 503 Service Unavailable'")
                .size(),
            1u);
  EXPECT_EQ(logs.matching("server_url='n/a' downloaded_file_size='0' error='HTTP request error: ").size(), 1u);
  EXPECT_EQ(logs.matching("[ERROR] failed to persist quote for 'Item A18': invalid numeric item id 'x'").size(), 1u);
  EXPECT_EQ(logs.matching("emitted progress item_id=17 symbol=A17 price=Some(17.0) error=None").size(), 1u);
  EXPECT_EQ(logs.matching("completed: succeeded=3 failed/skipped=10 total=13").size(), 1u);
}

// Ten pages of 80,000 nested elements (each would keep the HTML parser busy for minutes) fail on
// their own with the nesting error, store nothing, and leave an honest item of the same run its price.
TEST_F(QuoteRefreshTest, HostilePagesFailWithinTheirLimits) {
  QuoteServer server = pattern_server("selector");
  server.html_selector = "p";
  std::string hostile = "\r<html><body>";
  for (int i = 0; i < 80000; ++i) hostile += "<div>";
  hostile += "<p>price: 9</p></body></html>";
  std::vector<InvestmentItem> items;
  for (int n = 10; n < 20; ++n) {
    items.push_back(item(std::to_string(n), "H" + std::to_string(n), "selector"));
    reply_for("H" + std::to_string(n), page(hostile));
  }
  items.push_back(item("20", "A20", "selector"));
  seed(items);
  auto results = fetch_and_store_quotes(app, items, {server});
  ASSERT_EQ(results.size(), 11u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(results[i].price, std::nullopt) << results[i].symbol;
    EXPECT_EQ(results[i].error, "Page nests too deeply (more than 1000 levels)") << results[i].symbol;
  }
  EXPECT_EQ(results[10].price, 20);
  EXPECT_EQ(results[10].error, std::nullopt);
  auto rows = stored();
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows["20"], std::vector<double>{20});
}

// The fetch hands its limits to the extraction: with no time left, the downloaded page is not
// parsed, and the item fails with the time limit's text; with the default budget it has its price.
TEST_F(QuoteRefreshTest, FetchExtractsUnderItsTimeBudget) {
  QuoteServer server = pattern_server("selector");
  server.html_selector = "p";
  const auto servers = servers_by_name({server});
  auto client = build_http_client(app);
  ASSERT_TRUE(client.has_value()) << client.error();
  FetchControls no_time;
  no_time.extract_time_budget = std::chrono::nanoseconds(0);
  auto stopped = fetch_quote_for_item(app, item("10", "A10", "selector"), servers, *client, no_time);
  EXPECT_EQ(stopped.result.price, std::nullopt);
  EXPECT_EQ(stopped.result.error, "Extraction stopped: the page took longer than its time limit");
  auto fetched = fetch_quote_for_item(app, item("11", "A11", "selector"), servers, *client);
  EXPECT_EQ(fetched.result.price, 11);
  EXPECT_EQ(fetched.result.error, std::nullopt);
}

TEST_F(QuoteRefreshTest, PortfolioThatCannotBeOpenedFailsTheItems) {
  app.fail_folder(platform::Folder::data, "no data folder");
  auto results = fetch_and_store_quotes(app, {item("10", "A10", "pattern"), item("11", "A11", "pattern", "3")},
                                        {pattern_server()});
  ASSERT_EQ(results.size(), 2u);
  // Not stored: the price stays visible, but the result says why and is no success.
  EXPECT_EQ(results[0].price, 10);
  EXPECT_EQ(results[0].error, "Failed to store quote: failed to resolve app data dir: no data folder");
  // Not converted: an unconverted price is never passed on as converted.
  EXPECT_EQ(results[1].price, std::nullopt);
  EXPECT_EQ(results[1].error,
            "Failed to open portfolio for currency conversion: failed to resolve app data dir: no data folder");
  EXPECT_EQ(logs.matching("[ERROR] failed to persist quote for 'Item A10': failed to resolve app data dir").size(), 1u);
  EXPECT_EQ(logs.matching("completed: succeeded=0 failed/skipped=2 total=2").size(), 1u);
}

TEST_F(QuoteRefreshTest, StoreFailureIsReportedNotHidden) {
  // Item 13 is not (or no longer) in the portfolio: its quote cannot be stored.
  seed({item("12", "A12", "pattern")});
  auto results = fetch_and_store_quotes(app, {item("12", "A12", "pattern"), item("13", "A13", "pattern")},
                                        {pattern_server()});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, std::nullopt);
  EXPECT_EQ(results[1].price, 13);
  ASSERT_TRUE(results[1].error.has_value());
  EXPECT_EQ(results[1].error->rfind("Failed to store quote: ", 0), 0u) << *results[1].error;
  EXPECT_NE(results[1].error->find("FOREIGN KEY constraint failed"), std::string::npos) << *results[1].error;
  EXPECT_EQ(logs.matching("[ERROR] failed to persist quote for 'Item A13': ").size(), 1u);
  EXPECT_EQ(stored().count("13"), 0u);
  EXPECT_EQ(logs.matching("completed: succeeded=1 failed/skipped=1 total=2").size(), 1u);
}

// A fetched quote and the total's snapshot that counts it are stored together or not at all: with
// the total's rows refused, a held item's quote is not stored and its result says why (before, the
// quote was stored, the item answered success and the total kept its old value).
TEST_F(QuoteRefreshTest, AFailedTotalSnapshotFailsTheItem) {
  async::set_timer_service(std::make_shared<async::ManualTimers>());
  const std::string held = add_held_item("H");
  const auto total_before = latest(2);
  reply_for("H", page("price: 10"));
  std::vector<QuoteResultOut> results;
  {
    zentrova::testing::FaultTriggers fault(
        "CREATE TEMP TRIGGER no_total BEFORE INSERT ON main.quote_history WHEN NEW.item_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'total row refused'); END;"
        "CREATE TEMP TRIGGER no_total_change BEFORE UPDATE ON main.quote_history WHEN NEW.item_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'total row refused'); END");
    results = fetch_and_store_quotes(app, {item(held, "H", "pattern")}, {pattern_server()});
  }
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].error.has_value());
  EXPECT_EQ(results[0].error->rfind("Failed to store quote: failed to update total investment snapshot: ", 0), 0u)
      << *results[0].error;
  EXPECT_NE(results[0].error->find("total row refused"), std::string::npos) << *results[0].error;
  EXPECT_EQ(stored().count(held), 0u);
  EXPECT_EQ(latest(2), total_before);
  EXPECT_EQ(logs.matching("completed: succeeded=0 failed/skipped=1 total=1").size(), 1u);

  // Without the fault the same refresh stores both.
  results = fetch_and_store_quotes(app, {item(held, "H", "pattern")}, {pattern_server()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, std::nullopt);
  EXPECT_EQ(stored()[held], std::vector<double>{10});
  EXPECT_DOUBLE_EQ(latest(2).value_or(0) - total_before.value_or(0), 18);
  async::set_timer_service(nullptr);
}

TEST_F(QuoteRefreshTest, UnexpectedFaultStillGivesTheItemItsResult) {
  // The first progress event of item 11 fails inside the application.
  std::atomic<bool> thrown{false};
  on_event([&](const Event& e) {
    if (e.item_id == "11" && !thrown.exchange(true)) throw std::runtime_error("window gone");
  });
  const std::vector<InvestmentItem> items{item("10", "A10", "pattern"), item("11", "A11", "pattern"),
                                          item("12", "A12", "pattern")};
  seed(items);
  auto results = fetch_and_store_quotes(app, items, {pattern_server()});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(symbols_of(results), (std::vector<std::string>{"A10", "A11", "A12"}));
  EXPECT_EQ(results[1].error, "Internal error: window gone");
  EXPECT_EQ(results[1].price, std::nullopt);
  EXPECT_EQ(results[2].price, 12);
  auto evs = events();
  EXPECT_TRUE(std::any_of(evs.begin(), evs.end(), [](const Event& e) {
    return e.item_id == "11" && e.result.error == std::optional<std::string>("Internal error: window gone");
  }));
  EXPECT_EQ(logs.matching("[ERROR] quote refresh run").size(), 1u);
  EXPECT_EQ(logs.matching("completed: succeeded=2 failed/skipped=1 total=3").size(), 1u);
}

TEST_F(QuoteRefreshTest, CancelMidRunStoresNothingAfterwards) {
  set_delay(80ms);
  std::vector<InvestmentItem> items;
  for (int n = 10; n < 35; ++n)
    items.push_back(item(std::to_string(n), "S" + std::to_string(n), "pattern",
                         n % 6 == 0 ? std::optional<std::string>("3") : std::nullopt));
  seed(items);
  seed({item("3", "FX", std::nullopt)});
  store_quote("3", 1);
  std::atomic<int> seen{0};
  std::atomic<bool> cancelled{false};
  on_event([&](const Event&) {
    if (++seen == 3) cancelled = cancel_fetch_quotes(app);
  });
  auto results = fetch_and_store_quotes(app, items, {pattern_server()});
  EXPECT_TRUE(cancelled.load());
  ASSERT_EQ(results.size(), 25u);

  auto rows = stored();
  rows.erase("3");
  std::size_t cancelled_count = 0;
  for (const auto& r : results) {
    const auto id = r.symbol.substr(1);
    if (r.error == std::optional<std::string>("Cancelled")) {
      ++cancelled_count;
      EXPECT_EQ(r.price, std::nullopt);
      EXPECT_EQ(rows.count(id), 0u) << "a cancelled item stores nothing: " << id;
    } else {
      EXPECT_TRUE(r.price.has_value()) << r.symbol;
      EXPECT_EQ(rows.count(id), 1u) << id;
    }
  }
  // Only items that had passed their last check when the cancel came are stored.
  EXPECT_LE(rows.size(), 3u + kMaxParallelQuoteFetches);
  EXPECT_GE(cancelled_count, 25u - 3u - kMaxParallelQuoteFetches);
  for (const auto& r : results)
    if (std::stoi(r.symbol.substr(1)) % 6 == 0) {
      EXPECT_EQ(r.error, std::optional<std::string>("Cancelled")) << r.symbol;
    }
  EXPECT_EQ(events().size(), 25u);
  EXPECT_EQ(logs.matching(" cancelled: succeeded=" + std::to_string(rows.size())).size(), 1u)
      << ::testing::PrintToString(logs.matching(" cancelled: "));
  EXPECT_FALSE(cancel_fetch_quotes(app)) << "no run is left to cancel";
  EXPECT_EQ(active_quote_fetch_run_id(app), 0u);
}

TEST_F(QuoteRefreshTest, ANewRunNeverLiftsAnotherRunsCancellation) {
  // Run A: ten script-rendered items hold every slot until run B has started; five more wait.
  std::atomic<int> rendering{0};
  std::atomic<std::uint64_t> run_a{0};
  // Run B may start and end between two looks of a waiting render: its end is also its start.
  std::atomic<bool> b_done{false};
  app.renderer = ([&](const SidecarPage&, const SidecarLimits&) {
    if (run_a == 0) run_a = active_quote_fetch_run_id(app);
    ++rendering;
    zentrova::testing::wait_until([&] { return active_quote_fetch_run_id(app) > run_a || b_done; });
    records::JsSidecarResponse r;
    r.price = 1;
    return Result<records::JsSidecarResponse>(r);
  });
  auto rendered = pattern_server("rendered");
  rendered.js_rendered = true;
  std::vector<InvestmentItem> a_items;
  for (int n = 10; n < 20; ++n) a_items.push_back(item(std::to_string(n), "R" + std::to_string(n), "rendered"));
  for (int n = 20; n < 25; ++n) a_items.push_back(item(std::to_string(n), "P" + std::to_string(n), "pattern"));

  seed(a_items);
  seed({item("30", "B30", "pattern"), item("31", "B31", "pattern")});
  std::vector<QuoteResultOut> a_results;
  std::thread a([&] { a_results = fetch_and_store_quotes(app, a_items, {rendered, pattern_server()}); });
  zentrova::testing::wait_until([&] { return rendering >= 10; });
  ASSERT_EQ(rendering.load(), 10);
  EXPECT_TRUE(cancel_fetch_quotes(app));

  auto b_results = fetch_and_store_quotes(app, {item("30", "B30", "pattern"), item("31", "B31", "pattern")},
                                          {pattern_server()});
  b_done = true;
  a.join();
  app.renderer = nullptr;

  for (const auto& r : b_results) EXPECT_EQ(r.error, std::nullopt) << r.symbol;
  ASSERT_EQ(a_results.size(), 15u);
  for (const auto& r : a_results) EXPECT_EQ(r.error, std::optional<std::string>("Cancelled")) << r.symbol;
  auto rows = stored();
  EXPECT_EQ(rows.size(), 2u) << "only run B stored quotes";

  // Ids are never reused: a run after both have ended takes the next id, not 1 again.
  (void)fetch_and_store_quotes(app, {}, {});
  std::vector<std::uint64_t> ids;
  for (const auto& line : logs.matching(" initializing HTTP client")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("quote refresh run (\\d+) initializing")));
    ids.push_back(std::stoull(m[1]));
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], run_a.load());
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[1] + 1);
  EXPECT_EQ(logs.matching("quote refresh run " + std::to_string(ids[0]) + " cancelled:").size(), 1u);
  EXPECT_EQ(logs.matching("quote refresh run " + std::to_string(ids[1]) + " completed:").size(), 1u);
}

TEST_F(QuoteRefreshTest, HungRenderEndsAtItsTimeLimit) {
  testing::write_text(tmp / "hang.sh", "sleep 60\n");
  testing::ScopedEnv node("ZENTROVA_JS_SIDECAR_NODE", std::string("/bin/sh"));
  testing::ScopedEnv script("ZENTROVA_JS_SIDECAR_SCRIPT", (tmp / "hang.sh").string());
  auto rendered = pattern_server("rendered");
  rendered.js_rendered = true;
  seed({item("10", "R10", "rendered"), item("11", "A11", "pattern")});
  RefreshOptions options;
  options.sidecar_timeout = 300ms;
  auto results = fetch_and_store_quotes(app, {item("10", "R10", "rendered"), item("11", "A11", "pattern")},
                                        {rendered, pattern_server()}, options);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, "jsRendered sidecar timed out after 0.3s");
  EXPECT_EQ(results[1].price, 11);
}

TEST_F(QuoteRefreshTest, UnusableProxyFailsEveryItemInInputOrder) {
  auto s = settings::read_settings(app);
  s.proxy_use_system = false;
  s.proxy_enabled = true;
  s.proxy_url = "ftp://[bad";
  ASSERT_TRUE(settings::write_settings(app, s));
  auto results = fetch_and_store_quotes(app, {item("10", "A10", "pattern", "3"), item("11", "A11", "pattern")},
                                        {pattern_server()});
  EXPECT_EQ(symbols_of(results), (std::vector<std::string>{"A10", "A11"}));
  for (const auto& r : results) {
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->rfind("Failed to initialize HTTP client: invalid proxy URL: ", 0), 0u) << *r.error;
  }
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(http.request_count(), 0);
  EXPECT_EQ(logs.matching("server_url='" + http.url("/q/A10") + "' downloaded_file_size='0'").size(), 1u);
  EXPECT_TRUE(logs.matching("completed:").empty());
}

TEST_F(QuoteRefreshTest, ItemsSharingASymbolAreToldApartByTheirIds) {
  // Two items quote the same symbol; only their ids tell their results apart, in the reply and in the
  // events, whichever way a result is made. The case without an HTTP client comes last: it leaves an
  // unusable proxy in the settings.
  const std::vector<InvestmentItem> items{item("10", "S5", "pattern"), item("11", "S5", "pattern")};
  seed(items);
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error_10, error_11;  // "" for none; a text ending in ": " compares as a prefix
  };
  const Case cases[] = {
      {"fetched", [] {}, "", ""},
      {"cancelled", [&] { on_request([&] { (void)cancel_fetch_quotes(app); }); }, "Cancelled", "Cancelled"},
      {"internal fault",
       [&] {
         on_event([thrown = std::make_shared<std::atomic<bool>>(false)](const Event& e) {
           if (e.item_id == "11" && !thrown->exchange(true)) throw std::runtime_error("window gone");
         });
       },
       "", "Internal error: window gone"},
      {"no HTTP client",
       [&] {
         auto s = settings::read_settings(app);
         s.proxy_use_system = false;
         s.proxy_enabled = true;
         s.proxy_url = "ftp://[bad";
         ASSERT_TRUE(settings::write_settings(app, s));
       },
       "Failed to initialize HTTP client: ", "Failed to initialize HTTP client: "},
  };
  auto check_error = [](const std::optional<std::string>& got, const std::string& want) {
    if (want.empty()) {
      EXPECT_EQ(got, std::nullopt);
      return;
    }
    ASSERT_TRUE(got.has_value());
    if (want.ends_with(": ")) EXPECT_EQ(got->rfind(want, 0), 0u) << *got;
    else EXPECT_EQ(*got, want);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    on_request(nullptr);
    on_event(nullptr);
    c.arrange();
    const std::size_t events_before = events().size();
    auto results = fetch_and_store_quotes(app, items, {pattern_server()});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].item_id, "10");
    EXPECT_EQ(results[1].item_id, "11");
    check_error(results[0].error, c.error_10);
    check_error(results[1].error, c.error_11);
    if (c.error_10.empty()) {
      EXPECT_EQ(results[0].price, 5);
    }

    // Every event names its item twice, the same way; the last one of an item is its reply.
    auto evs = events();
    std::map<std::string, QuoteResultOut> last;
    for (std::size_t k = events_before; k < evs.size(); ++k) {
      EXPECT_EQ(evs[k].result.item_id, evs[k].item_id);
      last[evs[k].item_id] = evs[k].result;
    }
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last["10"], results[0]);
    EXPECT_EQ(last["11"], results[1]);
  }
  on_event(nullptr);
  // The reply's form: "itemId" comes last.
  const auto text = records::to_compact(std::vector<QuoteResultOut>{cancelled_quote_result(items[1])});
  EXPECT_TRUE(text.ends_with(R"(,"error":"Cancelled","itemId":"11"}])")) << text;
}

TEST_F(QuoteRefreshTest, ASwitchOfPortfolioDuringARunLeavesTheNewFileAlone) {
  // The run's file and another one hold items under the same ids; the other converts at another rate.
  const std::vector<InvestmentItem> items{item("10", "S10", "pattern"), item("11", "S11", "pattern", "3")};
  seed(items);
  seed({item("3", "FX", std::nullopt)});
  store_quote("3", 2);
  const auto other = tmp / "other.ztvdb";
  {
    auto c = portfolio::open_portfolio_db_at(other);
    ASSERT_TRUE(c.has_value()) << c.error();
    ASSERT_TRUE(portfolio::ensure_seed_system_items(*c));
    for (const auto& i : {item("3", "FX", std::nullopt), item("10", "O10", std::nullopt), item("11", "O11", std::nullopt)}) {
      ASSERT_TRUE(portfolio::save_item_with_conn(*c, i).has_value());
    }
    ASSERT_TRUE(portfolio::upsert_quote_history_with_intraday_rule(*c, "", "3", "2024-01-02T10:00:00Z", 100, std::nullopt,
                                                                   std::nullopt, std::nullopt, std::nullopt, true));
  }
  // The other file becomes active while the first download is under way.
  std::atomic<bool> switched{false};
  on_request([&] {
    if (!switched.exchange(true)) app.switch_portfolio(other);
  });
  auto results = fetch_and_store_quotes(app, items, {pattern_server()});
  ASSERT_TRUE(switched.load());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].error, std::nullopt);
  EXPECT_EQ(results[1].error, std::nullopt);
  EXPECT_EQ(results[1].price, 22) << "converted at the run's file's rate";

  {
    auto c = portfolio::open_portfolio_db_at(other);
    ASSERT_TRUE(c.has_value()) << c.error();
    auto st = c->prepare("SELECT COUNT(*) FROM quote_history WHERE item_id IN (10, 11)");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int64(0), 0) << "the other file got the run's prices";
  }
  app.switch_portfolio(std::nullopt);
  auto rows = stored();
  EXPECT_EQ(rows["10"], std::vector<double>{10});
  EXPECT_EQ(rows["11"], std::vector<double>{22});
}

TEST_F(QuoteRefreshTest, EmptyRun) {
  EXPECT_TRUE(fetch_and_store_quotes(app, {}, {}).empty());
  EXPECT_EQ(logs.matching("fetching quotes for 0 items (max parallel 10)... run_id=").size(), 1u);
  EXPECT_EQ(logs.matching(" items=[]").size(), 1u);
  EXPECT_EQ(logs.matching("completed: succeeded=0 failed/skipped=0 total=0").size(), 1u);
  EXPECT_FALSE(cancel_fetch_quotes(app));
}

TEST_F(QuoteRefreshTest, IntradayRuleAndTotalSnapshot) {
  async::set_timer_service(std::make_shared<async::ManualTimers>());
  const std::string held = add_held_item("H");
  auto c = db();
  auto unheld = portfolio::save_item_with_conn(c, item("", "U", "pattern"));
  ASSERT_TRUE(unheld.has_value()) << unheld.error();
  const auto total_before = latest(2);

  reply_for("H", page("price: 10"));
  reply_for("U", page("price: 7"));
  auto h = item(held, "H", "pattern");
  auto u = item(unheld->item.id, "U", "pattern");
  (void)fetch_and_store_quotes(app, {u}, {pattern_server()});
  EXPECT_EQ(latest(2), total_before) << "an item that is not held leaves the total alone";
  (void)fetch_and_store_quotes(app, {h}, {pattern_server()});
  ASSERT_TRUE(latest(2).has_value());
  // Before its first quote the holding was worth its buy price: 2 × 1; now 2 × 10.
  EXPECT_DOUBLE_EQ(*latest(2) - total_before.value_or(0), 18);

  // One quote per local day while intraday storage is off; every run adds one when it is on.
  (void)fetch_and_store_quotes(app, {u}, {pattern_server()});
  EXPECT_EQ(stored()[unheld->item.id].size(), 1u);
  auto s = settings::read_settings(app);
  s.disable_intraday_quote_storage = false;
  ASSERT_TRUE(settings::write_settings(app, s));
  (void)fetch_and_store_quotes(app, {u}, {pattern_server()});
  EXPECT_EQ(stored()[unheld->item.id].size(), 2u);
  async::set_timer_service(nullptr);
}

}  // namespace
}  // namespace zentrova::quotes
