// The window module in a real web view (run under xvfb-run): the interface over the app:// scheme and
// its start-up reaching the core, page calls and their replies, events, the refusal of frames other
// than the top one, website data across a restart, the page's window calls, the menu bar and the close
// button, dialogs, main-queue work that arrives while a command's modal dialog is open, and Ctrl+C on
// the interface's table and in its search field.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/logging.h"
#include "base/version.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dispatch.h"
#include "shell/frontend.h"
#include "shell/gtk/module_entry.h"
#include "shell/gtk/screenshot.h"
#include "shell/gtk_loader.h"
#include "shell/main_queue.h"
#include "shell/second_launch.h"
#include "shell/window_ops.h"
#include "settings/settings_store.h"
#include "support/log_capture.h"
#include "support/page_script.h"
#include "support/temp_dir.h"

// Under LeakSanitizer (make test-asan): GTK, GLib and WebKit keep allocations for the life of the
// process (type registrations, caches, the display connection); they are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libfontconfig.so\n"
         "leak:libcairo.so\nleak:libpango\nleak:libharfbuzz\nleak:libatk\nleak:libX11.so\nleak:libdbus-1.so\n"
         // One of these libraries keeps a vasprintf text; built without frame pointers, it reports no
         // frame of its own.
         "leak:__vasprintf_internal\n";
}

namespace zentrova::shell {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Long enough for a cold web process on a loaded machine; a wait ends as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(120);

// Runs the default main context until `holds` is true; false when patience ran out.
bool pump_until(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

// Whether a regular file under `dir` holds `word`, spelled in UTF-8 or UTF-16LE.
bool some_file_under_holds(const std::filesystem::path& dir, std::string_view word) {
  std::string wide;
  for (char c : word) wide += {c, '\0'};
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(word) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

// A page of the test's own at an app:// address, for what must not depend on the interface's files.
constexpr const char* kTestPageUri = "app://localhost/smoke-test";

// The folders of one program run: HOME and the XDG folders under a temp folder kept across restarts.
struct Folders {
  explicit Folders(const std::filesystem::path& root)
      : home("HOME", (root / "home").string()),
        config("XDG_CONFIG_HOME", (root / "config").string()),
        data("XDG_DATA_HOME", (root / "data").string()),
        state("XDG_STATE_HOME", (root / "state").string()) {}
  ScopedEnv home, config, data, state;
};

// A configuration under `root`'s folders in which the first start's agreement and release notes
// count as seen, so the interface's start-up goes on to open the sample portfolio.
void mark_first_start_seen(const std::filesystem::path& root) {
  const auto dir = root / "config" / std::string(kAppIdentifier);
  std::filesystem::create_directories(dir);
  const json config = {{"settings",
                        {{"macInstallerLicenseAccepted", true},
                         {"macReleaseNotesShown", true},
                         {"releaseNotesShownVersion", std::string(kAppVersion)}}}};
  ASSERT_TRUE(write_file_atomic(dir / "zentrova-config.json", config.dump()));
}

// One run of the window: the module's front end, the application on its platform and the router.
class WindowRun {
 public:
  explicit WindowRun(const std::filesystem::path& root) : m_folders(root) {
    auto frontend = load_gtk_frontend({.data_dir = root / "data" / "app", .title = "Zentrova"});
    if (!frontend) throw std::runtime_error(frontend.error());
    m_frontend = std::move(*frontend);
    m_app = std::make_unique<App>(m_frontend->take_platform());
    register_commands(m_dispatcher);
    m_router = std::make_unique<CommandRouter>(*m_app, m_dispatcher, m_queue);
    auto hook = reinterpret_cast<void* (*)(Frontend*)>(dlsym(RTLD_DEFAULT, gtk::kTestWebViewSymbol));
    if (!hook) {
      // The module was loaded with local symbols: reach it through its own handle.
      void* handle = dlopen((std::filesystem::path(ZENTROVA_BINARY_DIR) / "lib/zentrova" / gtk::kModuleFileName).c_str(),
                            RTLD_NOW | RTLD_NOLOAD);
      if (handle) hook = reinterpret_cast<void* (*)(Frontend*)>(dlsym(handle, gtk::kTestWebViewSymbol));
    }
    if (!hook) throw std::runtime_error("the module has no test hook");
    m_view = WEBKIT_WEB_VIEW(hook(m_frontend.get()));
    g_signal_connect(m_view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       auto* run = static_cast<WindowRun*>(self);
                       run->m_web_process_ended = true;
                       run->m_web_process_end = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended for memory";
                     }),
                     this);
  }

  ~WindowRun() {
    if (m_idle) g_source_remove(m_idle);
  }

  platform::Platform& platform() { return m_app->platform(); }
  App& app() { return *m_app; }
  WebKitWebView* view() const { return m_view; }
  GtkWindow* window() const { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(m_view))); }
  MainQueue& queue() { return m_queue; }

  void start() { ASSERT_TRUE(m_frontend->start(*m_router)); }
  // Starts with the window shown at a desktop's size, so the page is laid out as a person sees it.
  void start_shown() {
    gtk_window_set_default_size(window(), 1280, 800);
    gtk_widget_show_all(GTK_WIDGET(window()));
    start();
  }

  // Runs the main loop; `body` runs inside it (and may pump it further), then the run exits with 0.
  int run(std::function<void()> body) {
    m_body = std::move(body);
    m_idle = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          auto* run = static_cast<WindowRun*>(self);
          run->m_idle = 0;
          run->m_body();
          run->platform().request_exit(0);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    return m_frontend->run(m_queue);
  }

  // Runs the main loop alone until an exit is requested; its status.
  int run_until_exit() { return m_frontend->run(m_queue); }

  // Loads the test's own page (with a subframe) at an app:// address and waits for it.
  bool load_test_page() {
    // A load that is still under way (the interface, after start) would race with this one.
    if (!pump_until([&] {
          return !webkit_web_view_get_uri(m_view) ||
                 (!webkit_web_view_is_loading(m_view) && webkit_web_view_get_estimated_load_progress(m_view) >= 1.0);
        }))
      return false;
    webkit_web_view_load_html(m_view,
                              "<!doctype html><html><body><p>smoke</p>"
                              "<iframe srcdoc=\"<p>inner</p>\"></iframe></body></html>",
                              kTestPageUri);
    return wait_loaded(kTestPageUri);
  }

  bool wait_loaded(const std::string& uri) {
    return pump_until([&] {
      const char* current = webkit_web_view_get_uri(m_view);
      return !webkit_web_view_is_loading(m_view) && current && uri == current;
    });
  }

  // What the view is at, for a failed wait: its address, whether it still loads, and how far.
  std::string load_state() const {
    const char* current = webkit_web_view_get_uri(m_view);
    return std::string("uri ") + (current ? current : "(none)") +
           (webkit_web_view_is_loading(m_view) ? ", loading " : ", not loading ") +
           std::to_string(webkit_web_view_get_estimated_load_progress(m_view)) + ", web process " +
           (m_web_process_ended ? "ended: " + m_web_process_end : std::string("running"));
  }

  // Runs `body` as an async function in the page; its value as JSON, or "error: " + the exception.
  std::string js(const std::string& body) {
    zentrova::testing::PageScriptAnswer state;
    zentrova::testing::start_page_function(m_view, body, state);
    if (!pump_until([&] { return state.done; })) return "error: no answer";
    return state.result;
  }

  // Whether the page is the built interface (not the placeholder packed without Node.js).
  bool built_interface() { return js("return document.querySelector('app-root') !== null;") == "true"; }

  // Commands added for one test; the router looks them up when called.
  Dispatcher& dispatcher() { return m_dispatcher; }

  // The page's call of `cmd` with `args` (a JS expression) through the top frame's handler.
  std::string call(const std::string& cmd, const std::string& args) {
    return js("return await window.webkit.messageHandlers.zentrova.postMessage({cmd: " + json(cmd).dump() +
              ", args: " + args + "});");
  }

 private:
  Folders m_folders;
  std::unique_ptr<Frontend> m_frontend;
  std::unique_ptr<App> m_app;
  Dispatcher m_dispatcher;
  MainQueue m_queue;
  std::unique_ptr<CommandRouter> m_router;
  WebKitWebView* m_view = nullptr;
  std::function<void()> m_body;
  guint m_idle = 0;  // the body's source, until it runs
  bool m_web_process_ended = false;
  std::string m_web_process_end;
};

TEST(GtkWindow, ServesTheInterfaceAndAnswersPageCalls) {
  TempDir root;
  WindowRun run(root.path());
  run.start();
  const int status = run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    // The interface's router may already have moved to a route of its own: only the scheme and host
    // are fixed.
    EXPECT_EQ(run.js("return location.protocol + '//' + location.host;"), R"("app://localhost")");
    // Scripts of the page fetch from the same scheme.
    EXPECT_EQ(run.js("const r = await fetch('/index.html');"
                     "return [r.status, r.headers.get('content-type').startsWith('text/html')];"),
              "[200,true]");

    auto settings = json::parse(run.call("get_settings", "{}"));
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    EXPECT_TRUE(settings["ok"].is_object()) << settings.dump();

    struct Case {
      std::string cmd, args, reply;
    };
    const Case cases[] = {
        {"no_such_command", "{}", R"({"err":"Command no_such_command not found","kind":"other","path":null})"},
        {"window/title", R"("Portfolio A_b")", R"({"ok":null})"},
        {"window/background-color", R"("#102030")", R"({"ok":null})"},
        {"window/background-color", R"("not a colour")",
         R"({"err":"invalid colour: not a colour","kind":"other","path":null})"},
        {"window/title", "42", R"({"err":"invalid args for window/title: expected a text","kind":"other","path":null})"},
    };
    // The page writes the reply object's keys in its own order: compare the values.
    for (const auto& c : cases)
      EXPECT_EQ(nlohmann::json::parse(run.call(c.cmd, c.args)), nlohmann::json::parse(c.reply)) << c.cmd << " " << c.args;
    EXPECT_STREQ(gtk_window_get_title(run.window()), "Portfolio A_b");
    GdkRGBA colour{};
    webkit_web_view_get_background_color(run.view(), &colour);
    EXPECT_EQ(gdk_rgba_to_string(&colour), std::string("rgb(16,32,48)"));
  });
  EXPECT_EQ(status, 0);
}

// Replies cross to the page as JSON text that the top frame's postMessage parses: the page holds the
// same value as before, whatever the text holds, a large reply included; a reply that is not JSON
// reaches the page as an error, not as a text.
TEST(GtkWindow, RepliesReachThePageAsTheirValue) {
  TempDir root;
  WindowRun run(root.path());
  const std::vector<std::string> texts = {
      R"({"name":"Caf\u00e9 \"Ost\" \\ Nord","note":"line\nnext\u2028sep\u2029para","emoji":"\ud83d\udcb6"})",
      "[1.5,-0.0,1e300,null,true,\"\",{\"a\":[[]]}]",
      "\"Zürich — 2 €\"",
      "12.25",
  };
  std::string large = "[";
  for (int i = 0; i < 20'000; ++i) {
    large += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) + R"(","price":)" + std::to_string(i % 97) +
             R"(.25,"note":"monthly plan, statement )" + std::to_string(i) + R"("})";
  }
  large += "]";
  ASSERT_GT(large.size(), 1'000'000u);
  run.dispatcher().add_sync("test_reply", [&](session::Context&, const Call& call) -> Result<std::string> {
    const auto which = call.args().value().value("which", std::string());
    if (which == "large") return large;
    if (which == "broken") return std::string(R"({"a": )");
    if (which == "failing") return fail(std::string("no quotes for \"ACME\" \u2028"));
    return texts.at(std::stoul(which));
  });
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto reply = json::parse(run.call("test_reply", "{which: '" + std::to_string(i) + "'}"));
      EXPECT_EQ(reply, json::parse(R"({"ok":)" + texts[i] + "}")) << texts[i];
    }
    EXPECT_EQ(json::parse(run.call("test_reply", "{which: 'broken'}")),
              json::parse(R"({"err":"the reply is not valid JSON","kind":"other","path":null})"));
    EXPECT_EQ(json::parse(run.call("test_reply", "{which: 'failing'}")),
              json::parse(R"({"err":"no quotes for \"ACME\" \u2028","kind":"other","path":null})"));
    EXPECT_EQ(run.js("const r = await window.webkit.messageHandlers.zentrova.postMessage("
                     "{cmd: 'test_reply', args: {which: 'large'}});"
                     "return [r.ok.length, r.ok[19999].id, r.ok[19999].price, r.ok[5].note];"),
              R"([20000,"19999",17.25,"monthly plan, statement 5"])");
  });
}

// The built interface starts in the window: its first-start agreement needs three page calls
// answered through the script-message bridge (platform, settings, the agreement's text). The test's
// window is never shown, so the page has no layout: text is read from the document, not as drawn.
TEST(GtkWindow, TheInterfaceStartsAndReachesTheCore) {
  TempDir root;
  WindowRun run(root.path());
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    const bool built_interface = run.js("return document.querySelector('app-root') !== null;") == "true";
    if (!built_interface) GTEST_SKIP() << "the placeholder page is packed (no Node.js at configure time)";
    EXPECT_TRUE(pump_until([&] {
      return run.js(
                 "return document.body.textContent.includes('Please review the license agreement before continuing.');") ==
             "true";
    }));
    // The agreement's own text arrives by a call of its own, after the prompt is shown.
    EXPECT_TRUE(pump_until(
        [&] { return run.js("return document.body.textContent.includes('End User License Agreement');") == "true"; }));
  });
}

// What goes wrong on the page reaches the log file under the page's own target: a console error
// written by the interface's code, an uncaught error and a rejection nobody handles.
TEST(GtkWindow, ThePagesFailuresReachTheLogFile) {
  TempDir root;
  const auto log_file = root.path() / "page.log";
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = log_file});
  struct Restore {
    ~Restore() { log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt}); }
  } restore;
  WindowRun run(root.path());
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    if (!run.built_interface()) GTEST_SKIP() << "the placeholder page is packed (no Node.js at configure time)";
    // The page forwards its failures once its script has started, before the interface boots.
    ASSERT_TRUE(pump_until([&] {
      return run.js("return document.querySelector('app-root')?.hasAttribute('ng-version') === true;") == "true";
    }));
    ASSERT_EQ(run.js("console.error('smoke console failure', new Error('smoke error text'));"
                     "setTimeout(() => { throw new Error('smoke uncaught'); });"
                     "Promise.reject(new Error('smoke rejection'));"
                     "return true;"),
              "true");
    const std::string want[] = {
        "[app_lib::page][ERROR] smoke console failure Error: smoke error text",
        "[app_lib::page][ERROR] [page] uncaught error",
        "[app_lib::page][ERROR] [page] unhandled rejection: Error: smoke rejection",
    };
    EXPECT_TRUE(pump_until([&] {
      const auto text = std::filesystem::exists(log_file) ? testing::read_text(log_file) : std::string();
      return std::all_of(std::begin(want), std::end(want),
                         [&](const std::string& w) { return text.find(w) != std::string::npos; }) &&
             text.find("smoke uncaught") != std::string::npos;
    })) << (std::filesystem::exists(log_file) ? testing::read_text(log_file) : std::string("(no log file)"));
  });
}

// The faces the interface declares come over the scheme and are the ones its text is drawn in:
// Roboto in the three weights the interface uses, and the icon face. A face that is not packed, is
// served under another type or is refused by the web view fails its load; one that is not declared
// answers no face; either way the text would be drawn in a fallback face, whose widths differ.
TEST(GtkWindow, TheInterfaceTextIsDrawnInItsOwnFaces) {
  TempDir root;
  WindowRun run(root.path());
  gtk_widget_show_all(GTK_WIDGET(run.window()));  // laid out, as a person sees it
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    const bool built_interface = run.js("return document.querySelector('app-root') !== null;") == "true";
    if (!built_interface) GTEST_SKIP() << "the placeholder page is packed (no Node.js at configure time)";
    const auto faces = run.js(
        "await document.fonts.ready;"
        "const out = [];"
        "for (const f of ['300 16px Roboto', '400 16px Roboto', '500 16px Roboto', '24px \"Material Icons\"']) {"
        "  try {"
        "    const got = await document.fonts.load(f, 'A');"
        "    out.push(got.length ? got.map((x) => x.status).join() : 'no face for ' + f);"
        "  } catch (e) { out.push(f + ': ' + e); }"
        "}"
        "return out;");
    EXPECT_EQ(faces, R"(["loaded","loaded","loaded","loaded"])");
    // A label in the page's own font is as wide as in Roboto and not as in the fallback face.
    const auto measured = run.js(
        "const label = document.createElement('span');"
        "label.textContent = 'New Portfolio Open Portfolio Save As Update Quotes';"
        "label.style.cssText = 'position: absolute; white-space: nowrap; font-size: 16px; font-weight: 500';"
        "document.body.append(label);"
        "const width = (family) => { if (family) label.style.fontFamily = family; return label.getBoundingClientRect().width; };"
        "const page = width(null);"
        "const result = { page, roboto: width('Roboto'), fallback: width('sans-serif') };"
        "label.remove();"
        "return result;");
    const auto widths = json::parse(measured, nullptr, false);
    ASSERT_TRUE(widths.is_object()) << measured;
    EXPECT_GT(widths["page"].get<double>(), 0.0) << widths.dump();
    EXPECT_DOUBLE_EQ(widths["page"].get<double>(), widths["roboto"].get<double>()) << widths.dump();
    EXPECT_NE(widths["page"].get<double>(), widths["fallback"].get<double>()) << widths.dump();

    // Names in the offered locales' scripts are drawn in Roboto too: a face of it covers each.
    const auto scripts = run.js(
        "const out = [];"
        "for (const [script, text] of [['latin-ext', 'łř'], ['cyrillic', 'Жж'], ['greek', 'Ωω'], ['vietnamese', 'ệỹ']]) {"
        "  const got = await document.fonts.load('400 16px Roboto', text);"
        "  out.push(script + (got.length > 0 && got.every((f) => f.status === 'loaded') ? ' drawn' : ' missing'));"
        "}"
        "return out;");
    EXPECT_EQ(scripts, R"(["latin-ext drawn","cyrillic drawn","greek drawn","vietnamese drawn"])");

    // The interface's own icon is served as a PNG.
    EXPECT_EQ(run.js("const r = await fetch('/assets/app-icon.png');"
                     "const head = new Uint8Array(await r.arrayBuffer()).slice(0, 4);"
                     "return [r.status, r.headers.get('content-type'), Array.from(head)];"),
              R"([200,"image/png",[137,80,78,71]])");
  });
}

// The window shows the compiled-in 32 x 32 RGBA icon, and its WM_CLASS is the one the desktop entry
// names, so that a desktop groups the running window under the entry.
TEST(GtkWindow, CarriesItsIconAndTheClassOfItsDesktopEntry) {
  TempDir root;
  WindowRun run(root.path());
  GdkPixbuf* icon = gtk_window_get_icon(run.window());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(icon), 8);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 4096u);

  EXPECT_STREQ(gdk_get_program_class(), gtk::kWindowClass);
  const std::string entry = testing::read_text(std::filesystem::path(ZENTROVA_SOURCE_DIR) /
                                               "resources/desktop/org.zentrova.app.desktop");
  EXPECT_NE(entry.find(std::string("\nStartupWMClass=") + gtk::kWindowClass + "\n"), std::string::npos) << entry;
}

// The window loads its page from its creation on, while the launch sets up the application: calls
// the page makes before the router is there wait for it and are then answered in the order they
// came; the window's own calls answer at once.
TEST(GtkWindow, CallsBeforeTheStartWaitForItAndKeepTheirOrder) {
  TempDir root;
  WindowRun run(root.path());
  std::vector<int> ran;
  run.dispatcher().add_sync("test_order", [&](session::Context&, const Call& call) -> Result<std::string> {
    const int n = call.args().value().value("n", -1);
    ran.push_back(n);
    return std::to_string(n);
  });
  run.run([&] {
    ASSERT_TRUE(run.load_test_page()) << run.load_state();
    // The title call answers without the router; the three calls behind it are sent before the
    // script's own answer, on the same channel.
    EXPECT_EQ(run.js("const h = window.webkit.messageHandlers.zentrova;"
                     "const title = await h.postMessage({cmd: 'window/title', args: 'Early'});"
                     "window.__early = [1, 2, 3].map(n => h.postMessage({cmd: 'test_order', args: {n}}));"
                     "return title;"),
              R"({"ok":null})");
    EXPECT_TRUE(ran.empty());
    run.start();
    EXPECT_EQ(run.js("return await Promise.all(window.__early);"), R"([{"ok":1},{"ok":2},{"ok":3}])");
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(run.call("test_order", "{n: 4}"), R"({"ok":4})");
  });
}

TEST(GtkWindow, RefusesCallsFromFramesBelowTheTop) {
  TempDir root;
  WindowRun run(root.path());
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.load_test_page()) << run.load_state();
    ASSERT_TRUE(run.wait_loaded(kTestPageUri)) << run.load_state();
    // The top frame's calls carry the launch key; the subframe's plain handler, with or without a
    // made-up key, is refused before any command runs.
    EXPECT_NE(run.call("get_settings", "{}").find(R"("ok")"), std::string::npos);
    for (const std::string message :
         {"{cmd: 'get_settings', args: {}}", "{cmd: 'get_settings', args: {}, key: '0123456789abcdef0123456789abcdef'}"}) {
      const auto reply = run.js(
          "const w = document.querySelector('iframe').contentWindow;"
          "const h = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.zentrova;"
          "if (!h) return 'no handler in the subframe';"
          "return await h.postMessage(" +
          message + ");");
      EXPECT_EQ(nlohmann::json::parse(reply),
                nlohmann::json::parse(R"({"err":"Command get_settings not allowed by ACL","kind":"other","path":null})"))
          << message;
    }
  });
}

TEST(GtkWindow, EventsReachThePageInEmissionOrder) {
  TempDir root;
  WindowRun run(root.path());
  // Not started: the test's page is the only load, and no page calls are made.
  // Emitted before the page exists: kept for it, then queued by the page's hub until it drains them.
  ASSERT_TRUE(run.platform().emit("early", R"({"n":0})"));
  EXPECT_FALSE(run.platform().emit("bad", "{not json"));
  run.run([&] {
    // Loaded from the running loop, as every other load of these tests.
    webkit_web_view_load_html(run.view(), "<!doctype html><p>events</p>", kTestPageUri);
    ASSERT_TRUE(run.wait_loaded(kTestPageUri)) << run.load_state();
    ASSERT_TRUE(pump_until([&] { return run.js("return window.__zentrova.queue.length;") == "1"; }));
    EXPECT_EQ(run.js("return window.__zentrova.queue;"), R"([["early",{"n":0}]])");

    // The page installs its own hub; events from another thread arrive in the order they were sent.
    run.js("window.__seen = []; window.__zentrova.emit = (n, p) => window.__seen.push([n, p.i]); return 0;");
    constexpr int kCount = 200;
    std::thread sender([&] {
      for (int i = 0; i < kCount; ++i) (void)run.platform().emit("tick", "{\"i\":" + std::to_string(i) + "}");
    });
    sender.join();
    ASSERT_TRUE(pump_until([&] { return run.js("return window.__seen.length;") == std::to_string(kCount); }));
    json expected = json::array();
    for (int i = 0; i < kCount; ++i) expected.push_back(json::array({"tick", i}));
    EXPECT_EQ(json::parse(run.js("return window.__seen;")), expected);
  });
}

TEST(GtkWindow, WebsiteDataSurvivesARestart) {
  TempDir root;
  {
    WindowRun first(root.path());
    first.start();
    first.run([&] {
      ASSERT_TRUE(first.load_test_page()) << first.load_state();
      EXPECT_EQ(first.js("localStorage.setItem('kept', 'across runs'); return localStorage.getItem('kept');"),
                R"("across runs")");
    });
  }
  // The web engine writes local storage out a moment after the page sets it, and a window of the same
  // process opened before that reads the older state: a restart begins once the value is on disk.
  EXPECT_TRUE(pump_until([&] { return some_file_under_holds(root.path() / "data" / "app" / "webview", "kept"); }));
  WindowRun second(root.path());
  second.start();
  second.run([&] {
    ASSERT_TRUE(second.load_test_page()) << second.load_state();
    EXPECT_EQ(second.js("return localStorage.getItem('kept');"), R"("across runs")");
  });
  EXPECT_TRUE(std::filesystem::exists(root.path() / "data" / "app" / "webview"));
}

platform::MenuItem menu_item(platform::MenuItem::Kind kind, std::string id, std::string label) {
  platform::MenuItem item;
  item.kind = kind;
  item.id = std::move(id);
  item.label = std::move(label);
  return item;
}

GtkWidget* find_menu_item(GtkWidget* shell, const std::string& label) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    auto* item = GTK_WIDGET(c->data);
    if (!GTK_IS_MENU_ITEM(item)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (text && label == text) found = item;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) found = find_menu_item(sub, label);
  }
  g_list_free(children);
  return found;
}

TEST(GtkWindow, MenuBarAndCloseButtonReachTheMainQueue) {
  TempDir root;
  WindowRun run(root.path());
  std::vector<std::string> chosen;
  int close_requests = 0;
  run.platform().set_window_events({.close_requested = [&] { ++close_requests; },
                                    .resized = {},
                                    .menu_item = [&](const std::string& id) { chosen.push_back(id); }});
  using Kind = platform::MenuItem::Kind;
  platform::MenuItem file = menu_item(Kind::submenu, "", "File");
  file.children.push_back(menu_item(Kind::action, "menu_open_recent_0", "/home/me/my_portfolio.ztvdb"));
  file.children.push_back(menu_item(Kind::action, "menu_open_portfolio", "Open Portfolio..."));
  file.children.back().accelerator = "CmdOrCtrl+O";
  platform::MenuItem edit = menu_item(Kind::submenu, "", "Edit");
  edit.children.push_back(menu_item(Kind::predefined, "copy", ""));
  edit.children.push_back(menu_item(Kind::predefined, "select_all", ""));
  platform::MenuModel menu;
  menu.menus = {file, edit};
  ASSERT_TRUE(run.platform().set_menu(menu));
  ASSERT_TRUE(run.platform().show_window());
  // Not started: the interface's own calls would install the program's menu bar over this one.
  run.run([&] {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(run.window()));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    ASSERT_NE(children, nullptr);
    GtkWidget* bar = GTK_WIDGET(children->data);
    g_list_free(children);
    ASSERT_TRUE(GTK_IS_MENU_BAR(bar)) << "the menu bar sits above the web view";

    // An underscore is shown as written, not taken as a mnemonic.
    GtkWidget* recent = find_menu_item(bar, "/home/me/my_portfolio.ztvdb");
    ASSERT_NE(recent, nullptr);
    EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(recent)));
    gtk_menu_item_activate(GTK_MENU_ITEM(recent));

    // Actions bind their accelerator; the editing items show theirs without binding it.
    GtkWidget* open = find_menu_item(bar, "Open Portfolio...");
    ASSERT_NE(open, nullptr);
    GList* bound = gtk_widget_list_accel_closures(open);
    EXPECT_EQ(g_list_length(bound), 1u);
    g_list_free(bound);
    GtkWidget* copy = find_menu_item(bar, "Copy");
    ASSERT_NE(copy, nullptr);
    bound = gtk_widget_list_accel_closures(copy);
    EXPECT_EQ(bound, nullptr);
    g_list_free(bound);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(copy))), &key, &mods);
    EXPECT_EQ(key, GDK_KEY_c);
    EXPECT_EQ(mods, GDK_CONTROL_MASK);

    // The editing items run their command in the page.
    ASSERT_TRUE(run.load_test_page()) << run.load_state();
    GtkWidget* select_all = find_menu_item(bar, "Select All");
    ASSERT_NE(select_all, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(select_all));
    EXPECT_TRUE(pump_until([&] { return run.js("return window.getSelection().toString().includes('smoke');") == "true"; }));

    // The close button is vetoed and reported.
    gtk_window_close(run.window());
    ASSERT_TRUE(pump_until([&] { return close_requests == 1 && chosen.size() == 1; }));
    EXPECT_EQ(chosen, std::vector<std::string>{"menu_open_recent_0"});
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(run.window())));
  });
}

// Answers the next dialog of `type` from inside the dialog's own loop: `act` runs on it once it shows
// and returns true when it has answered.
void answer_dialog(GType type, std::function<bool(GtkWidget*)> act) {
  struct Responder {
    GType type;
    std::function<bool(GtkWidget*)> act;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      [](gpointer data) -> gboolean {
        auto* responder = static_cast<Responder*>(data);
        GList* toplevels = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* w = toplevels; w && !answered; w = w->next) {
          auto* widget = GTK_WIDGET(w->data);
          if (G_TYPE_CHECK_INSTANCE_TYPE(widget, responder->type) && gtk_widget_get_visible(widget))
            answered = responder->act(widget);
        }
        g_list_free(toplevels);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      new Responder{type, std::move(act)}, [](gpointer data) { delete static_cast<Responder*>(data); });
}

TEST(GtkWindow, DialogsAnswerWhatTheUserChose) {
  TempDir root;
  testing::write_text(root / "prices.CSV", "date,close\n");
  WindowRun run(root.path());
  run.start();
  run.run([&] {
    ASSERT_TRUE(run.platform().show_window());
    // The extension filter matches in any letter case; the chosen file comes back as its path.
    std::string filter_text;
    answer_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      if (filters) {
        GVariant* form = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(filters->data));
        gchar* text = g_variant_print(form, FALSE);
        filter_text = text;
        g_free(text);
        g_variant_unref(form);
      }
      g_slist_free(filters);
      gtk_file_chooser_select_filename(chooser, (root / "prices.CSV").c_str());
      gchar* selected = gtk_file_chooser_get_filename(chooser);
      const bool ready = selected != nullptr;
      g_free(selected);
      if (ready) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      return ready;
    });
    platform::FileDialogOptions options;
    options.title = "Import Quotes CSV";
    options.start_folder = root.path();
    options.filters.push_back({"CSV", {"csv"}});
    const auto picked = run.platform().open_file_dialog(options);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, root / "prices.CSV");
    EXPECT_NE(filter_text.find("*.[cC][sS][vV]"), std::string::npos) << filter_text;

    using platform::MessageButton;
    using platform::MessageButtons;
    struct Case {
      MessageButtons buttons;
      int response;
      MessageButton answer;
    };
    const Case cases[] = {
        {MessageButtons::yes_no_cancel, GTK_RESPONSE_YES, MessageButton::yes},
        {MessageButtons::yes_no_cancel, GTK_RESPONSE_NO, MessageButton::no},
        {MessageButtons::yes_no_cancel, GTK_RESPONSE_DELETE_EVENT, MessageButton::cancel},
        {MessageButtons::ok, GTK_RESPONSE_DELETE_EVENT, MessageButton::ok},
    };
    for (const auto& c : cases) {
      std::string shown;
      answer_dialog(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* dialog) {
        shown = gtk_window_get_title(GTK_WINDOW(dialog));
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        return true;
      });
      platform::MessageDialogOptions message;
      message.title = "Unsaved_changes";
      message.message = "Save the portfolio?";
      message.buttons = c.buttons;
      // From a worker thread, as an asynchronous command would ask: carried to the main thread.
      std::atomic<bool> done = false;
      MessageButton answer{};
      std::thread worker([&] {
        answer = run.platform().message_dialog(message);
        done = true;
      });
      const bool answered = pump_until([&] { return done.load(); });
      worker.join();
      ASSERT_TRUE(answered);
      EXPECT_EQ(answer, c.answer) << c.response;
      EXPECT_EQ(shown, "Unsaved_changes");
    }
  });
}

TEST(GtkWindow, SecondLaunchWaitsForTheOpenDialogsCommand) {
  TempDir root;
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (root / "run").string());
  WindowRun run(root.path());
  run.start();

  // Everything below is recorded on the main thread.
  std::vector<std::string> happened;
  auto primary = claim_or_forward(root / "config", SecondLaunch{std::vector<std::string>{"zentrova"}, root.path().string()});
  ASSERT_TRUE(primary) << primary.error();
  ASSERT_TRUE(*primary);
  // The reader thread only queues the launch, as the program's handler does.
  (*primary)->start([&](SecondLaunch launch) {
    (void)run.queue().post([&happened, launch] { happened.push_back("second launch " + launch.args.back()); });
  });

  run.run([&] {
    ASSERT_TRUE(run.platform().show_window());
    // The dialog's loop runs while the launch arrives; the launch is not taken up until the dialog
    // has been answered and the command that asked has ended.
    int ticks = 0;
    answer_dialog(GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* dialog) {
      if (++ticks == 1) {
        const auto forwarded = claim_or_forward(
            root / "config", SecondLaunch{std::vector<std::string>{"zentrova", "Later.ztvdb"}, root.path().string()});
        happened.push_back(forwarded && !*forwarded ? "launch forwarded" : "launch not forwarded");
        return false;
      }
      // A few more turns of the dialog's loop, in which the queue's wake-up has come and gone.
      if (ticks < 5) return false;
      happened.push_back("dialog answered, " + std::to_string(run.queue().pending()) + " waiting");
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      return true;
    });
    ASSERT_TRUE(run.queue().post([&] {
      happened.push_back("command starts");
      platform::MessageDialogOptions message;
      message.title = "Unsaved changes";
      message.message = "Save the portfolio?";
      message.buttons = platform::MessageButtons::yes_no_cancel;
      const auto answer = run.platform().message_dialog(message);
      happened.push_back(answer == platform::MessageButton::yes ? "command answered yes" : "command answered other");
    }));
    ASSERT_TRUE(pump_until([&] { return happened.size() == 5; }));
    EXPECT_EQ(happened, (std::vector<std::string>{"command starts", "launch forwarded", "dialog answered, 1 waiting",
                                                  "command answered yes", "second launch Later.ztvdb"}));
    EXPECT_EQ(run.queue().pending(), 0u);
  });
}

TEST(GtkWindow, WindowCallsResizeAndReportTheSize) {
  TempDir root;
  WindowRun run(root.path());
  std::vector<platform::WindowSize> sizes;
  run.platform().set_window_events(
      {.close_requested = {}, .resized = [&](platform::WindowSize size) { sizes.push_back(size); }, .menu_item = {}});
  run.start();
  run.run([&] {
    auto& desktop = run.platform();
    const auto primary = desktop.primary_monitor();
    ASSERT_TRUE(primary) << primary.error();
    EXPECT_GT(primary->size.width, 0u);
    EXPECT_GT(primary->size.height, 0u);
    ASSERT_TRUE(desktop.set_window_min_size({400, 300}));
    ASSERT_TRUE(desktop.set_window_size({500, 400}));
    ASSERT_TRUE(desktop.set_window_position({10, 20}));
    ASSERT_TRUE(desktop.show_window());
    const platform::WindowSize wanted{500, 400};
    ASSERT_TRUE(pump_until([&] {
      auto size = desktop.window_inner_size();
      return size && *size == wanted && !sizes.empty() && sizes.back() == wanted;
    })) << "inner size "
        << desktop.window_inner_size()->width << "x" << desktop.window_inner_size()->height;
    const auto current = desktop.current_monitor();
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(*current, *primary);
    EXPECT_TRUE(desktop.focus_window());
    EXPECT_TRUE(desktop.unminimize_window());
    EXPECT_TRUE(desktop.hide_window());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(run.window())));
  });
}

// The window's size is kept: a size the window is given is stored once it has held, and the next run
// opens the window at it.
TEST(GtkWindow, AResizedWindowIsStoredAndTheNextRunOpensAtThatSize) {
  TempDir root;
  const platform::WindowSize wanted{1000, 700};
  {
    WindowRun run(root.path());
    setup_window_resize_persistence(run.app());
    run.start();
    run.run([&] {
      apply_startup_window_size(run.app());
      show_startup_windows(run.app());
      gtk_window_resize(run.window(), static_cast<gint>(wanted.width), static_cast<gint>(wanted.height));
      EXPECT_TRUE(pump_until([&] {
        const auto s = settings::read_settings(run.app());
        return s.app_window_width == wanted.width && s.app_window_height == wanted.height;
      })) << "stored "
          << settings::read_settings(run.app()).app_window_width.value_or(0);
      // As the program's close does: a size still held by its timer is stored and the timer stopped,
      // so nothing is left to run once this run's application is gone.
      persist_current_window_size(run.app());
    });
  }
  WindowRun next(root.path());
  next.start();
  next.run([&] {
    apply_startup_window_size(next.app());
    show_startup_windows(next.app());
    EXPECT_TRUE(pump_until([&] {
      const auto size = next.platform().window_inner_size();
      return size && *size == wanted;
    })) << "inner size "
        << next.platform().window_inner_size().value_or(platform::WindowSize{}).width << "x"
        << next.platform().window_inner_size().value_or(platform::WindowSize{}).height;
  });
}

TEST(GtkWindow, ScreenshotModePhotographsTheReadyPageAndEnds) {
  TempDir root;
  const auto shot = root.path() / "window.png";
  ScopedEnv env("ZENTROVA_SCREENSHOT", shot.string());
  mark_first_start_seen(root.path());
  testing::LogCapture log;
  WindowRun run(root.path());
  ASSERT_TRUE(run.platform().set_window_title("Zentrova smoke test"));
  ASSERT_TRUE(run.platform().show_window());
  run.start();
  // The picture is taken once the page reports that it is ready and the chart its first picture;
  // the run then ends by itself, with no help from the test.
  EXPECT_EQ(run.run_until_exit(), 0);
  const auto ready = log.matching(std::string(kPageReadyLog));
  const auto written = log.matching("screenshot written to " + shot.string());
  ASSERT_EQ(ready.size(), 1u) << "the page's report, not the time-out, took the picture";
  ASSERT_EQ(written.size(), 1u);
  const auto lines = log.lines();
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  EXPECT_LT(at(ready[0]), at(written[0]));
  if (run.js("return document.querySelector('app-root') !== null;") == "true") {
    const auto chart = log.matching(std::string(kChartDrawnLog));
    ASSERT_EQ(chart.size(), 1u) << "the chart's report, not the wait, took the picture";
    EXPECT_LT(at(chart[0]), at(written[0]));
    // The interface's start-up is over in the picture: the table is drawn, the overlay is gone, and
    // the chart shows the selected item's prices.
    EXPECT_EQ(run.js("return [document.querySelector('[aria-label=\"Loading portfolio\"]') === null,"
                     " document.querySelectorAll('.viewport .row').length > 0];"),
              "[true,true]");
    const auto state = json::parse(
        run.js("return document.querySelector('app-price-chart').getAttribute('data-chart-state');"));
    ASSERT_TRUE(state.is_string()) << state.dump();
    const auto drawn = json::parse(state.get<std::string>());
    ASSERT_EQ(drawn["quotes"].size(), 1u) << drawn.dump();
    EXPECT_GT(drawn["quotes"][0]["drawnPoints"].get<int>(), 1) << drawn.dump();
  }
  const auto bytes = testing::read_text(shot);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Kept beside the build for a person to look at.
  std::error_code ec;
  std::filesystem::copy_file(shot, std::filesystem::path(ZENTROVA_BINARY_DIR) / "gtk-smoke-window.png",
                             std::filesystem::copy_options::overwrite_existing, ec);
}

// The screenshot mode's waits, on a page of the test's own: the picture is taken once the page has
// reported ready and the chart its first picture, in either order; a page whose chart never reports
// is photographed once the chart's wait after the ready report has passed.
TEST(GtkScreenshot, WaitsForTheReadyReportAndTheChartsFirstPicture) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::string> reports;
    std::chrono::milliseconds chart_limit;
    bool chart_waited_out;
  };
  const Case cases[] = {
      {"ready, then the chart", {"ready", "chart"}, 120s, false},
      {"the chart, then ready", {"chart", "ready"}, 120s, false},
      {"no chart", {"ready"}, 100ms, true},
  };
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    testing::LogCapture log;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<!doctype html><p>screenshot</p>", kTestPageUri);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    const auto target = root.path() / "shot.png";
    std::optional<int> status;
    {
      gtk::Screenshot screenshot(
          target, GTK_WINDOW(window), view, {}, [&](int s) { status = s; }, 120s, c.chart_limit);
      screenshot.page_loaded();
      for (const auto& report : c.reports) {
        // Nothing is taken before the last report.
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
        EXPECT_FALSE(status.has_value()) << "before " << report;
        if (report == "ready") screenshot.page_ready();
        else screenshot.chart_drawn();
      }
      ASSERT_TRUE(pump_until([&] { return status.has_value(); }));
    }
    EXPECT_EQ(*status, 0) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(testing::read_text(target).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(log.matching("screenshot: the chart did not report its first picture within 100 ms of the ready report; "
                           "taking the picture as it is")
                  .size(),
              c.chart_waited_out ? 1u : 0u);
    gtk_widget_destroy(window);
  }
}

// Input as the toolkit delivers a person's: button events to the web view's window at a point of the
// page, key events to the top-level window, which offers them to its accelerators (the menu bar's)
// before the focused web view.
class WindowInput {
 public:
  explicit WindowInput(WindowRun& run) : m_run(run) {}

  // A left click at page coordinates (CSS pixels at 100 % zoom), with `modifiers` held.
  bool click(double page_x, double page_y, GdkModifierType modifiers = GdkModifierType(0)) {
    GtkWidget* view = GTK_WIDGET(m_run.view());
    GdkWindow* window = gtk_widget_get_window(view);
    if (!window) return false;
    double x = page_x, y = page_y;
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation at;
      gtk_widget_get_allocation(view, &at);
      x += at.x;
      y += at.y;
    }
    GdkDisplay* display = gdk_window_get_display(window);
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.button = 1;
      event->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
      gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    return true;
  }

  bool key(guint keyval, GdkModifierType modifiers) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_run.window()));
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) || count == 0)
      return false;
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = modifiers;
      event->key.keyval = keyval;
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    g_free(keys);
    return true;
  }

 private:
  WindowRun& m_run;
};

// Ctrl+C in the real window, past the menu bar's Copy item: on the one selected row it stages the
// item (and logs it); in the search field it copies the selected text and stages nothing.
TEST(GtkWindow, CtrlCStagesTheSelectedRowAndCopiesTextInTheSearchField) {
  TempDir root;
  WindowRun run(root.path());
  testing::LogCapture logs;
  run.start_shown();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    if (!run.built_interface()) GTEST_SKIP() << "the placeholder page is packed (no Node.js at configure time)";
    // Past the first start's agreement and notes: the start-up then opens the sample portfolio.
    auto settings = json::parse(run.call("get_settings", "{}"));
    const auto version = json::parse(run.call("get_app_version", "{}"));
    ASSERT_TRUE(settings.contains("ok") && version.contains("ok")) << settings.dump() << version.dump();
    settings["ok"]["macInstallerLicenseAccepted"] = true;
    settings["ok"]["macReleaseNotesShown"] = true;
    settings["ok"]["releaseNotesShownVersion"] = version["ok"];
    const auto saved = json::parse(run.call("save_settings", json{{"settings", settings["ok"]}}.dump()));
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    webkit_web_view_reload(run.view());
    const std::string first_row = "document.querySelector('[aria-label=\"Portfolio items\"] .row .name')";
    ASSERT_TRUE(pump_until([&] {
      return run.js("return !!" + first_row + " && !document.querySelector('[aria-label=\"Loading portfolio\"]');") ==
             "true";
    })) << "no rows";
    ASSERT_TRUE(run.platform().focus_window());
    ASSERT_TRUE(pump_until([] { return true; }));

    const auto where = json::parse(run.js("const r = " + first_row +
                                          ".getBoundingClientRect();"
                                          "return {x: r.x + r.width / 2, y: r.y + r.height / 2, name: " +
                                          first_row + ".textContent.trim()};"));
    ASSERT_TRUE(where.is_object()) << where.dump();
    WindowInput input(run);
    ASSERT_TRUE(input.click(where["x"].get<double>(), where["y"].get<double>()));
    ASSERT_TRUE(pump_until([&] { return run.js("return document.querySelectorAll('.row.selected').length;") == "1"; }));
    ASSERT_TRUE(input.key(GDK_KEY_c, GDK_CONTROL_MASK));
    const std::string name = where["name"].get<std::string>();
    EXPECT_TRUE(pump_until([&] { return !logs.matching("copy item " + name + "[").empty(); })) << name;
    const std::string stored = run.js("return localStorage.getItem('zentrova.portfolio.itemClipboard.v1');");
    EXPECT_NE(stored, "null");

    // The search field: typed, all selected, copied. The text reaches the desktop's clipboard; the item
    // clipboard and the log stay as they were.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    const auto button = json::parse(
        run.js("const r = document.querySelector('[aria-label=\"Filter portfolio items\"]').getBoundingClientRect();"
               "return {x: r.x + r.width / 2, y: r.y + r.height / 2};"));
    ASSERT_TRUE(button.is_object()) << button.dump();
    ASSERT_TRUE(input.click(button["x"].get<double>(), button["y"].get<double>()));
    const std::string search = "document.querySelector('input[placeholder=\"Filter by name, symbol, or category\"]')";
    ASSERT_TRUE(pump_until([&] { return run.js("return document.activeElement === " + search + ";") == "true"; }));
    for (const char ch : std::string("acme"))
      ASSERT_TRUE(input.key(gdk_unicode_to_keyval(static_cast<guint32>(ch)), GdkModifierType(0)));
    ASSERT_TRUE(pump_until([&] { return run.js("return " + search + ".value;") == R"("acme")"; }));
    ASSERT_TRUE(input.key(GDK_KEY_a, GDK_CONTROL_MASK));
    ASSERT_TRUE(
        pump_until([&] { return run.js("const s = " + search + "; return s.selectionEnd - s.selectionStart;") == "4"; }));
    ASSERT_TRUE(input.key(GDK_KEY_c, GDK_CONTROL_MASK));
    struct Read {
      bool done = false;
      std::string text;
    } read;
    const auto ask = [&] {
      read.done = false;
      gtk_clipboard_request_text(
          clipboard,
          [](GtkClipboard*, const gchar* text, gpointer data) {
            auto* r = static_cast<Read*>(data);
            r->text = text ? text : "";
            r->done = true;
          },
          &read);
      return pump_until([&] { return read.done; });
    };
    EXPECT_TRUE(pump_until([&] { return ask() && read.text == "acme"; })) << read.text;
    // A staging of the key would log before a line the page asks for after it.
    ASSERT_EQ(run.call("log_info", R"({"message":"search keys done"})"), R"({"ok":null})");
    ASSERT_TRUE(pump_until([&] { return !logs.matching("search keys done").empty(); }));
    EXPECT_EQ(logs.matching("copy item ").size(), 1u);
    EXPECT_EQ(run.js("return localStorage.getItem('zentrova.portfolio.itemClipboard.v1');"), stored);
  });
}

// Writes what the view shows as a PNG beside the build, for a person to look at.
void keep_snapshot(WebKitWebView* view, const std::string& name) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  const auto target = std::filesystem::path(ZENTROVA_BINARY_DIR) / name;
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, target.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot.surface);
}

// A Shift-click in the window's table selects the rows from the anchor to the clicked one and none
// of their text (the web view would extend a text selection from the click before).
TEST(GtkWindow, ShiftClickSelectsTheRowsAndNotTheirText) {
  TempDir root;
  mark_first_start_seen(root.path());
  WindowRun run(root.path());
  run.start_shown();
  run.run([&] {
    ASSERT_TRUE(run.wait_loaded("app://localhost/index.html")) << run.load_state();
    if (!run.built_interface()) GTEST_SKIP() << "the placeholder page is packed (no Node.js at configure time)";
    const std::string rows = "document.querySelectorAll('[aria-label=\"Portfolio items\"] .row')";
    const std::string selected =
        "return [...document.querySelectorAll('.row.selected .name')].map((n) => n.textContent.trim());";
    ASSERT_TRUE(pump_until([&] {
      return run.js("return " + rows + ".length >= 3 && !document.querySelector('[aria-label=\"Loading portfolio\"]');") ==
             "true";
    })) << "no rows";
    ASSERT_TRUE(run.platform().focus_window());
    const auto names = json::parse(
        run.js("return [..." + rows + "].map((r) => r.querySelector('.name').textContent.trim());"));
    const auto centre = [&](int i) {
      return json::parse(
          run.js("const r = " + rows + "[" + std::to_string(i) +
                 "].querySelector('.name').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];"));
    };
    const auto first = centre(0), third = centre(2);
    WindowInput input(run);
    ASSERT_TRUE(input.click(first[0].get<double>(), first[1].get<double>()));
    ASSERT_TRUE(pump_until([&] { return json::parse(run.js(selected)) == json::array({names[0]}); }));
    ASSERT_TRUE(input.click(third[0].get<double>(), third[1].get<double>(), GDK_SHIFT_MASK));
    EXPECT_TRUE(pump_until([&] {
      return json::parse(run.js(selected)) == json::array({names[0], names[1], names[2]});
    })) << run.js(selected);
    EXPECT_EQ(run.js("return window.getSelection().toString();"), R"("")");
    keep_snapshot(run.view(), "gtk-shift-click.png");
  });
}

TEST(GtkWindow, ExitRequestedThroughTheQueueFromAnotherThreadEndsTheLoop) {
  TempDir root;
  WindowRun run(root.path());
  std::thread requester;
  // A task of the running loop starts a thread that asks the queue alone, as a signal's handler does.
  ASSERT_TRUE(run.queue().post([&] { requester = std::thread([&] { run.queue().request_exit(5); }); }));
  EXPECT_EQ(run.run_until_exit(), 5);
  requester.join();
  EXPECT_TRUE(run.queue().closed());
}

TEST(GtkWindow, ExitRequestedBeforeTheLoopEndsItWithThatStatus) {
  TempDir root;
  WindowRun run(root.path());
  run.start();
  std::atomic<bool> ran = false;
  ASSERT_TRUE(run.queue().post([&] { ran = true; }));
  run.platform().request_exit(3);
  EXPECT_EQ(run.run([] {}), 3);
  EXPECT_FALSE(ran) << "nothing queued before the request runs";
  EXPECT_TRUE(run.queue().closed());
}

}  // namespace
}  // namespace zentrova::shell

namespace zentrova::shell {
namespace {

constexpr const char* kLoaderChildVariable = "ZENTROVA_GTK_LOADER_CHILD";

// The child halves of the loader tests below, which start them in the situation they check; skipped
// in any other run.
TEST(GtkLoader, ChildWithoutADisplay) {
  if (!std::getenv(kLoaderChildVariable)) GTEST_SKIP() << "runs only as the child of FailsWithTheCauseWithoutADisplay";
  auto frontend = load_gtk_frontend({.data_dir = "/nonexistent", .title = "Zentrova"});
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error(), "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
}

TEST(GtkLoader, ChildWithoutTheModule) {
  if (!std::getenv(kLoaderChildVariable)) GTEST_SKIP() << "runs only as the child of FailsWhenTheModuleIsMissing";
  const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  auto frontend = load_gtk_frontend({.data_dir = "/nonexistent", .title = "Zentrova"});
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error(), "the window module is missing (looked for " +
                                  (dir.parent_path() / "lib/zentrova/zentrova-gtk.so").string() + ", " +
                                  (dir / "lib/zentrova/zentrova-gtk.so").string() + ")");
}

// Runs one child test of `program` with `env`; its output, after checking that it passed.
void run_child_test(const std::string& program, const std::string& test, gchar** env) {
  env = g_environ_setenv(env, kLoaderChildVariable, "1", TRUE);
  const std::string filter = "--gtest_filter=" + test;
  const char* argv[] = {program.c_str(), filter.c_str(), nullptr};
  gchar* out = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                                    &out, nullptr, &wait_status, &error);
  g_strfreev(env);
  ASSERT_TRUE(spawned) << (error ? error->message : "");
  const std::string output = out ? out : "";
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(wait_status, nullptr)) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(GtkLoader, FailsWithTheCauseWithoutADisplay) {
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  run_child_test(std::filesystem::read_symlink("/proc/self/exe").string(), "GtkLoader.ChildWithoutADisplay", env);
}

TEST(GtkLoader, FailsWhenTheModuleIsMissing) {
  // A copy of this program in a folder with no module beside or above it.
  TempDir root;
  const auto program = root.path() / "bin" / "test_gtk";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file("/proc/self/exe", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  run_child_test(program.string(), "GtkLoader.ChildWithoutTheModule", g_get_environ());
}

}  // namespace
}  // namespace zentrova::shell
