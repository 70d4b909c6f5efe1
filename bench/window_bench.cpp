// Figures of the window run: the real window module in a real web view under an X server (the program
// runs itself again under `xvfb-run -a` when DISPLAY is unset). Prints "name: value unit" lines.
//
//   window_launch_to_full_table_empty_median, window_launch_to_full_table_large_median
//                                   exec of the built program as a window run (`--file` a copy of an
//                                   empty portfolio, or of one with 200 items x 5,000 daily prices and
//                                   10,000 transactions) until its log shows the page's report that
//                                   the start-up has ended and the table is drawn with its figures;
//                                   median of 5 (the fixtures are built in the run's temporary folder)
//   window_webkit_floor_median     exec of a minimal WebKitGTK program (bench/floor/webkit_floor.cpp:
//                                   GTK's start, a window with a web view, a blank page; no core)
//                                   until the page has loaded; median of 5: the fixed cost of WebKit
//                                   itself, which every launch above pays; the three kinds of run
//                                   alternate
//   window_launch_to_full_table_*_vs_floor, window_launch_to_full_table_large_above_floor
//                                   each launch's median over the floor's, and the large one's above it
//   window_exec_to_items_listed_median
//                                   exec of the built program as a window run (fresh folders) until
//                                   its log shows the interface's first list of the portfolio's items,
//                                   which the page asks for once it has loaded; median of 5
//   window_create_to_loaded_first   load_gtk_frontend (the module's dlopen, GTK's start, the window and
//                                   its web view) until the interface's index page has finished loading;
//                                   the first window of the process, fresh folders
//   window_create_to_loaded_median  the same for a later window of the same process; median of 5
//   window_round_trip_median        one get_app_version call from page script through the script
//                                   message handler until its reply; 1,000 calls timed in 50 batches
//                                   of 20 (the page's clock is coarse), the median batch per call
//   window_round_trip_mean          the 1,000 calls' total time per call
//   window_floor_round_trip_median  the same for a window/title call, which the window answers itself
//                                   without the core (the channel's floor)
//   window_call_above_floor         the round trip's median above the floor: the core's routing
//   window_reply_2mb_median         one call whose reply is 2 MB of JSON (20,000 rows of a transaction's
//                                   shape, as a large portfolio's launch reply) from page script until
//                                   the page holds the parsed rows; median of 7
//   window_2000_events              2,000 events emitted on the main thread until the page has received
//                                   the last, in order (read back with one script call, included)
//   help_with_module_median         `zentrova --help` of a copy of the program with the module in
//                                   ../lib/zentrova/; median of 41
//   help_without_module_median      the same with a copy that has no module; median of 41 (the runs
//                                   alternate with the ones above)
//   help_module_cost                the difference of the two
//
// Without DISPLAY and without xvfb-run it prints "window_bench: skipped (no xvfb-run)" and ends with 0.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <csignal>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "platform/headless_platform.h"
#include "base/version.h"
#include "bench_support.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dispatch.h"
#include "shell/frontend.h"
#include "shell/gtk/module_entry.h"
#include "shell/gtk/window_shell.h"
#include "shell/gtk_loader.h"
#include "shell/main_queue.h"
#include "support/page_script.h"

using namespace zentrova::bench;
namespace fs = std::filesystem;
namespace shell = zentrova::shell;

extern char** environ;

namespace {

constexpr const char* kRerunVariable = "ZENTROVA_WINDOW_BENCH_UNDER_XVFB";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= rest.size()) {
    auto end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    const fs::path candidate = fs::path(rest.substr(at, end - at)) / name;
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

void set_env(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// Runs the default main context until `holds` is true; dies after a minute.
void pump_until(const std::function<bool()>& holds, const char* what) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (Clock::now() > deadline) die(std::string("timed out waiting for ") + what);
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

// 2 MB of JSON: 20,000 rows of a transaction's shape.
std::string large_reply() {
  static const std::string text = [] {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 20'000; ++i) {
      rows.push_back({{"id", std::to_string(i + 1)},
                      {"itemId", std::to_string(3 + i % 200)},
                      {"type", i % 5 == 4 ? "sell" : "buy"},
                      {"date", "2024-03-05T16:00:00Z"},
                      {"quantity", 1.5 + i % 7},
                      {"price", 100.25 + i % 97},
                      {"amount", (1.5 + i % 7) * (100.25 + i % 97)},
                      {"taxes", 0.5},
                      {"note", "monthly saving plan, broker statement " + std::to_string(i)}});
    }
    return rows.dump();
  }();
  return text;
}

// One window of the program: the module's front end, the application on its platform and the router.
class Window {
 public:
  explicit Window(const fs::path& data_dir) {
    auto frontend = shell::load_gtk_frontend({.data_dir = data_dir, .title = "Zentrova"});
    if (!frontend) die("load the module: " + frontend.error());
    m_frontend = std::move(*frontend);
    m_app = std::make_unique<shell::App>(m_frontend->take_platform());
    shell::register_commands(m_dispatcher);
    m_dispatcher.add_sync("bench_large_reply", [](zentrova::session::Context&, const shell::Call&) {
      return zentrova::Result<std::string>(large_reply());
    });
    m_router = std::make_unique<shell::CommandRouter>(*m_app, m_dispatcher, m_queue);
    auto hook = reinterpret_cast<void* (*)(shell::Frontend*)>(dlsym(RTLD_DEFAULT, shell::gtk::kTestWebViewSymbol));
    if (!hook) {
      // The module was loaded with local symbols: reach it through its own handle.
      void* handle = dlopen((fs::path(ZENTROVA_BINARY_DIR) / "lib/zentrova" / shell::gtk::kModuleFileName).c_str(),
                            RTLD_NOW | RTLD_NOLOAD);
      if (handle) hook = reinterpret_cast<void* (*)(shell::Frontend*)>(dlsym(handle, shell::gtk::kTestWebViewSymbol));
    }
    if (!hook) die("the module has no test hook");
    m_view = WEBKIT_WEB_VIEW(hook(m_frontend.get()));
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       const char* uri = webkit_web_view_get_uri(view);
                       if (event == WEBKIT_LOAD_FINISHED && uri && std::string(uri) == shell::gtk::kIndexUri)
                         static_cast<Window*>(self)->m_loaded = true;
                     }),
                     this);
  }
  ~Window() { g_signal_handlers_disconnect_by_data(m_view, this); }

  zentrova::platform::Platform& platform() { return m_app->platform(); }
  bool loaded() const { return m_loaded; }

  // Starts the interface's load, runs the main loop with `body` inside it, then ends the run.
  void run(std::function<void()> body) {
    if (!m_frontend->start(*m_router)) die("start the window");
    m_body = std::move(body);
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* window = static_cast<Window*>(self);
          window->m_body();
          window->platform().request_exit(0);
          return G_SOURCE_REMOVE;
        },
        this);
    m_frontend->run(m_queue);
  }

  // Runs `body` as an async function in the page and pumps until it answers; its value as JSON.
  std::string js(const std::string& body) {
    zentrova::testing::PageScriptAnswer state;
    zentrova::testing::start_page_function(m_view, body, state);
    pump_until([&] { return state.done; }, "a script's answer");
    if (state.result.starts_with("error: ")) die("page script: " + state.result);
    return state.result;
  }

 private:
  std::unique_ptr<shell::Frontend> m_frontend;
  std::unique_ptr<shell::App> m_app;
  shell::Dispatcher m_dispatcher;
  shell::MainQueue m_queue;
  std::unique_ptr<shell::CommandRouter> m_router;
  WebKitWebView* m_view = nullptr;
  std::function<void()> m_body;
  bool m_loaded = false;
};

// A configuration under `config_home` in which the first start's agreement and release notes count
// as seen, so the page goes on to list the portfolio's items as it does on every later start.
void mark_first_start_seen(const fs::path& config_home) {
  const fs::path config_dir = config_home / std::string(zentrova::kAppIdentifier);
  fs::create_directories(config_dir);
  const nlohmann::json config = {{"settings",
                                  {{"macInstallerLicenseAccepted", true},
                                   {"macReleaseNotesShown", true},
                                   {"releaseNotesShownVersion", std::string(zentrova::kAppVersion)}}}};
  if (!zentrova::write_file_atomic(config_dir / "zentrova-config.json", config.dump()))
    die("cannot write the configuration under " + config_dir.string());
}

// Fresh HOME and XDG folders for the windows of this process.
void use_fresh_folders(const fs::path& root) {
  for (auto [name, sub] : {std::pair{"HOME", "home"},
                           {"XDG_CONFIG_HOME", "config"},
                           {"XDG_DATA_HOME", "data"},
                           {"XDG_STATE_HOME", "state"},
                           {"XDG_CACHE_HOME", "cache"}}) {
    fs::create_directories(root / sub);
    set_env(name, root / sub);
  }
}

// create → the index page loaded, for one window; the window's body runs after that.
double create_to_loaded(const fs::path& data_dir, const std::function<void(Window&)>& then = {}) {
  const auto start = Clock::now();
  Window window(data_dir);
  double ms = 0;
  window.run([&] {
    pump_until([&] { return window.loaded(); }, "the interface to load");
    ms = ms_since(start);
    if (then) then(window);
  });
  return ms;
}

struct PageFigures {
  double round_trip_median = 0, round_trip_mean = 0, floor_median = 0, large_reply_median = 0, events_ms = 0;
};

// The page's clock is coarse (about a millisecond), so the calls are timed in batches of 20: the median
// is that of the 50 batches' per-call times.
PageFigures page_figures(Window& window) {
  PageFigures figures;
  const auto first = nlohmann::json::parse(
      window.js("return await window.webkit.messageHandlers.zentrova.postMessage({cmd: 'get_app_version', args: {}});"));
  if (!first.contains("ok")) die("get_app_version answered " + first.dump());
  // The median batch's per-call time and the mean, for calls of `message`.
  auto timed = [&](const std::string& message) {
    return nlohmann::json::parse(
        window.js("const h = window.webkit.messageHandlers.zentrova; const perCall = [];"
                  "const start = performance.now();"
                  "for (let b = 0; b < 50; ++b) {"
                  "  const t = performance.now();"
                  "  for (let i = 0; i < 20; ++i) {"
                  "    const r = await h.postMessage(" +
                  message +
                  ");"
                  "    if (!('ok' in r)) throw new Error(JSON.stringify(r));"
                  "  }"
                  "  perCall.push((performance.now() - t) / 20);"
                  "}"
                  "const total = performance.now() - start;"
                  "perCall.sort((a, b) => a - b); return [perCall[25], total / 1000];"));
  };
  const auto version = timed("{cmd: 'get_app_version', args: {}}");
  figures.round_trip_median = version[0].get<double>();
  figures.round_trip_mean = version[1].get<double>();
  figures.floor_median = timed("{cmd: 'window/title', args: 'Zentrova'}")[0].get<double>();

  figures.large_reply_median =
      nlohmann::json::parse(
          window.js("const h = window.webkit.messageHandlers.zentrova; const times = [];"
                    "for (let i = 0; i < 7; ++i) {"
                    "  const t = performance.now();"
                    "  const r = await h.postMessage({cmd: 'bench_large_reply', args: {}});"
                    "  if (!r || !Array.isArray(r.ok) || r.ok.length !== 20000) throw new Error('short reply');"
                    "  times.push(performance.now() - t);"
                    "}"
                    "times.sort((a, b) => a - b); return times[3];"))
          .get<double>();

  constexpr int kEvents = 2000;
  window.js(
      "window.__result = new Promise(resolve => { let next = 0, inOrder = true;"
      "  window.__zentrova.emit = (name, p) => {"
      "    if (name !== 'bench' || p.i !== next) inOrder = false;"
      "    if (++next === " +
      std::to_string(kEvents) +
      ") resolve(inOrder);"
      "  }; }); return 0;");
  const auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    if (!window.platform().emit("bench", "{\"i\":" + std::to_string(i) + "}")) die("emit");
  }
  if (window.js("return await window.__result;") != "true") die("the events arrived out of order");
  figures.events_ms = ms_since(start);
  return figures;
}

// Runs `binary` with `args` after its name and the environment `env_text` until its standard output
// shows `marker`; the milliseconds from the spawn until then. The run is then ended with SIGTERM.
double spawn_until_line(std::string binary, std::vector<std::string> args, std::vector<std::string> env_text,
                        const std::string& marker) {
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{binary.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) die("spawn " + binary);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  while (text.find(marker) == std::string::npos) {
    const ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) die(binary + " ended before its output showed '" + marker + "'; it wrote:\n" + text);
    text.append(buf, static_cast<std::size_t>(n));
  }
  const double ms = ms_since(start);
  ::kill(pid, SIGTERM);
  while (::read(fds[0], buf, sizeof(buf)) > 0) {
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ms;
}

// exec of the built program as a window run until its log shows `marker`, in fresh folders under
// `root`, with `args` after the program's name. The run is in screenshot mode, so it also ends by
// itself.
double exec_to_log_line(const fs::path& root, const std::string& marker, std::vector<std::string> args = {}) {
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  mark_first_start_seen(root / "config");
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("ZENTROVA_")) continue;
    env_text.push_back(entry);
  }
  for (auto [name, sub] : {std::pair{"HOME", "home"},
                           {"XDG_CONFIG_HOME", "config"},
                           {"XDG_DATA_HOME", "data"},
                           {"XDG_STATE_HOME", "state"},
                           {"XDG_RUNTIME_DIR", "run"}}) {
    env_text.push_back(std::string(name) + "=" + (root / sub).string());
  }
  env_text.push_back("ZENTROVA_SCREENSHOT=" + (root / "window.png").string());
  return spawn_until_line(ZENTROVA_BINARY_DIR "/zentrova", std::move(args), std::move(env_text), marker);
}

constexpr const char* kFloorLine = "webkit floor: the blank page has loaded";

// exec of the minimal WebKitGTK program (bench/floor/webkit_floor.cpp: a window, a web view, a blank
// page; a fresh HOME) until it reports that the page has loaded.
double webkit_floor_run(const fs::path& root) {
  fs::create_directories(root / "home");
  std::vector<std::string> env_text{"HOME=" + (root / "home").string()};
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("HOME=")) env_text.emplace_back(*e);
  }
  return spawn_until_line(ZENTROVA_WEBKIT_FLOOR, {}, std::move(env_text), kFloorLine);
}

// The run's folder: removed when the bench ends, also by die(), an interrupt or a termination, so that
// nothing it wrote (the fixtures, the copies each launch opens, the web views' caches) stays behind.
fs::path g_run_root;

void remove_run_root() {
  if (g_run_root.empty()) return;
  std::error_code ec;
  fs::remove_all(g_run_root, ec);
  g_run_root.clear();
}

void remove_at_exit(const fs::path& root) {
  g_run_root = root;
  std::atexit(remove_run_root);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(
        signal_number, +[](int number) {
          std::signal(number, SIG_DFL);
          remove_run_root();  // the bench is ending anyway: its folder matters more than strict signal safety
          std::raise(number);
        });
  }
}

// One measured run in its own folder `at`, removed as soon as the run has ended (a launch's copy of
// the large fixture alone is about 100 MB).
template <class Run>
double once(const fs::path& at, Run run) {
  const double ms = run(at);
  std::error_code ec;
  fs::remove_all(at, ec);
  return ms;
}

// Runs one command on `app`; dies on its error.
void command(zentrova::shell::App& app, const shell::Dispatcher& dispatcher, const std::string& name, nlohmann::json args) {
  auto reply = dispatcher.invoke(app, name, shell::CommandArgs::json(std::move(args)));
  if (!reply) die(name + ": " + reply.error());
}

// Points standard output at standard error while it lives, so that the console lines of the commands
// run in this process (new_portfolio's) never land among the figures.
class ConsoleLinesAside {
 public:
  ConsoleLinesAside() {
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    if (m_saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) die("cannot set standard output aside");
  }
  ~ConsoleLinesAside() {
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
  }
  ConsoleLinesAside(const ConsoleLinesAside&) = delete;
  ConsoleLinesAside& operator=(const ConsoleLinesAside&) = delete;

 private:
  int m_saved = -1;
};

// Portfolio files under `dir` for the launches, each built once with the program's own commands: an
// empty one, and one of 200 items x 5,000 daily prices ending yesterday and 10,000 transactions.
std::pair<fs::path, fs::path> launch_fixtures(const fs::path& dir) {
  const ConsoleLinesAside aside;
  const fs::path empty = dir / "empty.ztvdb", large = dir / "b6-200x5000.ztvdb";
  for (const auto& [file, items] : {std::pair{empty, 0}, {large, 200}}) {
    if (fs::exists(file)) continue;
    const fs::path work = dir / "work";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path partial = fs::path(file).concat(".partial.ztvdb");
    fs::remove(partial);
    auto headless = std::make_unique<zentrova::platform::HeadlessPlatform>(work);
    auto& platform = *headless;
    shell::App app(std::move(headless));
    shell::Dispatcher dispatcher;
    shell::register_commands(dispatcher);
    platform.queue_answer(partial.string());
    command(app, dispatcher, "new_portfolio", nlohmann::json::object());
    std::uint32_t seed = 6;
    auto rand = [&] {  // a fixed sequence: the same file on every machine
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0;
    };
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    auto day_text = [&](int days_back) {
      const std::chrono::year_month_day ymd{today - std::chrono::days(days_back)};
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()));
      return std::string(text);
    };
    const char* categories[] = {"stock", "etf", "fund", "bond", "currency"};
    for (int i = 0; i < items; ++i) {
      char n[16];
      std::snprintf(n, sizeof n, "%04d", i + 1);
      command(app, dispatcher, "save_item",
              {{"item",
                {{"id", std::to_string(1000 + i)},
                 {"symbol", std::string("SYM") + n},
                 {"name", std::string("Item ") + n},
                 {"category", categories[i % 5]},
                 {"color", nullptr},
                 {"note", nullptr},
                 {"serverId", nullptr},
                 {"importServerId", nullptr},
                 {"importSymbol", nullptr},
                 {"currencyConversionEnabled", false},
                 {"currencyConversionItemId", nullptr},
                 {"isSystem", false}}}});
    }
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < items; ++i) {
      double price = 20 + rand() * 200;
      for (int k = 4999; k >= 0; --k) {
        price = std::max(1.0, price * (1 + (rand() - 0.5) * 0.04));
        rows.push_back({{"id", ""},
                        {"item_id", std::to_string(1000 + i)},
                        {"timestamp", day_text(k + 1) + "T16:00:00Z"},
                        {"price", std::round(price * 100) / 100},
                        {"open", nullptr},
                        {"low", nullptr},
                        {"high", nullptr},
                        {"volume", nullptr}});
        if (rows.size() == 20'000)
          command(app, dispatcher, "save_bulk_quotes", {{"rows", std::exchange(rows, nlohmann::json::array())}});
      }
    }
    if (!rows.empty()) command(app, dispatcher, "save_bulk_quotes", {{"rows", rows}});
    // Transactions in date order per item; a sale of more than is held the day before becomes a purchase.
    struct Tx {
      int item, days_back, quantity;
      std::string type;
      double price, amount;
    };
    std::vector<Tx> list;
    const char* types[] = {"buy", "buy", "buy", "sell", "dividend"};
    for (int k = 0; items > 0 && k < 10'000; ++k) {
      list.push_back({k % items, 1 + static_cast<int>(rand() * 4999), 1 + static_cast<int>(rand() * 20),
                      types[static_cast<int>(rand() * 5) % 5], std::round((20 + rand() * 200) * 100) / 100,
                      std::round(rand() * 5000) / 100});
    }
    std::stable_sort(list.begin(), list.end(), [](const Tx& a, const Tx& b) {
      return a.item != b.item ? a.item < b.item : a.days_back > b.days_back;
    });
    nlohmann::json txs = nlohmann::json::array();
    std::vector<int> held(static_cast<std::size_t>(items), 0), held_before(static_cast<std::size_t>(items), 0);
    std::vector<int> last_day(static_cast<std::size_t>(items), -1);
    for (std::size_t k = 0; k < list.size(); ++k) {
      auto& t = list[k];
      const auto i = static_cast<std::size_t>(t.item);
      if (t.days_back != last_day[i]) held_before[i] = held[i], last_day[i] = t.days_back;
      if (t.type == "sell" && held_before[i] < t.quantity) t.type = "buy";
      if (t.type == "buy") held[i] += t.quantity;
      if (t.type == "sell") held[i] -= t.quantity, held_before[i] -= t.quantity;
      const bool dividend = t.type == "dividend";
      txs.push_back({{"id", std::to_string(100'000 + k)},
                     {"item_id", std::to_string(1000 + t.item)},
                     {"type", t.type},
                     {"date", day_text(t.days_back)},
                     {"quantity", dividend ? nlohmann::json(nullptr) : nlohmann::json(t.quantity)},
                     {"price", dividend ? nlohmann::json(nullptr) : nlohmann::json(t.price)},
                     {"amount", dividend ? nlohmann::json(t.amount) : nlohmann::json(nullptr)},
                     {"taxes", dividend ? nlohmann::json(nullptr) : nlohmann::json(1)},
                     {"notes", nullptr},
                     {"mirror_tx_id", nullptr},
                     {"recurring_id", nullptr}});
      if (txs.size() == 2000)
        command(app, dispatcher, "save_bulk_transactions", {{"txs", std::exchange(txs, nlohmann::json::array())}});
    }
    if (!txs.empty()) command(app, dispatcher, "save_bulk_transactions", {{"txs", txs}});
    fs::rename(partial, file);
    fs::remove_all(work);
  }
  return {empty, large};
}

// exec → the page's report that the table is drawn, with `--file` a fresh copy of `fixture`.
double launch_to_full_table(const fs::path& root, const fs::path& fixture) {
  fs::create_directories(root / "home");
  const fs::path copy = root / "home" / "Bench.ztvdb";
  fs::copy_file(fixture, copy, fs::copy_options::overwrite_existing);
  return exec_to_log_line(root, std::string(shell::kPageReadyLog), {"--file", copy.string()});
}

// Wall time of one `program --help` run with output discarded.
double help_run(const fs::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = program.string(), arg1 = "--help";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, environ) != 0) die("spawn " + arg0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(arg0 + " --help failed");
  return ms;
}

// A copy of the program in root/bin/, with the module in root/lib/zentrova/ or without it.
fs::path install_copy(const fs::path& root, bool with_module) {
  const fs::path program = root / "bin" / "zentrova";
  fs::create_directories(program.parent_path());
  fs::copy_file(ZENTROVA_BINARY_DIR "/zentrova", program);
  if (with_module) {
    fs::create_directories(root / "lib" / "zentrova");
    fs::copy_file(fs::path(ZENTROVA_BINARY_DIR) / "lib/zentrova" / shell::gtk::kModuleFileName,
                  root / "lib" / "zentrova" / shell::gtk::kModuleFileName);
  }
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (std::getenv(kRerunVariable)) die("no DISPLAY under xvfb-run");
    const std::string xvfb = find_in_path("xvfb-run");
    if (xvfb.empty()) {
      std::printf("window_bench: skipped (no xvfb-run)\n");
      return 0;
    }
    ::setenv(kRerunVariable, "1", 1);
    std::vector<std::string> args{xvfb, "-a", fs::read_symlink("/proc/self/exe").string()};
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::fflush(stdout);
    ::execv(xvfb.c_str(), raw.data());
    die("cannot run " + xvfb);
  }

  char root_template[] = "/tmp/zentrova-window-bench-XXXXXX";
  if (!::mkdtemp(root_template)) die("mkdtemp");
  const fs::path root = root_template;
  remove_at_exit(root);
  use_fresh_folders(root);
  // What this process and the programs it starts put in the temporary folder lands in the run's folder.
  fs::create_directories(root / "tmp");
  set_env("TMPDIR", root / "tmp");
  // The file chooser and other GTK parts keep their settings in memory.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);

  // The fixtures live in this run's temporary folder, removed at the end, never in the build folder.
  const auto [empty_fixture, large_fixture] = launch_fixtures(root / "fixtures");
  // The runs alternate (floor, empty, large), so a change of load hits each alike.
  std::vector<double> floor_times, empty_times, large_times;
  for (int i = 0; i < 5; ++i) {
    const std::string n = std::to_string(i);
    floor_times.push_back(once(root / ("floor" + n), webkit_floor_run));
    empty_times.push_back(
        once(root / ("empty" + n), [&](const fs::path& at) { return launch_to_full_table(at, empty_fixture); }));
    large_times.push_back(
        once(root / ("large" + n), [&](const fs::path& at) { return launch_to_full_table(at, large_fixture); }));
  }
  const double floor = median(floor_times), empty = median(empty_times), large = median(large_times);
  std::printf("window_webkit_floor_median: %.1f ms\n", floor);
  std::printf("window_launch_to_full_table_empty_median: %.1f ms\n", empty);
  std::printf("window_launch_to_full_table_large_median: %.1f ms\n", large);
  std::printf("window_launch_to_full_table_empty_vs_floor: %.2f ratio\n", empty / floor);
  std::printf("window_launch_to_full_table_large_vs_floor: %.2f ratio\n", large / floor);
  std::printf("window_launch_to_full_table_large_above_floor: %.1f ms\n", large - floor);

  // The interface lists the open portfolio's items once its page has loaded.
  std::vector<double> exec_times;
  for (int i = 0; i < 5; ++i)
    exec_times.push_back(once(root / ("exec" + std::to_string(i)), [](const fs::path& at) {
      return exec_to_log_line(at, "[app_lib::item_ops][INFO] list_items: loaded");
    }));
  std::printf("window_exec_to_items_listed_median: %.1f ms\n", median(exec_times));

  PageFigures page;
  const double first = create_to_loaded(root / "data" / "app", [&](Window& window) { page = page_figures(window); });
  std::printf("window_create_to_loaded_first: %.1f ms\n", first);
  std::vector<double> later;
  for (int i = 0; i < 5; ++i) later.push_back(create_to_loaded(root / "data" / ("app" + std::to_string(i))));
  std::printf("window_create_to_loaded_median: %.1f ms\n", median(later));
  std::printf("window_round_trip_median: %.3f ms\n", page.round_trip_median);
  std::printf("window_round_trip_mean: %.3f ms\n", page.round_trip_mean);
  std::printf("window_floor_round_trip_median: %.3f ms\n", page.floor_median);
  std::printf("window_call_above_floor: %.3f ms\n", page.round_trip_median - page.floor_median);
  std::printf("window_reply_2mb_median: %.1f ms\n", page.large_reply_median);
  std::printf("window_2000_events: %.1f ms\n", page.events_ms);

  // --help of two copies side by side, one with the module and one without; the runs alternate, so
  // both meet the same load.
  const fs::path with = install_copy(root / "with", true);
  const fs::path without = install_copy(root / "without", false);
  for (int i = 0; i < 3; ++i) help_run(with), help_run(without);  // the page cache holds both
  std::vector<double> with_times, without_times;
  for (int i = 0; i < 41; ++i) {
    with_times.push_back(help_run(with));
    without_times.push_back(help_run(without));
  }
  const double with_module = median(with_times), without_module = median(without_times);
  std::printf("help_with_module_median: %.2f ms\n", with_module);
  std::printf("help_without_module_median: %.2f ms\n", without_module);
  std::printf("help_module_cost: %+.2f ms\n", with_module - without_module);

  return 0;
}
