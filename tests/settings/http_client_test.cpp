#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "settings/http_client.h"
#include "support/loopback_server.h"

namespace zentrova::settings {
namespace {

using testing::LoopbackReply;
using testing::LoopbackServer;

TEST(HttpClient, ProxyChoices) {
  struct Case {
    ProxyChoice proxy;
    std::optional<std::string> want_proxy;
    const char* error_prefix;
  };
  const Case cases[] = {
      {{true, true, "http://proxy:3128"}, std::nullopt, nullptr},   // system configuration wins
      {{false, false, "http://proxy:3128"}, std::nullopt, nullptr}, // off still means system configuration
      {{false, true, "   "}, std::nullopt, nullptr},
      {{false, true, " proxy.local:3128 "}, "http://proxy.local:3128/", nullptr},
      {{false, true, "socks5h://p:1080"}, "socks5h://p:1080/", nullptr},
      {{false, true, "ftp://p:21"}, std::nullopt, "invalid proxy URL: "},
      {{false, true, "http://"}, std::nullopt, "invalid proxy URL: "},
  };
  for (const auto& c : cases) {
    auto client = HttpClient::build(c.proxy);
    if (c.error_prefix) {
      ASSERT_FALSE(client) << c.proxy.url;
      EXPECT_EQ(client.error().rfind(c.error_prefix, 0), 0u) << client.error();
      continue;
    }
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->proxy(), c.want_proxy) << c.proxy.url;
  }
}

TEST(HttpClient, GetStatusHeadersAndAgent) {
  LoopbackServer server;
  server.on("/ok", LoopbackReply{200, "<b>1.5</b>"});
  server.on("/busy", LoopbackReply{503, "try later"});
  server.on("/moved", LoopbackReply{302, "", "text/plain", {}, {{"Location", "/ok"}}});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  auto ok = client->get(server.url("/ok"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "<b>1.5</b>");
  EXPECT_EQ(server.requests().back().headers.at("User-Agent"), std::string(kUserAgent));
  EXPECT_EQ(server.requests().back().headers.count("Accept-Encoding"), 0u);
  auto busy = client->get(server.url("/busy"));
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->is_success());
  EXPECT_EQ(busy->status_text(), "503 Service Unavailable");
  auto moved = client->get(server.url("/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->body, "<b>1.5</b>");
  EXPECT_EQ(moved->effective_url, server.url("/ok"));
}

TEST(HttpClient, RequestsOfOneClientReuseTheirConnection) {
  LoopbackServer server;
  server.on("/p", LoopbackReply{200, "ok", "text/plain", {}, {}});
  auto client = HttpClient::build(ProxyChoice{});
  ASSERT_TRUE(client) << client.error();
  const HttpClient copy = *client;  // a copy handed to a task shares the connections
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE((i % 2 == 0 ? *client : copy).get(server.url("/p")));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.remote_port, requests[0].remote_port);

  // Another client opens its own.
  auto other = HttpClient::build(ProxyChoice{});
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->get(server.url("/p")));
  EXPECT_NE(server.requests().back().remote_port, requests[0].remote_port);
}

// Requests of one client on many threads at once: each gets its own answer, and connections are
// reused (fewer connections than requests) without two requests ever sharing one at the same time.
TEST(HttpClient, ConcurrentRequestsOfOneClient) {
  LoopbackServer server;
  server.otherwise([](const testing::LoopbackRequest& r) {
    return LoopbackReply{200, r.path.substr(1), "text/plain", std::chrono::milliseconds(2), {}};
  });
  auto client = HttpClient::build(ProxyChoice{});
  ASSERT_TRUE(client) << client.error();
  constexpr int kThreads = 8, kEach = 25;
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const HttpClient copy = *client;
        for (int i = 0; i < kEach; ++i) {
          const std::string id = std::to_string(t * 1000 + i);
          auto r = copy.get(server.url("/" + id));
          if (!r || r->body != id) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  std::set<int> connections;
  for (const auto& r : server.requests()) connections.insert(r.remote_port);
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_LT(connections.size(), static_cast<std::size_t>(kThreads * kEach / 2));
}

TEST(HttpClient, RefusesOtherSchemesAndRedirectsToThem) {
  LoopbackServer server;
  server.on("/to-file", LoopbackReply{302, "", "text/plain", {}, {{"Location", "file:///etc/passwd"}}});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->get("file:///etc/passwd"));
  auto r = client->get(server.url("/to-file"));
  EXPECT_FALSE(r.has_value() && r->body.find("root:") != std::string::npos);
}

TEST(HttpClient, AFailedRedirectIsARequestError) {
  // The redirect's status has arrived, but no response is left to read: the request failed, not its body.
  LoopbackServer server;
  server.on("/to-file", LoopbackReply{302, "", "text/plain", {}, {{"Location", "file:///etc/passwd"}}});
  server.on("/to-closed-port", LoopbackReply{302, "", "text/plain", {}, {{"Location", "http://127.0.0.1:9/q"}}});
  server.on("/loop", LoopbackReply{302, "", "text/plain", {}, {{"Location", "/loop"}}});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  for (const char* path : {"/to-file", "/to-closed-port", "/loop"}) {
    SCOPED_TRACE(path);
    auto r = client->get(server.url(path));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, HttpErrorKind::request) << r.error().message;
  }
}

TEST(HttpClient, LimitsAndCancellation) {
  LoopbackServer server;
  // "/held" answers only once the client has given up, so nothing but the client's own time limit or
  // its cancellation can end a request for it.
  std::promise<void> client_gave_up;
  std::atomic<bool> cancel_on_arrival{false};
  std::atomic<bool> cancelled{false};
  server.on("/held", [&, answer = client_gave_up.get_future().share()](const testing::LoopbackRequest&) {
    if (cancel_on_arrival) cancelled = true;
    answer.wait();
    LoopbackReply late;
    late.body = "late";
    return late;
  });
  server.on("/big", LoopbackReply{200, std::string(4096, 'x')});
  auto client = HttpClient::build({});
  ASSERT_TRUE(client);
  HttpRequestOptions quick;
  quick.limits = HttpLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(200), 1024};
  auto slow = client->get(server.url("/held"), quick);
  ASSERT_FALSE(slow);
  // The time limit ended it, not a refused or failed connection (on a busy machine the limit may
  // strike while still connecting).
  EXPECT_EQ(slow.error().kind, HttpErrorKind::request);
  EXPECT_THAT(slow.error().message, ::testing::MatchesRegex("(Operation|Connection) timed out after [0-9]+ milliseconds.*"));
  // Only the size limits this one (a loaded machine may take longer than the short time limit above).
  HttpRequestOptions small;
  small.limits = HttpLimits{};
  small.limits->max_body_bytes = 1024;
  auto big = client->get(server.url("/big"), small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, HttpErrorKind::too_large);

  // Cancelled once the server has the request.
  cancel_on_arrival = true;
  HttpRequestOptions cancellable;
  cancellable.cancelled = &cancelled;
  auto r = client->get(server.url("/held"), cancellable);
  client_gave_up.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::cancelled);
}

TEST(HttpClient, ManualProxyIsUsedEvenForLocalhost) {
  // The "proxy" is a loopback server that answers every request itself.
  LoopbackServer proxy;
  proxy.otherwise([](const testing::LoopbackRequest&) { return LoopbackReply{200, "via proxy"}; });
  auto client = HttpClient::build({false, true, "127.0.0.1:" + std::to_string(proxy.port())});
  ASSERT_TRUE(client) << client.error();
  auto r = client->get("http://localhost:9/quote");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "via proxy");
  EXPECT_EQ(proxy.requests().back().target, "http://localhost:9/quote");
}

}  // namespace
}  // namespace zentrova::settings
