// The program's interactive runs as a user or a test driver meets them: without a display, through
// the loopback bridge, and with second launches handed to the running instance.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "program_child.h"
#include "support/item_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace zentrova {
namespace {

using nlohmann::json;
using testing::LoopbackReply;
using testing::LoopbackServer;
using testing::ok;
using testing::ProgramChild;
using testing::ProgramEnv;
using testing::TempDir;
using testing::wait_until;

// A failed command's reply: its text, of kind "other" naming no file.
json err(const std::string& text) { return json{{"err", text}, {"kind", "other"}, {"path", nullptr}}; }

// A loopback server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(m_fd, 16), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    for (int fd : m_accepted) ::close(fd);
    ::close(m_fd);
  }
  int port() const { return m_port; }
  // Waits until a client has connected, and keeps that connection open without a reply.
  void wait_for_client() {
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    m_accepted.push_back(fd);
  }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::vector<int> m_accepted;
};

class ProgramRuns : public ::testing::Test {
 protected:
  ProgramEnv bridge_env() const {
    ProgramEnv env{dir.path(), {}};
    env.extra["ZENTROVA_DEV_BRIDGE"] = "127.0.0.1:0";
    return env;
  }
  // A running bridge in dir/primary.
  std::unique_ptr<ProgramChild> start_bridge(const std::string& tag = "primary") {
    auto child = std::make_unique<ProgramChild>(bridge_env(), dir / "primary", std::vector<std::string>{}, tag);
    EXPECT_TRUE(child->wait_for_bridge()) << child->err();
    return child;
  }
  // Creates a portfolio file at `path` through the new-portfolio dialog.
  static void make_portfolio(const ProgramChild& bridge, const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    auto res = bridge.client()->Post("/__test/dialog", json::array({path.string()}).dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    ASSERT_EQ(bridge.invoke("new_portfolio")["ok"], path.string());
  }
  static json portfolio_path(const ProgramChild& bridge) { return bridge.invoke("get_portfolio_path"); }

  TempDir dir;
};

TEST_F(ProgramRuns, InteractiveStartFailuresEndWithStatus101) {
  struct Case {
    std::optional<std::string> bridge;
    std::vector<std::string> args;
    std::vector<std::string> in_err;
  };
  const Case cases[] = {
      {std::nullopt, {}, {"error while building gtk application: ", "xvfb-run", "ZENTROVA_DEV_BRIDGE"}},
      {std::nullopt, {"--file", "Depot.ztvdb"}, {"error while building gtk application: ", "xvfb-run"}},
      {"0.0.0.0:0", {}, {"ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT", "'0.0.0.0:0'"}},
      {"localhost:8080", {}, {"ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT"}},
      {"127.0.0.1:99999", {}, {"ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT"}},
      // A command line that does not parse is reported before any front end is built.
      {"127.0.0.1:0", {"--import-quotes-csv"}, {"missing value for --import-quotes-csv\n\nZentrova command-line options:"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    ProgramEnv env{dir / ("case" + std::to_string(n)), {}};
    env.extra["ZENTROVA_DEV_BRIDGE"] = c.bridge;
    ProgramChild child(env, dir / ("cwd" + std::to_string(n++)), c.args);
    EXPECT_EQ(child.wait_exit(), 101) << child.err();
    for (const auto& text : c.in_err) EXPECT_NE(child.err().find(text), std::string::npos) << child.err();
    EXPECT_EQ(child.out().find("dev bridge:"), std::string::npos);
  }

  // A port that is taken: the bridge cannot listen, the run ends after its set-up.
  SilentServer taken;
  const std::string address = "127.0.0.1:" + std::to_string(taken.port());
  ProgramEnv env{dir / "taken", {}};
  env.extra["ZENTROVA_DEV_BRIDGE"] = address;
  ProgramChild child(env, dir / "cwd-taken", {});
  EXPECT_EQ(child.wait_exit(), 101);
  EXPECT_EQ(child.err(), "dev bridge: failed to listen on " + address + "\n");
}

TEST_F(ProgramRuns, BridgeAnswersPageCallsOnlyWithTheToken) {
  auto bridge = start_bridge();
  // The address line: one line, a 32-digit lower-case hex token.
  EXPECT_EQ(bridge->token().size(), 32u);
  EXPECT_EQ(bridge->token().find_first_not_of("0123456789abcdef"), std::string::npos);

  auto settings = bridge->invoke("get_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings;
  EXPECT_TRUE(settings["ok"]["recentPortfolios"].is_array());
  EXPECT_EQ(bridge->invoke("get_Settings"), err("Command get_Settings not found"));
  EXPECT_EQ(bridge->invoke("list_recurring", json::object()),
            err("invalid args `itemId` for command `list_recurring`: command list_recurring missing required key itemId"));
  EXPECT_EQ(bridge->invoke("delete_item", {{"id", 7}}),
            err("invalid args `id` for command `delete_item`: invalid type: integer `7`, expected a string"));

  auto client = bridge->client();
  // An empty body is {}; a byte body is a byte body.
  auto empty = client->Post("/invoke/list_recurring", "", "application/json");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::parse(empty->body),
            err("invalid args `itemId` for command `list_recurring`: command list_recurring missing required key itemId"));
  auto bytes = client->Post("/invoke/list_recurring", std::string("\x00\x01\x02", 3), "application/octet-stream");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(json::parse(bytes->body),
            err("invalid args `itemId` for command `list_recurring`: command list_recurring expected a value for key "
                "itemId but the IPC call used a bytes payload"));
  auto settings_from_bytes = client->Post("/invoke/get_settings", std::string("\xff", 1), "application/octet-stream");
  ASSERT_TRUE(settings_from_bytes);
  EXPECT_TRUE(json::parse(settings_from_bytes->body).contains("ok"));
  auto not_json = client->Post("/invoke/get_settings", "{", "application/json");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);

  // Without the token (or with another one) nothing but the files is served.
  httplib::Client anonymous("127.0.0.1", bridge->port());
  httplib::Client wrong("127.0.0.1", bridge->port());
  wrong.set_default_headers({{"X-Zentrova-Token", std::string(32, '0')}});
  for (auto* c : {&anonymous, &wrong}) {
    auto invoke = c->Post("/invoke/get_settings", "{}", "application/json");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->status, 401);
    EXPECT_EQ(c->Post("/__test/dialog", "[null]", "application/json")->status, 401);
    EXPECT_EQ(c->Post("/__test/menu/menu_about", "", "text/plain")->status, 401);
    EXPECT_EQ(c->Get("/__test/window")->status, 401);
    EXPECT_EQ(c->Post("/window/title", "\"x\"", "application/json")->status, 401);
    EXPECT_EQ(c->Post("/window/ready", "\"\"", "application/json")->status, 401);
    EXPECT_EQ(c->Post("/window/chart-drawn", "\"\"", "application/json")->status, 401);
    EXPECT_EQ(c->Get("/events?token=" + std::string(32, '1'))->status, 401);
  }
  // The file GETs need no token, and follow the window's lookup: an interface route is the index page.
  auto index = anonymous.Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto route = anonymous.Get("/portfolio");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->body, index->body);
}

TEST_F(ProgramRuns, WindowCallsDialogsAndQuitThroughTheBridge) {
  auto bridge = start_bridge();
  auto client = bridge->client();
  auto window = [&] { return json::parse(client->Get("/__test/window")->body); };
  EXPECT_EQ(client->Get("/__test/window")->body, R"({"title":"Brantheon","backgroundColor":null,"quitRequested":false})");

  EXPECT_EQ(client->Post("/window/title", "\"Depot \\u00e4\"", "application/json")->status, 200);
  EXPECT_EQ(client->Post("/window/background-color", "\"#1e1e1e\"", "application/json")->status, 200);
  EXPECT_EQ(client->Post("/window/title", "42", "application/json")->status, 400);
  // The page's reports that its launch is over and that the chart's first picture is on screen are
  // taken (and logged) without changing the window.
  EXPECT_EQ(client->Post("/window/ready", "\"\"", "application/json")->body, R"({"ok":null})");
  EXPECT_EQ(client->Post("/window/chart-drawn", "\"\"", "application/json")->body, R"({"ok":null})");
  EXPECT_EQ(window(), (json{{"title", "Depot \xC3\xA4"}, {"backgroundColor", "#1e1e1e"}, {"quitRequested", false}}));

  // Dialog answers: a path, then nothing queued (cancelled).
  ASSERT_EQ(bridge->invoke("prepare_startup_portfolio").count("ok"), 1u);
  const auto first = portfolio_path(*bridge)["ok"].get<std::string>();
  const auto other = dir / "docs" / "Other.ztvdb";
  make_portfolio(*bridge, other);
  EXPECT_EQ(client->Post("/__test/dialog", json::array({first}).dump(), "application/json")->status, 200);
  EXPECT_EQ(bridge->invoke("open_portfolio"), ok(first));
  EXPECT_EQ(bridge->invoke("open_portfolio"), ok(nullptr));
  EXPECT_EQ(portfolio_path(*bridge), ok(first));
  for (const char* bad : {"{}", "[1]", "[\"a\", {}]", "nope"}) {
    EXPECT_EQ(client->Post("/__test/dialog", bad, "application/json")->status, 400) << bad;
  }

  // A menu item is taken up as a main-queue task; an id without an action does nothing.
  EXPECT_EQ(client->Post("/__test/menu/no_such_item", "", "text/plain")->status, 200);
  EXPECT_EQ(portfolio_path(*bridge), ok(first));

  EXPECT_EQ(bridge->invoke("quit_app"), ok(nullptr));
  EXPECT_EQ(window()["quitRequested"], true);
  // The bridge keeps serving after a quit request; only a signal ends it.
  EXPECT_EQ(portfolio_path(*bridge), ok(first));
}

// Reads an event stream until `frames` events have arrived.
class EventReader {
 public:
  EventReader(const ProgramChild& bridge, std::size_t frames)
      : m_client("127.0.0.1", bridge.port()), m_path("/events?token=" + bridge.token()), m_frames(frames) {
    m_client.set_read_timeout(300, 0);
    m_thread = std::thread([this] {
      (void)m_client.Get(m_path.c_str(), [this](const char* data, std::size_t size) {
        std::lock_guard lock(m_mutex);
        m_text.append(data, size);
        return count_events() < m_frames;
      });
    });
  }
  ~EventReader() { m_thread.join(); }
  void wait_connected() {
    wait_until([&] {
      std::lock_guard lock(m_mutex);
      return m_text.find(": connected\n\n") != std::string::npos;
    });
  }
  std::string events() {
    m_thread.join();
    m_thread = std::thread([] {});
    auto at = m_text.find("event: ");
    return at == std::string::npos ? std::string() : m_text.substr(at);
  }

 private:
  std::size_t count_events() const {
    std::size_t n = 0;
    for (auto at = m_text.find("event: "); at != std::string::npos; at = m_text.find("event: ", at + 1)) ++n;
    return m_text.ends_with("\n\n") ? n : n - 1;
  }
  httplib::Client m_client;
  std::string m_path;
  std::size_t m_frames;
  std::mutex m_mutex;
  std::string m_text;
  std::thread m_thread;
};

TEST_F(ProgramRuns, EveryStreamGetsEveryEventInEmissionOrder) {
  auto bridge = start_bridge();
  ASSERT_EQ(bridge->invoke("prepare_startup_portfolio").count("ok"), 1u);
  const auto path = portfolio_path(*bridge)["ok"];
  constexpr int kRounds = 100;
  EventReader one(*bridge, 2 * kRounds);
  EventReader two(*bridge, 2 * kRounds);
  one.wait_connected();
  two.wait_connected();

  std::string expected;
  for (int i = 0; i < kRounds; ++i) {
    json server = {{"name", "S" + std::to_string(i)},
                   {"url", "http://127.0.0.1:1/{symbol}"},
                   {"numberFormat", "en-US"},
                   {"htmlSelector", ".p"},
                   {"regex", ""},
                   {"jsRendered", false}};
    ASSERT_EQ(bridge->invoke("save_server", {{"server", server}}).count("ok"), 1u);
    ASSERT_EQ(bridge->invoke("open_recent_portfolio", {{"filePath", path}}), ok(path));
    expected += "event: menu:servers-reload\ndata: null\n\nevent: menu:portfolio-changed\ndata: null\n\n";
  }
  EXPECT_EQ(one.events(), expected);
  EXPECT_EQ(two.events(), expected);
}

TEST_F(ProgramRuns, MenuItemsReachThePageAsEvents) {
  auto bridge = start_bridge();
  EventReader reader(*bridge, 2);
  reader.wait_connected();
  auto client = bridge->client();
  for (const char* id : {"menu_open_settings", "menu_about"}) {
    auto res = client->Post(std::string("/__test/menu/") + id, "", "text/plain");
    ASSERT_TRUE(res) << id;
    EXPECT_EQ(res->status, 200) << id;
  }
  const std::string events = reader.events();
  const std::string settings = "event: menu:open-settings\ndata: null\n\n";
  ASSERT_TRUE(events.starts_with(settings)) << events;
  const std::string about_head = "event: menu:about\ndata: ";
  ASSERT_EQ(events.substr(settings.size(), about_head.size()), about_head) << events;
  ASSERT_TRUE(events.ends_with("\n\n")) << events;
  const auto payload = events.substr(settings.size() + about_head.size(),
                                     events.size() - settings.size() - about_head.size() - 2);
  const auto about = json::parse(payload, nullptr, false);
  ASSERT_TRUE(about.is_object()) << payload;
  EXPECT_EQ(about["appName"], "Brantheon");
  ASSERT_TRUE(about["iconDataUrl"].is_string()) << payload;
  EXPECT_TRUE(about["iconDataUrl"].get<std::string>().starts_with("data:image/png;base64,")) << payload.substr(0, 200);
}

TEST_F(ProgramRuns, SecondLaunchesOpenTheirPortfolioInTheRunningInstance) {
  auto primary = start_bridge();
  ASSERT_EQ(primary->invoke("prepare_startup_portfolio").count("ok"), 1u);
  const json first = portfolio_path(*primary)["ok"];
  const auto elsewhere = dir / "elsewhere";
  make_portfolio(*primary, elsewhere / "Relative.ztvdb");
  make_portfolio(*primary, elsewhere / "My Depot.ztvdb");
  ASSERT_EQ(primary->invoke("open_recent_portfolio", {{"filePath", first}}), ok(first));

  // Every second launch ends at once with status 0 and writes nothing.
  auto launch = [&](const std::vector<std::string>& args, const std::string& tag) {
    ProgramChild second(bridge_env(), elsewhere, args, tag);
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(second.err(), "");
  };

  // No arguments: nothing happens.
  launch({}, "empty");
  EXPECT_EQ(portfolio_path(*primary), ok(first));

  // A command line that does not parse: logged by the running instance, nothing changes.
  launch({"--import-quotes-csv"}, "bad");
  EXPECT_EQ(portfolio_path(*primary), ok(first));
  primary->wait_for_output("failed to parse single-instance launch arguments: missing value for --import-quotes-csv");

  // A relative --file resolves against the second launch's working folder.
  launch({"--file", "Relative.ztvdb"}, "relative");
  EXPECT_EQ(portfolio_path(*primary), ok((elsewhere / "Relative.ztvdb").string()));

  // A document URL with an encoded blank.
  launch({"file://" + elsewhere.string() + "/My%20Depot.ztvdb"}, "url");
  EXPECT_EQ(portfolio_path(*primary), ok((elsewhere / "My Depot.ztvdb").string()));
  auto settings = primary->invoke("get_settings")["ok"];
  EXPECT_EQ(settings["recentPortfolios"][0], (elsewhere / "My Depot.ztvdb").string());
}

// Command-line runs write the settings file while the window holds the settings in its cache; a
// later second launch or Open Recent opens the file it names, and a second launch naming a file that
// is not there leaves the open portfolio and the recorded settings alone.
TEST_F(ProgramRuns, OpenRequestsAfterCommandLineRunsOpenWhatTheyName) {
  auto primary = start_bridge();
  ASSERT_EQ(primary->invoke("prepare_startup_portfolio").count("ok"), 1u);
  const json first = portfolio_path(*primary)["ok"];
  const auto docs = dir / "docs";
  const json other = (docs / "B.ztvdb").string();
  make_portfolio(*primary, docs / "B.ztvdb");
  ASSERT_EQ(primary->invoke("open_recent_portfolio", {{"filePath", first}}), ok(first));

  // A window-less run on a portfolio records it as the last one in the shared settings file.
  auto command_line_run = [&](const std::string& file, const std::string& tag) {
    ProgramChild cli(ProgramEnv{dir.path(), {}}, docs, {"--file", file, "--export-transactions-csv", tag + ".csv"}, tag);
    EXPECT_EQ(cli.wait_exit(), 0) << cli.err();
  };
  auto launch = [&](const std::vector<std::string>& args, const std::string& tag) {
    ProgramChild second(bridge_env(), docs, args, tag);
    EXPECT_EQ(second.wait_exit(), 0) << second.err();
  };

  command_line_run("B.ztvdb", "cli-b");
  launch({"--file", "B.ztvdb"}, "second-b");
  EXPECT_EQ(portfolio_path(*primary), ok(other));
  EXPECT_EQ(primary->invoke("get_settings")["ok"]["lastPortfolioPath"], other);

  command_line_run(first.get<std::string>(), "cli-first");
  EXPECT_EQ(primary->invoke("open_recent_portfolio", {{"filePath", first}}), ok(first));
  EXPECT_EQ(portfolio_path(*primary), ok(first));

  const auto settings_before = primary->invoke("get_settings")["ok"];
  launch({"--file", "Gone.ztvdb"}, "second-gone");
  const std::string gone = (docs / "Gone.ztvdb").string();
  primary->wait_for_output("failed to handle single-instance portfolio open request '" + gone +
                           "': portfolio file does not exist: " + gone);
  launch({"file://" + docs.string() + "/Gone%20Too.ztvdb"}, "url-gone");
  const std::string gone_too = (docs / "Gone Too.ztvdb").string();
  primary->wait_for_output("failed to handle native portfolio open request '" + gone_too +
                           "': portfolio file does not exist: " + gone_too);
  // A window-less run on a missing file fails before it records the file anywhere.
  ProgramChild cli_gone(ProgramEnv{dir.path(), {}}, docs, {"--file", "Gone.ztvdb", "--export-quotes-csv", "q.csv"},
                        "cli-gone");
  EXPECT_EQ(cli_gone.wait_exit(), 1);
  EXPECT_EQ(cli_gone.err(), "Zentrova CLI error: portfolio file does not exist: " + gone + "\n");
  EXPECT_FALSE(std::filesystem::exists(docs / "q.csv"));
  EXPECT_EQ(portfolio_path(*primary), ok(first));
  EXPECT_EQ(primary->invoke("get_settings")["ok"], settings_before);
}

TEST_F(ProgramRuns, AKilledInstanceIsReplacedByTheNextLaunch) {
  const auto before = dir / "docs" / "Before Kill.ztvdb";
  {
    auto dead = start_bridge();
    ASSERT_EQ(dead->invoke("prepare_startup_portfolio").count("ok"), 1u);
    make_portfolio(*dead, before);
    dead->send(SIGKILL);
    EXPECT_EQ(dead->wait_exit(), -1);
  }
  auto socket_folder = dir / "run" / "org.zentrova.app";
  bool stale_socket = false;
  for (const auto& e : std::filesystem::directory_iterator(socket_folder)) stale_socket |= e.path().extension() == ".sock";
  ASSERT_TRUE(stale_socket);

  // The next launch becomes the running instance; the document it was started with is open before
  // the page's first call.
  const std::vector<std::string> args{"file://" + (dir / "docs").string() + "/Before%20Kill.ztvdb"};
  auto next = std::make_unique<ProgramChild>(bridge_env(), dir / "next", args, "next");
  ASSERT_TRUE(next->wait_for_bridge()) << next->err();
  const json first = before.string();
  EXPECT_EQ(portfolio_path(*next), ok(first));
  const auto target = dir / "next" / "Later.ztvdb";
  make_portfolio(*next, target);
  ASSERT_EQ(next->invoke("open_recent_portfolio", {{"filePath", first}}), ok(first));

  ProgramChild second(bridge_env(), dir / "next", {"Later.ztvdb"}, "second");
  EXPECT_EQ(second.wait_exit(), 0) << second.err();
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(portfolio_path(*next), ok(target.string()));
}

TEST_F(ProgramRuns, SigtermEndsTheRunWhileAFetchHangs) {
  SilentServer hung;
  auto bridge = start_bridge();
  json server = {{"name", "Hung"},
                 {"url", "http://127.0.0.1:" + std::to_string(hung.port()) + "/{symbol}"},
                 {"numberFormat", "en-US"},
                 {"htmlSelector", ".p"},
                 {"regex", ""},
                 {"jsRendered", false}};
  std::thread call([&] {
    httplib::Client c("127.0.0.1", bridge->port());
    c.set_default_headers({{"X-Zentrova-Token", bridge->token()}});
    c.set_read_timeout(300, 0);
    (void)c.Post("/invoke/test_server", json{{"server", server}, {"symbol", "ABC"}}.dump(), "application/json");
  });
  hung.wait_for_client();
  bridge->send(SIGTERM);
  // The fetch would hold a worker for its whole request time limit; the exit must not wait for it.
  // The bound is far above the program's own exit wait and far below that limit.
  auto status = bridge->wait_exit_for(std::chrono::seconds(15));
  EXPECT_EQ(status, std::optional<int>(0));
  call.join();
}

TEST_F(ProgramRuns, SigintEndsAnIdleRunWithStatusZero) {
  auto bridge = start_bridge();
  bridge->send(SIGINT);
  EXPECT_EQ(bridge->wait_exit(), 0);
  // The instance is gone: the next launch becomes the running instance.
  auto next = start_bridge("next");
  EXPECT_EQ(next->invoke("get_settings").count("ok"), 1u);
}

// A connection to a bridge; -1 when it cannot be made.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Cancel during a refresh ends queries still running over the answers: every answer brings a
// pattern of its own per element, slow to compile, so that its query alone would take minutes. The
// refresh answers soon after the Cancel (the bound is far above what ending the queries takes, far
// below what running them would), every item "Cancelled".
TEST_F(ProgramRuns, CancelEndsTheQueriesOfARefresh) {
  json answer = {{"a", json::array()}};
  for (int i = 0; i < 40000; ++i) answer["a"].push_back({{"s", "1"}, {"p", "\\p{L}{4}" + std::to_string(i)}});
  LoopbackServer http;
  http.otherwise([body = answer.dump()](const testing::LoopbackRequest&) {
    LoopbackReply reply;
    reply.body = body;
    reply.content_type = "application/json";
    return reply;
  });
  const json server = {
      {"name", "loop"},          {"url", http.url("/q/{symbol}")}, {"selectorMode", "jsonPath"},
      {"htmlSelector", nullptr}, {"numberFormat", "en-US"},        {"jsonPath", {{"price", "$.a[?match(@.s,@.p)].s"}}},
      {"jsRendered", false}};
  json items = json::array();
  for (int n = 1; n <= 10; ++n) {
    items.push_back(testing::item_with_symbol("S" + std::to_string(n)).id(std::to_string(n)).server("loop").json());
  }
  auto bridge = start_bridge();
  std::promise<json> refreshed;
  auto reply = refreshed.get_future();
  std::thread call([&] { refreshed.set_value(bridge->invoke("fetch_quotes", {{"items", items}, {"servers", {server}}})); });
  wait_until([&] { return http.request_count() == 10; });  // every answer downloaded, the queries running
  EXPECT_EQ(bridge->invoke("cancel_fetch_quotes"), ok(true));
  const bool answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!answered) bridge->send(SIGKILL);
  call.join();
  ASSERT_TRUE(answered) << "the refresh went on after the Cancel";
  const json results = reply.get();
  ASSERT_EQ(results["ok"].size(), 10u) << results;
  for (const auto& r : results["ok"]) EXPECT_EQ(r["error"], "Cancelled") << r;
}

// What the bridge reads is capped however a body is framed: a chunked body is cut off at the cap
// (the bridge closes the connection, the client's writes fail), a body under the cap whose document
// would take gigabytes is refused while it is read, and the process stays far below either size.
TEST_F(ProgramRuns, BridgeCapsBodiesHoweverFramed) {
  auto bridge = start_bridge();
  const int fd = connect_to(bridge->port());
  ASSERT_GE(fd, 0);
  const timeval limit{120, 0};  // a loaded machine may stall; a bridge that reads on is caught by the count
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const std::string head = "POST /invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zentrova-Token: " + bridge->token() +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";  // 1 MiB of white space
  std::size_t sent_mib = 0;
  for (; sent_mib < 600; ++sent_mib) {
    std::size_t at = 0;
    while (at < chunk.size()) {
      const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (at < chunk.size()) break;
  }
  ::close(fd);
  EXPECT_LT(sent_mib, 600u) << "the bridge read a 600 MiB chunked body to its end";

  EXPECT_TRUE(bridge->invoke("get_settings").contains("ok"));
}

// A body under the size cap whose document would take a gigabyte is refused with its reason and
// stores nothing: 16 million values in 32 MiB, generated block by block as they are sent, so the
// test never holds them. What is asserted is the answer and the stored quotes, not a duration or a
// size of memory. (The body is kept far below the 256 MiB cap: the bridge drops a request whose body
// has not arrived 10 s after its first byte, and a loaded machine sent 220 MiB in no less.)
TEST_F(ProgramRuns, AHugeArrayUnderTheCapIsRefusedAndStoresNothing) {
  auto bridge = start_bridge();
  const json prices_before = bridge->invoke("get_latest_prices");
  ASSERT_TRUE(prices_before.contains("ok")) << prices_before;

  std::string block;
  for (int i = 0; i < (1 << 19); ++i) block += "0,";  // 1 MiB
  constexpr int kBlocks = 32;
  const std::string prefix = R"({"rows":[)", suffix = "]}";
  const std::size_t length = prefix.size() + block.size() * kBlocks - 1 + suffix.size();  // no comma after the last row
  ASSERT_LT(length, std::size_t{256} << 20) << "the body must stay under the bridge's size cap";

  const int fd = connect_to(bridge->port());
  ASSERT_GE(fd, 0);
  const timeval limit{120, 0};  // a loaded machine may stall; the outcome, not the time, is asserted
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto send_all = [fd](std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  const std::string head = "POST /invoke/save_bulk_quotes HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zentrova-Token: " +
                           bridge->token() + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n";
  bool sent = send_all(head) && send_all(prefix);
  for (int b = 0; sent && b < kBlocks; ++b) {
    sent = send_all(b + 1 < kBlocks ? std::string_view(block) : std::string_view(block).substr(0, block.size() - 1));
  }
  sent = sent && send_all(suffix);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(sent) << "the bridge stopped reading a body under its cap";
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
  const auto body_at = answer.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos) << answer;
  EXPECT_EQ(json::parse(answer.substr(body_at + 4)), err("the body is too large (its document needs more than 512 MiB)"));

  EXPECT_EQ(bridge->invoke("get_latest_prices"), prices_before) << "a refused body stored quotes";
  EXPECT_TRUE(bridge->invoke("get_settings").contains("ok"));
}

// Hundreds of clients that trickle their request heads hold no worker: a call with the token is
// answered while most of them still wait, and those past the limit for one peer are dropped oldest
// first.
TEST_F(ProgramRuns, SlowClientsDoNotHoldTheTokensCalls) {
  auto bridge = start_bridge();
  std::vector<int> slow;
  for (int i = 0; i < 400; ++i) {
    const int fd = connect_to(bridge->port());
    ASSERT_GE(fd, 0);
    const std::string part = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: a";
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    slow.push_back(fd);
  }
  EXPECT_TRUE(bridge->invoke("get_settings").contains("ok"));
  const auto closed_by_bridge = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  };
  wait_until([&] { return closed_by_bridge(slow.front()); });  // the oldest are dropped first
  for (int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace zentrova
