// The loopback bridge in this process: its address rule, and menu items taken up by the window's
// menu handler on the main loop.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dev_bridge.h"
#include "support/temp_dir.h"
#include "webassets/webassets.h"

namespace zentrova::shell {
namespace {

TEST(DevBridge, ListensOnTheLoopbackAddressOnly) {
  struct Case {
    const char* value;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"127.0.0.1:0", 0},         {"127.0.0.1:8080", 8080},
      {"127.0.0.1:65535", 65535}, {"127.0.0.1:65536", {}},
      {"0.0.0.0:8080", {}},       {"localhost:8080", {}},
      {"[::1]:8080", {}},         {"127.0.0.1", {}},
      {"127.0.0.1:", {}},         {"127.0.0.1:-1", {}},
      {"127.0.0.1:80x", {}},      {"127.0.0.10:80", {}},
      {" 127.0.0.1:80", {}},      {"", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bridge_address(c.value);
    ASSERT_EQ(parsed.has_value(), c.port.has_value()) << c.value;
    if (parsed) {
      EXPECT_EQ(parsed->port, *c.port);
      EXPECT_EQ(parsed->host, "127.0.0.1");
    } else {
      EXPECT_EQ(parsed.error(),
                "ZENTROVA_DEV_BRIDGE must be 127.0.0.1:PORT (the bridge listens on the loopback address "
                "only), not '" +
                    std::string(c.value) + "'");
    }
  }
  auto a = make_bridge_token();
  auto b = make_bridge_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

// A bridge on a free port with its main loop on a thread of its own, stopped when it goes.
struct RunningBridge {
  testing::TempDir dir;
  std::unique_ptr<App> app;
  MainQueue queue;
  Dispatcher dispatcher;
  std::unique_ptr<CommandRouter> router;
  std::unique_ptr<Frontend> frontend;
  int port = 0;
  std::string token;
  std::thread::id loop_thread;
  int status = -1;
  std::thread loop;

  void start(const std::function<void(App&)>& before_start = {}) {
    platform::DesktopFolders folders{.config = dir / "config",
                                     .data = dir / "data",
                                     .log = dir / "logs",
                                     .home = dir / "home",
                                     .documents = dir / "home",
                                     .temp = dir / "tmp",
                                     .resources = std::nullopt};
    auto made = make_dev_bridge("127.0.0.1:0", folders);
    ASSERT_TRUE(made) << made.error();
    frontend = std::move(*made);
    app = std::make_unique<App>(frontend->take_platform());
    register_commands(dispatcher);
    router = std::make_unique<CommandRouter>(*app, dispatcher, queue);
    if (before_start) before_start(*app);

    ::testing::internal::CaptureStdout();
    auto started = frontend->start(*router);
    const std::string line = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << started.error();
    const std::string prefix = "dev bridge: http://127.0.0.1:";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    port = std::stoi(line.substr(prefix.size()));
    token = line.substr(line.find("?token=") + 7, 32);
    loop = std::thread([this] {
      loop_thread = std::this_thread::get_id();
      status = frontend->run(queue);
    });
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_default_headers({{"X-Zentrova-Token", token}});
    c.set_read_timeout(std::chrono::seconds(120));  // a loaded machine may be slow to answer
    c.set_decompress(false);
    return c;
  }

  int stop(int code = 0) {
    if (loop.joinable()) {
      queue.request_exit(code);
      loop.join();
    }
    return status;
  }
  ~RunningBridge() { stop(); }
};

TEST(DevBridge, MenuItemsReachTheMenuHandlerOnTheMainLoop) {
  std::vector<std::string> chosen;
  std::thread::id handler_thread;
  RunningBridge bridge;
  bridge.start([&](App& app) {
    platform::WindowEvents events;
    events.menu_item = [&](const std::string& id) {
      chosen.push_back(id);
      handler_thread = std::this_thread::get_id();
    };
    app.platform().set_window_events(events);
  });
  ASSERT_FALSE(HasFatalFailure());

  auto client = bridge.client();
  for (const char* id : {"menu_open_recent_0", "menu_about"}) {
    auto res = client.Post((std::string("/__test/menu/") + id).c_str(), "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // A synchronous call is queued behind the menu items: once it is answered, they have run.
  auto settings = client.Post("/invoke/get_settings", "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(chosen, (std::vector<std::string>{"menu_open_recent_0", "menu_about"}));
  EXPECT_EQ(handler_thread, bridge.loop_thread);
  EXPECT_EQ(bridge.stop(7), 7);
}

// Sends `request` on a fresh connection and answers the first line of the reply ("" when the
// connection closed without one).
std::string first_reply_line(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[512];
  for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

// A client that sends its request a byte at a time (each byte within the read timeout) is cut off
// once the request has taken too long to arrive, and the bridge answers others meanwhile.
TEST(DevBridge, AClientTricklingItsHeadersIsCutOff) {
  RunningBridge bridge;
  bridge.start();
  ASSERT_FALSE(HasFatalFailure());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(bridge.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  std::string reply;
  bool closed = false;
  auto client = bridge.client();
  // One byte every 100 ms, for two minutes at most; the header never ends.
  for (int i = 0; i < 1200 && !closed; ++i) {
    const char byte = i < static_cast<int>(head.size()) ? head[i] : 'a';
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) closed = true;
    pollfd p{fd, POLLIN, 0};
    for (char buf[512]; !closed && ::poll(&p, 1, 100) > 0;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) closed = true;
      else reply.append(buf, n);
    }
    if (i == 20) {
      auto ok = client.Post("/invoke/get_settings", "{}", "application/json");
      ASSERT_TRUE(ok);
      EXPECT_EQ(ok->status, 200);
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "the bridge still holds the connection";
  EXPECT_FALSE(reply.starts_with("HTTP/1.1 200")) << reply;
}

// A caller without the token is answered before the bridge reads its body: a declared gigabyte is
// never taken in; with the token, the bridge goes on answering.
TEST(DevBridge, TheTokenIsCheckedBeforeTheBodyIsRead) {
  RunningBridge bridge;
  bridge.start();
  ASSERT_FALSE(HasFatalFailure());
  const std::string head =
      "POST /invoke/get_settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 1073741824\r\n";
  for (const char* token : {"", "X-Zentrova-Token: 0000\r\n"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(first_reply_line(bridge.port, head + token + "\r\n{"), "HTTP/1.1 401 Unauthorized");
  }
  auto client = bridge.client();
  auto ok = client.Post("/invoke/get_settings", "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

// Nothing is compressed on the fly (a large reply took seconds at the library's default level):
// embedded files go out as their packed Brotli stream to a client that takes "br", as they are to
// any other, and command replies always as they are.
TEST(DevBridge, FilesGoOutAsPackedAndRepliesAsTheyAre) {
  RunningBridge bridge;
  bridge.start();
  ASSERT_FALSE(HasFatalFailure());
  std::string script;
  for (const auto& f : webassets::list_files()) {
    if (f.path.ends_with(".js")) script = std::string(f.path);
  }
  ASSERT_FALSE(script.empty());
  const auto packed = webassets::serve_packed(script);
  const auto plain = webassets::find_file(script);
  ASSERT_TRUE(packed && plain);

  struct Case {
    const char* offer;
    bool brotli;
  };
  const Case cases[] = {
      {"gzip, deflate, br", true},
      {"BR", true},
      {"gzip;q=1, br;q=0.5", true},
      {"*", true},
      {"gzip, br;q=0", false},
      {"gzip", false},
      {"", false},
      {"br;q=0.000", false},
  };
  auto client = bridge.client();
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (*c.offer) headers.emplace("Accept-Encoding", c.offer);
    auto res = client.Get(script.c_str(), headers);
    ASSERT_TRUE(res) << c.offer;
    EXPECT_EQ(res->status, 200) << c.offer;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript") << c.offer;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.brotli ? "br" : "") << c.offer;
    EXPECT_TRUE(res->body == (c.brotli ? std::string(packed->brotli) : *plain)) << c.offer;
  }
  auto reply = client.Post("/invoke/get_app_version", {{"Accept-Encoding", "br, gzip"}}, "{}", "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->get_header_value("Content-Encoding"), "");
  EXPECT_TRUE(reply->body.starts_with("{\"ok\":\"")) << reply->body;
}

}  // namespace
}  // namespace zentrova::shell
