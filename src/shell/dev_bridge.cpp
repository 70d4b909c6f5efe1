#include "shell/dev_bridge.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/logging.h"
#include "base/version.h"
#include "extract/bounded_json.h"
#include "platform/headless_platform.h"
#include "records/words.h"
#include "session/error_kind.h"
#include "shell/bridge_events.h"
#include "shell/bridge_files.h"
#include "shell/bridge_server.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kLoopbackHost = "127.0.0.1";
constexpr const char* kJsonType = "application/json";
// The memory a command's arguments may take as a document (estimated while they are read).
constexpr std::size_t kMaxArgumentsTreeBytes = std::size_t{512} << 20;

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string ok_body(std::string_view value_json) { return "{\"ok\":" + std::string(value_json) + "}"; }
std::string err_body(std::string_view text) { return records::to_compact(session::error_reply(text)); }

// A request body read as JSON, with the memory of its document bounded (a large array of small
// values takes many times its text). Fails with the status to answer: 400 for text that is not JSON
// (`not_json` is the text to answer), 413 for a document past kMaxArgumentsTreeBytes.
struct BodyRefusal {
  int status = 400;
  std::string text;
};
std::expected<json, BodyRefusal> read_body_json(std::string_view body, std::string_view not_json) {
  extract::ParseLimits limits;
  limits.max_tree_bytes = kMaxArgumentsTreeBytes;
  auto read = extract::read_json_bounded(body, limits);
  if (read) return std::move(*read);
  if (read.error().kind == extract::JsonReadError::Kind::TooLarge) {
    return std::unexpected(BodyRefusal{413, "the body is too large (its document needs more than " +
                                                std::to_string(kMaxArgumentsTreeBytes >> 20) + " MiB)"});
  }
  return std::unexpected(BodyRefusal{400, std::string(not_json)});
}

class DevBridge final : public Frontend {
 public:
  DevBridge(BridgeAddress address, std::string token, std::unique_ptr<platform::HeadlessPlatform> platform)
      : m_address(std::move(address)),
        m_token(std::move(token)),
        m_owned(std::move(platform)),
        m_platform(*m_owned),
        m_server(m_token) {
    (void)m_platform.set_window_title(kProductName);
    m_platform.set_event_listener([this](const platform::RecordedEvent& e) { m_events.publish(e.name, e.payload_json); });
  }

  ~DevBridge() override {
    m_events.stop();
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.stop_connections();
  }

  std::unique_ptr<platform::Platform> take_platform() override { return std::move(m_owned); }

  Status start(const CommandRouter& router) override {
    m_router = &router;
    // Menu items posted as soon as the address is printed wait in the queue for the loop.
    m_queue = &router.queue();
    // The library's threads only hand accepted connections to the scheduler.
    m_server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    m_server.set_keep_alive_max_count(1'000'000);
    m_server.set_keep_alive_timeout(kIdleTimeout.count());
    m_server.set_read_timeout(kReadTimeout);
    m_server.set_payload_max_length(kMaxBodyBytes);
    m_server.set_tcp_nodelay(true);
    // Replies over the loopback go out as they are: compressing a large reply costs seconds and saves
    // nothing on this link. httplib compresses whenever a request offers a coding, so the offer is
    // moved to a header of our own before routing (the request object is the server's, not const);
    // embedded files are then answered with their packed Brotli stream when "br" was offered.
    // The token is checked here, before the server reads a body: a caller without it costs nothing.
    m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (needs_token(req) && !authorised(req, req.method == "GET")) {
        answer(res, 401, err_body("missing or wrong token"));
        return httplib::Server::HandlerResponse::Handled;
      }
      // A coded body would be expanded past every cap on what is read: refused before it is read.
      if (req.has_header("Content-Encoding")) {
        answer(res, 415, err_body("request bodies are taken without a content coding"));
        return httplib::Server::HandlerResponse::Handled;
      }
      set_aside_coding_offer(req);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes();
    const std::string host(m_address.host);
    int port = m_address.port;
    // The library's options are applied to each candidate socket just before its bind; the one it
    // keeps listening on is the last one seen here.
    socket_t listening = INVALID_SOCKET;
    m_server.set_socket_options([&listening](socket_t sock) {
      httplib::default_socket_options(sock);
      listening = sock;
    });
    if (port == 0) {
      port = m_server.bind_to_any_port(host);
      if (port < 0) return fail("dev bridge: failed to listen on " + host + ":0");
    } else if (!m_server.bind_to_port(host, port)) {
      return fail("dev bridge: failed to listen on " + host + ":" + std::to_string(port));
    }
    m_server.set_socket_options(httplib::default_socket_options);
    // The library listens with a queue of 5: a page opening its connections at once (its files, its
    // calls, the event stream), each reconnecting after five answers, overflows it on a busy machine,
    // and every SYN dropped costs that request a 1 s retransmission. A second listen() only changes
    // the queue's length.
    if (listening != INVALID_SOCKET) ::listen(listening, kAcceptQueue);
    m_thread = std::thread([this] { (void)m_server.listen_after_bind(); });
    const std::string line = "dev bridge: http://" + host + ":" + std::to_string(port) + "/?token=" + m_token + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }

  int run(MainQueue& queue) override {
    m_queue = &queue;
    int status = queue.run_until_exit();
    m_events.stop();
    return status;
  }

 private:
  // Everything but the embedded files: commands, window calls, the event stream, the test hooks.
  static bool needs_token(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return true;
    return req.path == "/events" || req.path.starts_with("/__test/");
  }

  bool authorised(const httplib::Request& req, bool query_allowed) const {
    if (req.has_header(kTokenHeader)) return same_token(req.get_header_value(kTokenHeader), m_token);
    if (query_allowed && req.has_param("token")) return same_token(req.get_param_value("token"), m_token);
    return false;
  }

  static void answer(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_content(std::move(body), kJsonType);
  }

  // Wraps a handler that needs the token.
  template <class F>
  auto guarded(F handler, bool query_allowed = false) {
    return [this, handler, query_allowed](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, query_allowed)) {
        answer(res, 401, err_body("missing or wrong token"));
        return;
      }
      handler(req, res);
    };
  }

  // The bridge's path of a window call.
  static std::string window_path(records::WindowCall call) { return "/" + std::string(records::name_of(call)); }

  void routes() {
    m_server.Post(R"(/invoke/([^/]+))",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); }));
    m_server.Get("/events", guarded([this](const httplib::Request&, httplib::Response& res) { m_events.serve(res); }, true));
    m_server.Post(window_path(records::WindowCall::title),
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                    window_call(req, res, [this](const std::string& v) { return m_platform.set_window_title(v); });
                  }));
    m_server.Post(window_path(records::WindowCall::background_color),
                  guarded([this](const httplib::Request& req, httplib::Response& res) {
                    window_call(req, res,
                                [this](const std::string& v) { return m_platform.set_window_background_color(v); });
                  }));
    for (const auto& [call, line] :
         {std::pair{records::WindowCall::ready, kPageReadyLog}, {records::WindowCall::chart_drawn, kChartDrawnLog}}) {
      m_server.Post(window_path(call), guarded([line](const httplib::Request&, httplib::Response& res) {
                      log::get("app_lib::bridge")->info("{}", line);
                      answer(res, 200, ok_body("null"));
                    }));
    }
    m_server.Post("/__test/dialog",
                  guarded([this](const httplib::Request& req, httplib::Response& res) { queue_dialogs(req, res); }));
    m_server.Post(R"(/__test/menu/(.+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
                    std::string id = req.matches[1];
                    MainQueue* queue = m_queue.load();
                    bool queued = queue && queue->post([this, id] { m_platform.choose_menu_item(id); });
                    if (!queued) return answer(res, 503, err_body("the application is shutting down"));
                    answer(res, 200, ok_body("null"));
                  }));
    m_server.Get("/__test/window", guarded([this](const httplib::Request&, httplib::Response& res) {
                   auto window = m_platform.window();
                   std::string body = "{\"title\":" + json_text(window.title) + ",\"backgroundColor\":" +
                                      (window.background_color ? json_text(*window.background_color) : std::string("null")) +
                                      ",\"quitRequested\":" + (m_platform.exit_requested() ? "true" : "false") + "}";
                   answer(res, 200, std::move(body));
                 }));
    m_server.Get(R"(/.*)", serve_interface_file);
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    CommandArgs args = CommandArgs::json(json::object());
    if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      args = CommandArgs::bytes();
    } else if (!req.body.empty()) {
      auto value = read_body_json(req.body, "the arguments are not JSON");
      if (!value) return answer(res, value.error().status, err_body(value.error().text));
      args = CommandArgs::json(std::move(*value));
    }
    auto promise = std::make_shared<std::promise<Reply>>();
    auto reply = promise->get_future();
    m_router->route(std::move(name), std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
    Reply r = reply.get();
    answer(res, 200, r ? ok_body(*r) : err_body(r.error()));
  }

  template <class F>
  void window_call(const httplib::Request& req, httplib::Response& res, F call) {
    auto value = read_body_json(req.body, "the body must be one JSON string");
    if (!value) return answer(res, value.error().status, err_body(value.error().text));
    if (!value->is_string()) return answer(res, 400, err_body("the body must be one JSON string"));
    auto done = call(value->get<std::string>());
    answer(res, 200, done ? ok_body("null") : err_body(done.error()));
  }

  void queue_dialogs(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view kNotAnswers = "the body must be a JSON array of texts and nulls";
    auto value = read_body_json(req.body, kNotAnswers);
    if (!value) return answer(res, value.error().status, err_body(value.error().text));
    bool valid = value->is_array();
    if (valid) {
      for (const auto& v : *value) valid = valid && (v.is_string() || v.is_null());
    }
    if (!valid) return answer(res, 400, err_body(kNotAnswers));
    for (const auto& v : *value) {
      m_platform.queue_answer(v.is_null() ? platform::DialogAnswer{} : platform::DialogAnswer{v.get<std::string>()});
    }
    answer(res, 200, ok_body("null"));
  }

  BridgeAddress m_address;
  std::string m_token;
  std::unique_ptr<platform::HeadlessPlatform> m_owned;
  platform::HeadlessPlatform& m_platform;
  const CommandRouter* m_router = nullptr;
  std::atomic<MainQueue*> m_queue{nullptr};
  BridgeServer m_server;
  std::thread m_thread;
  EventStreams m_events;
};

}  // namespace

Result<BridgeAddress> parse_bridge_address(std::string_view value) {
  auto refuse = [&] {
    return fail(std::string(kDevBridgeVariable) +
                " must be 127.0.0.1:PORT (the bridge listens on the loopback address only), not '" + std::string(value) +
                "'");
  };
  auto colon = value.rfind(':');
  if (colon == std::string_view::npos || value.substr(0, colon) != kLoopbackHost) return refuse();
  std::string_view port_text = value.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc{} || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return refuse();
  }
  return BridgeAddress{std::string(kLoopbackHost), port};
}

Result<std::string> make_bridge_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("dev bridge: no random bytes for the token: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

Result<std::unique_ptr<Frontend>> make_dev_bridge(std::string_view address, const platform::DesktopFolders& folders) {
  auto parsed = parse_bridge_address(address);
  if (!parsed) return fail(parsed.error());
  auto token = make_bridge_token();
  if (!token) return fail(token.error());
  auto platform = std::make_unique<platform::HeadlessPlatform>(folders.data);
  platform::apply_desktop_folders(*platform, folders);
  return std::unique_ptr<Frontend>(std::make_unique<DevBridge>(std::move(*parsed), std::move(*token), std::move(platform)));
}

}  // namespace zentrova::shell
