#include "shell/app_entry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/allocator.h"
#include "base/async_runtime.h"
#include "base/logging.h"
#include "base/version.h"
#include "io/cli_ops.h"
#include "io/cli_options.h"
#include "platform/desktop_folders.h"
#include "platform/headless_platform.h"
#include "settings/app_state_ops.h"
#include "shell/app.h"
#include "shell/command_table.h"
#include "shell/dev_bridge.h"
#include "shell/frontend.h"
#include "update/self_update.h"
#include "shell/gtk_loader.h"
#include "shell/main_queue.h"
#include "shell/open_requests.h"
#include "shell/second_launch.h"
#include "shell/window_ops.h"

namespace zentrova::shell {
namespace {

// The name of the desktop framework under the program, as start and failure lines give it.
constexpr std::string_view kFrameworkName = "GTK";
// How long the exit waits for asynchronous tasks that are still running, and how long after a
// signal the process may take at most before it ends regardless.
constexpr auto kExitTaskWait = std::chrono::seconds(2);
constexpr auto kSignalExitDeadline = std::chrono::milliseconds(2800);

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Ends the process now with `status`, after the output and the log have been written out. Objects
// are not destroyed: a worker stuck in a fetch may still use them.
[[noreturn]] void end_process(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// Set-up steps shared by every run: logging, the start line, the built-in servers.
void set_up(App& app, const platform::DesktopFolders& folders) {
  log::init_logging({.to_stdout = true, .to_stderr = false, .file = folders.log / std::string(kLogFileName)});
  log::get("app_lib")->info("Zentrova {} application started v{}", kFrameworkName, kAppVersion);
  settings::ensure_bundled_servers_applied_for_version(app, settings::bundled_servers_version_key());
}

// Help and command-line runs: no window, no second-launch forwarding.
int run_without_window(const platform::DesktopFolders& folders, const std::vector<std::string>& args) {
  auto headless = std::make_unique<platform::HeadlessPlatform>(folders.data);
  platform::apply_desktop_folders(*headless, folders);
  App app(std::move(headless));
  set_up(app, folders);

  auto options = io::parse_cli_options_from_process_args(args);
  if (!options) {
    write_err(options.error() + "\n\n" + std::string(io::kCliHelpText) + "\n");
    return 101;
  }
  if (options->help) {
    write_out(std::string(io::kCliHelpText) + "\n");
    return 0;
  }
  if (options->file) {
    // A file that does not exist fails the run before it is recorded as the last or a recent one.
    if (auto resolved = io::resolve_cli_portfolio_path(*options->file, std::nullopt)) {
      if (auto present = io::require_existing_portfolio_file(*resolved); !present) {
        write_err("Zentrova CLI error: " + log::terminal_line(present.error()) + "\n");
        return 1;
      }
    }
    auto selected = io::apply_cli_file_selection_with_base_dir(app, *options->file, std::nullopt);
    if (!selected) {
      write_err("failed to apply --file argument: " + log::terminal_line(selected.error()) + "\n");
      return 101;
    }
    options->file = *selected;
    // The run works on this file to its end, whatever another process records meanwhile.
    app.hold_portfolio_path(*selected);
    log::get("app_lib")->info("CLI selected portfolio: {}", *selected);
  }
  auto done = io::run_cli_actions(app, *options);
  if (!done) {
    write_err("Zentrova CLI error: " + log::terminal_line(done.error()) + "\n");
    return 1;
  }
  return 0;
}

// SIGINT and SIGTERM end an interactive run with status 0. They are blocked in every thread (the
// mask is set before any thread starts) and taken by one watcher thread, which asks the main loop to
// end and, should the orderly exit not finish in time, ends the process itself.
class SignalWatcher {
 public:
  static void block_in_this_thread() {
    sigset_t set = exit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

  // `on_signal` runs on the watcher thread.
  explicit SignalWatcher(std::function<void()> on_signal) : m_on_signal(std::move(on_signal)) {
    m_thread = std::thread([this] { watch(); });
  }
  // Only a run that ends early (start-up failed after the watcher began) gets here: the watcher is
  // woken with a signal of its own and joined. An orderly end leaves through end_process.
  ~SignalWatcher() {
    m_cancelled = true;
    pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
  }

 private:
  static sigset_t exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }
  void watch() {
    sigset_t set = exit_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    if (m_cancelled) return;
    m_on_signal();
    std::this_thread::sleep_for(kSignalExitDeadline);
    end_process(0);
  }
  std::function<void()> m_on_signal;
  std::atomic<bool> m_cancelled{false};
  std::thread m_thread;
};

// Ends an interactive run: the quote runs are cancelled, queued tasks dropped, running asynchronous
// tasks get a short while to end, then the process ends with `status`.
[[noreturn]] void finish_interactive(App& app, MainQueue& queue, PrimaryInstance* primary, int status) {
  {
    auto& runs = app.quote_runs();
    std::lock_guard lock(runs.mutex);
    for (auto& [id, run] : runs.running) run->cancelled = true;
  }
  queue.close();
  if (primary) primary->stop();
  std::mutex mutex;
  std::condition_variable cv;
  bool pools_done = false;
  std::thread waiter([&] {
    async::shutdown_async_runtime();
    std::lock_guard lock(mutex);
    pools_done = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, kExitTaskWait, [&] { return pools_done; });
  }
  waiter.detach();  // the process ends below whether or not the pools have stopped
  end_process(status);
}

int run_interactive(const platform::DesktopFolders& folders, const std::vector<std::string>& args,
                    const LaunchArguments& launch) {
  SignalWatcher::block_in_this_thread();

  // a) Another running instance takes the launch; this process then ends before logging anything.
  std::error_code cwd_error;
  const std::string cwd = std::filesystem::current_path(cwd_error).string();
  auto claimed = claim_or_forward(folders.config, SecondLaunch{args, cwd});
  if (claimed && !*claimed) return 0;
  std::unique_ptr<PrimaryInstance> primary = claimed ? std::move(*claimed) : nullptr;

  // b) Set-up. The built-in servers are merged into the configuration file before any window exists,
  // through an application of their own on the headless platform.
  {
    auto headless = std::make_unique<platform::HeadlessPlatform>(folders.data);
    platform::apply_desktop_folders(*headless, folders);
    App setup_app(std::move(headless));
    set_up(setup_app, folders);
  }
  if (!claimed) log::get("app_lib")->warn("single-instance service unavailable: {}", claimed.error());
  auto options = io::parse_cli_options_from_process_args(launch.command_line);
  if (!options) {
    write_err(options.error() + "\n\n" + std::string(io::kCliHelpText) + "\n");
    return 101;
  }

  // c) The front end: the loopback bridge when asked for, else the window module.
  std::unique_ptr<Frontend> frontend;
  if (const char* bridge = std::getenv(std::string(kDevBridgeVariable).c_str()); bridge) {
    auto made = make_dev_bridge(bridge, folders);
    if (!made) {
      write_err(made.error() + "\n");
      return 101;
    }
    frontend = std::move(*made);
  } else {
    auto loaded = load_gtk_frontend({.data_dir = folders.data, .title = std::string(kProductName)});
    if (!loaded) {
      write_err("error while building gtk application: " + loaded.error() + "\n");
      write_err(
          "Without a display, run it under xvfb-run, or set ZENTROVA_DEV_BRIDGE=127.0.0.1:0 to serve the "
          "interface on a loopback address instead.\n");
      return 101;
    }
    frontend = std::move(*loaded);
  }

  // d) The application on the front end's platform, the portfolio of --file, the window.
  App app(frontend->take_platform());
  if (options->file) {
    auto selected = io::apply_cli_file_selection_with_base_dir(app, *options->file, std::nullopt);
    if (!selected) {
      write_err("failed to apply --file argument: " + log::terminal_line(selected.error()) + "\n");
      return 101;
    }
    log::get("app_lib")->info("CLI selected portfolio: {}", *selected);
  }

  // An earlier update of this installation left its predecessor beside it.
  update::remove_previous_install(update::running_executable());
  apply_startup_window_size(app);
  setup_window_resize_persistence(app);
  if (auto menu = app.refresh_app_menu(); !menu) {
    write_err(menu.error() + "\n");
    return 101;
  }
  show_startup_windows(app);

  MainQueue queue;
  Dispatcher dispatcher;
  register_commands(dispatcher);
  CommandRouter router(app, dispatcher, queue);
  SignalWatcher signals([&] {
    queue.request_exit(0);
    app.platform().request_exit(0);
  });

  // e) Documents of this launch open first: queued before the page can call anything.
  if (!launch.urls.empty()) {
    (void)queue.post([&app, urls = launch.urls] { handle_open_document_request(app, urls); });
  }
  if (auto started = frontend->start(router); !started) {
    write_err(started.error() + "\n");
    return 101;
  }
  if (primary) {
    primary->start([&app, &queue](SecondLaunch second) {
      (void)queue.post([&app, second = std::move(second)] {
        auto split = split_launch_arguments(second.args);
        handle_second_launch(app, split.command_line, second.cwd);
        if (!split.urls.empty()) handle_open_document_request(app, split.urls);
      });
    });
  }
  int status = frontend->run(queue);
  finish_interactive(app, queue, primary.get(), status);
}

}  // namespace

int run(int argc, char** argv) {
  keep_freed_memory_for_reuse();
  const std::vector<std::string> args(argv, argv + argc);
  auto folders = platform::resolve_desktop_folders();
  if (!folders) {
    write_err(folders.error() + "\n");
    return 101;
  }
  // "file:" arguments are documents to open (the desktop entry passes them so); the rest is the
  // command line. A command line that does not parse counts as interactive: the set-up reports it.
  auto launch = split_launch_arguments(args);
  auto options = io::parse_cli_options_from_process_args(launch.command_line);
  if (options && io::cli_run_mode(*options) != io::CliRunMode::interactive) {
    return run_without_window(*folders, launch.command_line);
  }
  return run_interactive(*folders, args, launch);
}

}  // namespace zentrova::shell
