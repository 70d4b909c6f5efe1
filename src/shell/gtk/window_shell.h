#pragma once
// The main window of a window run: a GTK window holding the menu bar above a WebKit web view that
// shows the interface from the app:// scheme, and the page bridge (commands in, replies and events
// out). Shared by the front end and its platform; every GTK call happens on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"
#include "shell/frontend.h"
#include "shell/gtk/main_thread.h"
#include "shell/main_queue.h"

namespace zentrova::shell::gtk {

class Screenshot;

// The address the window loads.
inline constexpr const char* kIndexUri = "app://localhost/index.html";
// The name of the page's message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kMessageHandlerName = "zentrova";

// "Command " + name + " not allowed by ACL": the answer to a page call that does not carry the launch key.
std::string not_allowed_text(std::string_view name);

class WindowShell {
 public:
  // Main thread, after GTK is initialised. The website data lives under data_dir/webview/. The web
  // view begins loading the interface here; its calls wait for start().
  WindowShell(const std::filesystem::path& data_dir, const std::string& title);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  MainThread& main() { return m_main; }
  GtkWindow* window() const { return m_window; }
  WebKitWebView* web_view() const { return m_view; }

  // Starts serving page calls through `router`; calls the page made before (the interface loads
  // from the window's creation on) are routed now, in the order they came. Main thread.
  void start(const CommandRouter& router);
  // Runs the GTK main loop until exit is requested; drains `queue` whenever it asks. Main thread.
  int run(MainQueue& queue);
  // The first request counts: closes the main queue and ends the main loop with `status`.
  void request_exit(int status);

  // Delivers an event to the page, after every event emitted before it. Any thread.
  void emit(std::string name_json, std::string payload_json);

  // Replaces the menu bar. Main thread.
  void set_menu(const platform::MenuModel& menu);
  // Main thread.
  void set_window_events(platform::WindowEvents events);

  // Posts a task to the program's main queue; false (the task dropped) when no main loop runs.
  bool post_to_main_queue(std::function<void()> task);

  int scale() const;
  // The window's inner size in physical pixels. Main thread.
  platform::WindowSize inner_size() const;
  // The two window calls the page makes itself. Main thread.
  Status set_title(const std::string& title);
  // Error: "invalid colour: " + the text, when it is no CSS colour.
  Status set_background_color(const std::string& css_color);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);

  // A keyed page call, holding its reply and the page's context until it is answered.
  struct PageCall {
    std::string name;
    nlohmann::json args;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Runs `call` through the router and answers it on the main thread. Main thread.
  void route(PageCall call);
  // A keyed call's reply goes as JSON text, which the top frame's postMessage parses; a refusal to
  // a frame below the top goes as a script value (its handler has no such step).
  enum class ReplyForm { kValue, kText };
  void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json,
              ReplyForm form = ReplyForm::kValue);
  void evaluate(const std::string& script);
  void flush_events();
  // Main thread: ends the loop once exit was requested, else runs the queued tasks.
  void drain_or_quit(MainQueue& queue);
  // A report of the page: its start-up has ended and its table is drawn ("window/ready"), or the
  // chart's first picture is on screen ("window/chart-drawn"). Logged as `line` with the time since
  // the window was made; the screenshot mode takes `step`. Main thread.
  void page_report(std::string_view line, void (Screenshot::*step)());

  // Shared with the replies of commands still running on workers, so a reply that arrives after the
  // window is gone finds the queue shut down (and is dropped) rather than freed memory.
  std::shared_ptr<MainThread> m_main_owner = std::make_shared<MainThread>();
  MainThread& m_main = *m_main_owner;
  GtkWindow* m_window = nullptr;
  GtkWidget* m_box = nullptr;
  GtkWidget* m_menu_bar = nullptr;
  GtkAccelGroup* m_accel_group = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitWebContext* m_context = nullptr;
  WebKitUserContentManager* m_content = nullptr;
  GMainLoop* m_loop = nullptr;
  std::string m_key;  // per-launch: only the top frame's wrapped postMessage adds it
  const CommandRouter* m_router = nullptr;
  std::vector<PageCall> m_waiting_calls;  // main thread: calls made before start()

  std::mutex m_queue_mutex;
  MainQueue* m_queue = nullptr;
  std::optional<int> m_exit_status;

  platform::WindowEvents m_events;  // main thread
  std::optional<platform::WindowSize> m_last_size;
  bool m_page_committed = false;               // main thread
  std::vector<std::string> m_pending_events;   // main thread: scripts held until the page exists
  gint64 m_created_us = g_get_monotonic_time();
  std::unique_ptr<Screenshot> m_screenshot;  // main thread: the screenshot mode, when it is on
};

}  // namespace zentrova::shell::gtk
