#pragma once
// A headless application with its own portfolio and a loopback server of quote pages: "/q/<symbol>"
// answers "price: <n>" with n the symbol's digits unless a test sets another reply; progress events
// are collected; stored prices can be read back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "portfolio/context.h"
#include "portfolio/item_ops.h"
#include "portfolio/quote_store.h"
#include "quotes/context.h"
#include "records/json_form.h"
#include "records/quote_records.h"
#include "rendering_context.h"
#include "support/headless_app.h"
#include "support/item_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova::quotes {

using records::InvestmentItem;
using records::QuoteResultOut;
using records::QuoteServer;
using zentrova::testing::LogCapture;
using zentrova::testing::LoopbackReply;
using zentrova::testing::LoopbackRequest;
using zentrova::testing::LoopbackServer;
using zentrova::testing::TempDir;

// The quote tests' items in short: `id`, `symbol`, quote server, conversion item.
inline InvestmentItem item(std::string id, std::string symbol, std::optional<std::string> server,
                           std::optional<std::string> converts_through = std::nullopt) {
  return zentrova::testing::item_with_symbol(std::move(symbol))
      .id(std::move(id))
      .server(std::move(server))
      .converts_through(std::move(converts_through));
}

inline LoopbackReply page(std::string body, int status = 200) {
  LoopbackReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A progress event as the interface received it.
struct Event {
  std::string item_id;
  QuoteResultOut result;
};

class QuotePagesTest : public ::testing::Test {
 protected:
  QuotePagesTest() : app(tmp.path()) {
    // Prices by symbol: "/q/<symbol>" answers "price: <n>" with n the symbol's digits (or the reply set).
    http.otherwise([this](const LoopbackRequest& r) {
      std::function<void()> request_hook;
      {
        std::lock_guard lock(m_mutex);
        request_hook = m_on_request;
      }
      if (request_hook) request_hook();
      std::lock_guard lock(m_mutex);
      auto symbol = r.path.substr(r.path.rfind('/') + 1);
      if (auto it = m_replies.find(symbol); it != m_replies.end()) return it->second;
      LoopbackReply reply;
      reply.body = "<p>price: " + symbol.substr(symbol.find_first_of("0123456789")) + "</p>";
      reply.delay = m_delay;
      return reply;
    });
    app.set_event_listener([this](const platform::RecordedEvent& ev) {
      if (ev.name != "quotes:progress") return;
      auto payload = records::from_text<records::QuoteProgressOut>(ev.payload_json);
      ASSERT_TRUE(payload.has_value()) << ev.payload_json;
      std::function<void(const Event&)> hook;
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back({payload->item_id, payload->result});
        hook = m_on_event;
      }
      if (hook) hook(Event{payload->item_id, payload->result});
    });
  }
  void SetUp() override {
    auto c = db();
    ASSERT_TRUE(portfolio::ensure_seed_system_items(c));
  }
  ~QuotePagesTest() override { app.set_event_listener(nullptr); }

  QuoteServer pattern_server(std::string name = "pattern") const {
    QuoteServer s;
    s.name = std::move(name);
    s.url = http.url("/q/{symbol}");
    s.regex = "price: (?<price>[\\d.]+)";
    s.number_format = "en-US";
    return s;
  }

  void reply_for(const std::string& symbol, LoopbackReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[symbol] = std::move(reply);
  }
  void set_delay(std::chrono::milliseconds d) {
    std::lock_guard lock(m_mutex);
    m_delay = d;
  }
  // Runs at the start of every page request, on the server's thread.
  void on_request(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_on_request = std::move(hook);
  }
  void on_event(std::function<void(const Event&)> hook) {
    std::lock_guard lock(m_mutex);
    m_on_event = std::move(hook);
  }
  std::vector<Event> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

  db::Connection db() {
    auto c = portfolio::open_portfolio_db(app);
    EXPECT_TRUE(c.has_value()) << c.error();
    return std::move(*c);
  }
  // Stored prices of the ordinary items, by item id, oldest first.
  std::map<std::string, std::vector<double>> stored() {
    auto c = db();
    auto st = c.prepare("SELECT item_id, price FROM quote_history WHERE item_id > 2 ORDER BY timestamp, row_id");
    std::map<std::string, std::vector<double>> out;
    while (*st->step()) out[std::to_string(st->column_int64(0))].push_back(st->column_double(1));
    return out;
  }
  std::optional<double> latest(std::int64_t item_id) {
    auto c = db();
    auto st = c.prepare("SELECT price FROM quote_history WHERE item_id = ?1 ORDER BY timestamp DESC, row_id DESC LIMIT 1");
    (void)st->bind(1, item_id);
    if (!*st->step()) return std::nullopt;
    return st->column_double(0);
  }
  // Adds the items to the portfolio (quotes belong to existing items).
  void seed(const std::vector<InvestmentItem>& items) {
    auto c = db();
    for (auto i : items) {
      auto id = portfolio::parse_numeric_row_id(i.id);
      if (!id) continue;
      i.id = std::to_string(*id);
      auto saved = portfolio::save_item_with_conn(c, i);
      ASSERT_TRUE(saved.has_value()) << saved.error();
      ASSERT_EQ(saved->item.id, i.id);
    }
  }
  void store_quote(std::string item_id, double price) {
    auto c = db();
    ASSERT_TRUE(portfolio::upsert_quote_history_with_intraday_rule(
        c, "", item_id, "2024-01-02T10:00:00Z", price, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true));
  }

  TempDir tmp;
  zentrova::testing::HeadlessApp<RenderingContext> app;
  LoopbackServer http;
  LogCapture logs;

 private:
  std::mutex m_mutex;
  std::map<std::string, LoopbackReply> m_replies;
  std::chrono::milliseconds m_delay{0};
  std::vector<Event> m_events;
  std::function<void(const Event&)> m_on_event;
  std::function<void()> m_on_request;
};

}  // namespace zentrova::quotes
