#include "shell/gtk/window_shell.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <random>
#include <utility>

#include "appinfo/app_info.h"
#include "base/logging.h"
#include "records/words.h"
#include "shell/gtk/app_files.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/screenshot.h"
#include "shell/gtk/tooltip_guard.h"
#include "session/error_kind.h"

namespace zentrova::shell::gtk {
namespace {

// Gives the window the compiled-in 32 x 32 icon; a window without it keeps the desktop's default.
void set_window_icon(GtkWindow* window) {
  const std::string_view png = appinfo::window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // A loader is always closed before it is released, also after a failed write.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  }
  g_object_unref(loader);
}

constexpr std::string_view kWindowShellLog = "app_lib::window";

// True when the machine has a GPU render node (/dev/dri/renderD*). Without one, WebKit's accelerated
// compositing runs on a software rasterizer (an X server without a GPU, a virtual machine), which
// costs the launch more than a second of the page's threads and paints no faster than plain drawing.
bool has_gpu_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

std::string random_key() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 16; ++i) {
    const auto byte = static_cast<unsigned>(device()) & 0xffu;
    key += kHex[byte >> 4];
    key += kHex[byte & 0xfu];
  }
  return key;
}

// Runs in the top frame before any page script: the page's postMessage gains the launch key (frames
// below the top one keep the plain handler, whose messages are refused) and reads the reply, which
// comes as JSON text (parsed here in one step: a reply built as a script value goes through WebKit's
// value serializer, seconds for a reply of a few megabytes); events that arrive before the page
// installs its own hub are queued for it.
std::string bridge_script(const std::string& key) {
  return "(() => {\n"
         "  window.__zentrova = window.__zentrova || {queue: [], emit(n, p) { this.queue.push([n, p]); }};\n"
         "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  const handler = handlers && handlers." +
         std::string(kMessageHandlerName) +
         ";\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const key = '" +
         key +
         "';\n"
         "  Object.defineProperty(handler, 'postMessage', {\n"
         "    value: (message) => post({cmd: message && message.cmd, args: message && message.args, key}).then(\n"
         "      (reply) => {\n"
         "        if (typeof reply !== 'string') return reply;\n"
         "        try { return JSON.parse(reply); } catch (e) { return {err: 'the reply is not valid JSON', kind: 'other', path: null}; }\n"
         "      }),\n"
         "    writable: false, configurable: false});\n"
         "})();\n";
}

std::string error_reply(std::string_view text) { return records::to_compact(session::error_reply(text)); }

bool allowed_uri(std::string_view uri) {
  // app: is the interface; about:blank and about:srcdoc hold frames the page builds itself.
  return uri.starts_with("app:") || uri.starts_with("about:");
}

}  // namespace

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

WindowShell::WindowShell(const std::filesystem::path& data_dir, const std::string& title) : m_key(random_key()) {
  const auto web_data = data_dir / "webview";
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", (web_data / "cache").c_str(), nullptr);
  m_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(m_context, "app", &WindowShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  m_content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content, kMessageHandlerName, nullptr);
  g_signal_connect(m_content, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                   G_CALLBACK(&WindowShell::on_script_message), this);
  WebKitUserScript* script = webkit_user_script_new(bridge_script(m_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m_content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  const char* dev_tools = std::getenv("ZENTROVA_DEV_TOOLS");
  webkit_settings_set_enable_developer_extras(settings, dev_tools && std::string_view(dev_tools) == "1");
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", m_content,
                                        "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WindowShell::on_decide_policy), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(&WindowShell::on_load_changed), this);
  install_tooltip_guard(GTK_WIDGET(m_view));

  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(m_window);
  gtk_window_set_title(m_window, title.c_str());
  gtk_window_set_default_size(m_window, 1024, 768);
  set_window_icon(m_window);
  m_accel_group = gtk_accel_group_new();
  gtk_window_add_accel_group(m_window, m_accel_group);
  m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(m_box), GTK_WIDGET(m_view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(m_window), m_box);
  gtk_widget_show_all(m_box);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(&WindowShell::on_delete), this);
  g_signal_connect(m_window, "configure-event", G_CALLBACK(&WindowShell::on_configure), this);

  m_loop = g_main_loop_new(nullptr, FALSE);

  if (auto target = Screenshot::requested()) {
    m_screenshot = std::make_unique<Screenshot>(
        *target, m_window, m_view, [this] { return m_menu_bar; }, [this](int status) { request_exit(status); });
  }

  // The web process starts and the interface loads while the rest of the launch (the application,
  // the portfolio's selection, the menu) is set up; the page's calls wait for start().
  webkit_web_view_load_uri(m_view, kIndexUri);
}

WindowShell::~WindowShell() {
  m_main.shutdown();
  // Calls that never reached a router (the window closed during the launch) stay unanswered.
  for (auto& call : m_waiting_calls) {
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
  }
  m_screenshot.reset();
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
  }
  if (m_accel_group) g_object_unref(m_accel_group);
  if (m_content) g_object_unref(m_content);
  if (m_context) g_object_unref(m_context);
  if (m_loop) g_main_loop_unref(m_loop);
}

int WindowShell::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); }

void WindowShell::start(const CommandRouter& router) {
  m_router = &router;
  for (auto& call : std::exchange(m_waiting_calls, {})) route(std::move(call));
}

int WindowShell::run(MainQueue& queue) {
  {
    std::lock_guard lock(m_queue_mutex);
    m_queue = &queue;
    if (m_exit_status) queue.request_exit(*m_exit_status);
  }
  // Every wake-up of the queue, an exit request among them (from any thread, through the queue alone
  // or through request_exit), is handled on the main thread by the loop itself; the first one is
  // posted before the loop runs, so a request that came before it is seen.
  queue.set_wake([this, &queue] { m_main.post([this, &queue] { drain_or_quit(queue); }); });
  m_main.post([this, &queue] { drain_or_quit(queue); });
  if (!queue.exit_status()) g_main_loop_run(m_loop);
  queue.set_wake({});
  // No loop runs any more: calls from other threads answer at once instead of waiting for it.
  m_main.shutdown();
  std::lock_guard lock(m_queue_mutex);
  m_queue = nullptr;
  if (!m_exit_status) m_exit_status = queue.exit_status().value_or(0);
  return *m_exit_status;
}

void WindowShell::drain_or_quit(MainQueue& queue) {
  if (queue.exit_status()) {
    g_main_loop_quit(m_loop);
    return;
  }
  queue.drain();
}

void WindowShell::request_exit(int status) {
  std::lock_guard lock(m_queue_mutex);
  if (!m_exit_status) m_exit_status = status;
  // The queue wakes the loop, which ends; before run() there is no queue, and run() ends at once.
  if (m_queue) m_queue->request_exit(status);
}

bool WindowShell::post_to_main_queue(std::function<void()> task) {
  std::lock_guard lock(m_queue_mutex);
  return m_queue && m_queue->post(std::move(task));
}

// ---------------------------------------------------------------------------------------------------
// Events to the page

void WindowShell::emit(std::string name_json, std::string payload_json) {
  // The hub may not exist yet when the page is still loading; the queue it starts with keeps the event.
  std::string script =
      "(window.__zentrova = window.__zentrova || {queue: [], emit(n, p) { this.queue.push([n, p]); }})"
      ".emit(" +
      name_json + ", " + payload_json + ");";
  m_main.post([this, script = std::move(script)]() mutable {
    if (!m_page_committed) {
      m_pending_events.push_back(std::move(script));
      return;
    }
    evaluate(script);
  });
}

void WindowShell::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void WindowShell::flush_events() {
  auto pending = std::move(m_pending_events);
  m_pending_events.clear();
  for (const auto& script : pending) evaluate(script);
}

void WindowShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED: shell->m_page_committed = false; break;
    case WEBKIT_LOAD_COMMITTED:
      shell->m_page_committed = true;
      shell->flush_events();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (shell->m_screenshot) shell->m_screenshot->page_loaded();
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------------
// The app:// scheme and navigation

void WindowShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = serve_app_file(path ? path : "");
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(file->bytes.size());
  auto* owned = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  // Scripts of the page read the type from the headers (fetch), not from the response's MIME type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean WindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !allowed_uri(uri)) {
        log::get(kWindowShellLog)->warn("navigation refused: {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// ---------------------------------------------------------------------------------------------------
// Page calls

gboolean WindowShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
  static_cast<WindowShell*>(self)->handle_message(value, reply);
  return TRUE;
}

void WindowShell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  char* text = jsc_value_to_json(value, 0);
  auto message = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  std::string name;
  if (message.is_object() && message.contains("cmd") && message["cmd"].is_string()) name = message["cmd"];
  const bool keyed = message.is_object() && message.contains("key") && message["key"].is_string() &&
                     message["key"].get<std::string>() == m_key;
  if (!keyed) {
    answer(reply, context, error_reply(not_allowed_text(name)));
    return;
  }
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();

  using records::WindowCall;
  const auto window_call = records::enum_named<WindowCall>(name);
  if (window_call == WindowCall::ready || window_call == WindowCall::chart_drawn) {
    const bool ready = window_call == WindowCall::ready;
    page_report(ready ? kPageReadyLog : kChartDrawnLog, ready ? &Screenshot::page_ready : &Screenshot::chart_drawn);
    answer(reply, context, R"({"ok":null})", ReplyForm::kText);
    return;
  }
  if (window_call == WindowCall::title || window_call == WindowCall::background_color) {
    if (!args.is_string()) {
      answer(reply, context, error_reply("invalid args for " + name + ": expected a text"), ReplyForm::kText);
      return;
    }
    const auto done = window_call == WindowCall::title ? set_title(args.get<std::string>())
                                                       : set_background_color(args.get<std::string>());
    answer(reply, context, done ? std::string(R"({"ok":null})") : error_reply(done.error()), ReplyForm::kText);
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  PageCall call{std::move(name), std::move(args), reply, context};
  // The page loads while the launch is still being set up: its first calls wait for the router.
  if (!m_router) {
    m_waiting_calls.push_back(std::move(call));
    return;
  }
  route(std::move(call));
}

void WindowShell::route(PageCall call) {
  m_router->route(call.name, CommandArgs::json(std::move(call.args)),
                  [this, main = m_main_owner, reply = call.reply, context = call.context](Reply result) {
                    std::string json = result ? R"({"ok":)" + *result + "}" : error_reply(result.error());
                    main->post([this, reply, context, json = std::move(json)] {
                      answer(reply, context, json, ReplyForm::kText);
                      webkit_script_message_reply_unref(reply);
                      g_object_unref(context);
                    });
                  });
}

void WindowShell::answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json, ReplyForm form) {
  JSCValue* value = form == ReplyForm::kText ? jsc_value_new_string(context, json.c_str())
                                             : jsc_value_new_from_json(context, json.c_str());
  if (!value) value = jsc_value_new_from_json(context, error_reply("the reply is not valid JSON").c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void WindowShell::page_report(std::string_view line, void (Screenshot::*step)()) {
  const gint64 now = g_get_monotonic_time();
  log::get(kWindowShellLog)->info("{}, {} ms after the window was created", line, (now - m_created_us) / 1000);
  if (m_screenshot) (m_screenshot.get()->*step)();
}

Status WindowShell::set_title(const std::string& title) {
  gtk_window_set_title(m_window, title.c_str());
  return {};
}

Status WindowShell::set_background_color(const std::string& css_color) {
  GdkRGBA rgba;
  if (!gdk_rgba_parse(&rgba, css_color.c_str())) return fail("invalid colour: " + css_color);
  webkit_web_view_set_background_color(m_view, &rgba);
  return {};
}

// ---------------------------------------------------------------------------------------------------
// Window and menu events

void WindowShell::set_window_events(platform::WindowEvents events) { m_events = std::move(events); }

gboolean WindowShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  shell->post_to_main_queue([shell] {
    if (auto handler = shell->m_events.close_requested) handler();
  });
  return TRUE;
}

gboolean WindowShell::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  const auto size = shell->inner_size();
  // A size seen before the main loop runs is reported with the first change after it starts.
  if (shell->m_last_size != size && shell->post_to_main_queue([shell, size] {
        if (auto handler = shell->m_events.resized) handler(size);
      })) {
    shell->m_last_size = size;
  }
  return FALSE;
}

platform::WindowSize WindowShell::inner_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(m_window, &width, &height);
  const int s = scale();
  return {static_cast<std::uint32_t>(std::max(0, width * s)), static_cast<std::uint32_t>(std::max(0, height * s))};
}

void WindowShell::set_menu(const platform::MenuModel& menu) {
  if (m_menu_bar) gtk_widget_destroy(m_menu_bar);
  m_menu_bar = build_menu_bar(menu, m_view, m_accel_group, [this](const std::string& id) {
    post_to_main_queue([this, id] {
      if (auto handler = m_events.menu_item) handler(id);
    });
  });
  gtk_box_pack_start(GTK_BOX(m_box), m_menu_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(m_box), m_menu_bar, 0);
  gtk_widget_show_all(m_menu_bar);
}

}  // namespace zentrova::shell::gtk
