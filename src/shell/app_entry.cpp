#include "shell/app_entry.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/version.h"
#include "io/cli_ops.h"
#include "io/cli_options.h"
#include "platform/desktop_folders.h"
#include "platform/headless_platform.h"
#include "shell/app.h"
#include "settings/app_state_ops.h"

namespace zentrova::shell {
namespace {

// The name of the desktop framework under the program, as start and failure lines give it.
constexpr std::string_view kFrameworkName = "GTK";

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int run(int argc, char** argv) {
  auto folders = platform::resolve_desktop_folders();
  if (!folders) {
    write_err(folders.error() + "\n");
    return 101;
  }
  auto headless = std::make_unique<platform::HeadlessPlatform>(folders->data);
  platform::apply_desktop_folders(*headless, *folders);
  App app(std::move(headless));

  // Setup, in every mode: logging, the start line, the built-in servers.
  log::init_logging({.to_stdout = true, .to_stderr = false, .file = folders->log / std::string(kLogFileName)});
  log::get("app_lib")->info("Zentrova {} application started v{}", kFrameworkName, kAppVersion);
  settings::ensure_bundled_servers_applied_for_version(app, settings::bundled_servers_version_key());

  const std::vector<std::string> args(argv, argv + argc);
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
    auto selected = io::apply_cli_file_selection_with_base_dir(app, *options->file, std::nullopt);
    if (!selected) {
      write_err("failed to apply --file argument: " + selected.error() + "\n");
      return 101;
    }
    options->file = *selected;
    log::get("app_lib")->info("CLI selected portfolio: {}", *selected);
  }
  if (io::has_cli_action(*options)) {
    auto done = io::run_cli_actions(app, *options);
    if (!done) {
      write_err("Zentrova CLI error: " + done.error() + "\n");
      return 1;
    }
    return 0;
  }
  write_err("Zentrova: the desktop window is not part of this build; use the command-line options (--help).\n");
  return 2;
}

}  // namespace zentrova::shell
