// The loopback bridge in this process: its address rule, and menu items taken up by the window's
// menu handler on the main loop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dev_bridge.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

TEST(DevBridge, ListensOnTheLoopbackAddressOnly) {
  struct Case {
    const char* value;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", 0},         {"127.0.0.1:8080", 8080}, {"127.0.0.1:65535", 65535}, {"127.0.0.1:65536", {}},
      {"0.0.0.0:8080", {}},       {"localhost:8080", {}},   {"[::1]:8080", {}},         {"127.0.0.1", {}},
      {"127.0.0.1:", {}},         {"127.0.0.1:-1", {}},     {"127.0.0.1:80x", {}},      {"127.0.0.10:80", {}},
      {" 127.0.0.1:80", {}},      {"", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_address(c.value);
    ASSERT_EQ(parsed.has_value(), c.port.has_value()) << c.value;
    if (parsed) {
      EXPECT_EQ(parsed->port, *c.port);
      EXPECT_EQ(parsed->host, "127.0.0.1");
    } else {
      EXPECT_EQ(parsed.error(), "ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT (the bridge listens on the loopback address "
                                "only), not '" + std::string(c.value) + "'");
    }
  }
  auto a = make_bridge_token();
  auto b = make_bridge_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(DevBridge, MenuItemsReachTheMenuHandlerOnTheMainLoop) {
  testing::TempDir dir;
  platform::DesktopFolders folders{.config = dir / "config", .data = dir / "data", .log = dir / "logs",
                                   .home = dir / "home", .documents = dir / "home", .temp = dir / "tmp",
                                   .resources = std::nullopt};
  auto frontend = make_dev_bridge("127.0.0.1:0", folders);
  ASSERT_TRUE(frontend) << frontend.error();
  App app((*frontend)->take_platform());
  MainQueue queue;
  Dispatcher dispatcher;
  register_commands(dispatcher);
  CommandRouter router(app, dispatcher, queue);

  std::vector<std::string> chosen;
  std::thread::id handler_thread;
  platform::WindowEvents events;
  events.menu_item = [&](const std::string& id) {
    chosen.push_back(id);
    handler_thread = std::this_thread::get_id();
  };
  app.platform().set_window_events(events);

  ::testing::internal::CaptureStdout();
  auto started = (*frontend)->start(router);
  const std::string line = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(started) << started.error();
  const std::string prefix = "dev bridge: http://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  const int port = std::stoi(line.substr(prefix.size()));
  const std::string token = line.substr(line.find("?token=") + 7, 32);

  std::thread::id loop_thread;
  int status = -1;
  std::thread loop([&] {
    loop_thread = std::this_thread::get_id();
    status = (*frontend)->run(queue);
  });

  httplib::Client client("127.0.0.1", port);
  client.set_default_headers({{"X-Zentrova-Token", token}});
  client.set_read_timeout(std::chrono::seconds(120));  // a loaded machine may be slow to answer
  for (const char* id : {"menu_open_recent_0", "menu_about"}) {
    auto res = client.Post((std::string("/__test/menu/") + id).c_str(), "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // A synchronous call is queued behind the menu items: once it is answered, they have run.
  auto settings = client.Post("/invoke/get_settings", "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(chosen, (std::vector<std::string>{"menu_open_recent_0", "menu_about"}));
  EXPECT_EQ(handler_thread, loop_thread);

  queue.request_exit(7);
  loop.join();
  EXPECT_EQ(status, 7);
}

}  // namespace
}  // namespace zentrova::shell
