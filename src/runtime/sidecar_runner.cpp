/*
 * Runs the rendering script in a Node.js child process and turns what comes back into a response
 * or an error text. run_sidecar_child drives it: it finds the script, finds the `node` command,
 * adds the runtime's browser and package folders to the environment, sends the request as JSON on
 * standard input and reads the answer from standard output. The script look-up and the Node.js
 * look-up are independent, so a packaged script can run with the system's `node`. Nothing is
 * remembered between calls; each render looks everything up again.
 */
#include "runtime/sidecar_runner.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/build_tree.h"
#include "base/child_process.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "records/json_form.h"
#include "quotes/context.h"
#include "runtime/manifest.h"
#include "runtime/runtime_location.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarRunnerLog = "app_lib::sidecar_runtime";
// Joined both to the resource folder and to the project folder, and quoted in the error texts.
constexpr std::string_view kScriptRelative = "resources/scraper-sidecar/index.mjs";
// Between SIGTERM and SIGKILL: the script closes its browser on SIGTERM.
constexpr std::chrono::milliseconds kStopGrace{2000};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }
const char* yes_no(bool b) { return b ? "true" : "false"; }

// A command without a slash names a program on the search path, never one in the current folder.
bool is_bare_command(std::string_view command) { return command.find('/') == std::string_view::npos; }

// The folder holding the runtime's `node` and one of its subfolders, when that exists. A bare
// command name has no folder of its own: nothing is taken from the current folder.
std::optional<fs::path> runtime_subfolder(const platform::Platform& app, std::string_view name) {
  // The folder is derived from whichever `node` wins the look-up. With an override of
  // "/opt/x/node" and the name "chromium" this tests "/opt/x/chromium", not the installed
  // runtime's folder.
  auto node = resolve_js_sidecar_node_command_path(app);
  if (!node || is_bare_command(path_text(*node))) return std::nullopt;
  auto folder = node->parent_path() / name;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return std::nullopt;
  return folder;
}

// Used for the log line before the start, so a failure to read the folder becomes part of the text
// instead of stopping the render.
std::string working_folder_text() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return "<error: " + ec.message() + ">";
  return path_text(cwd);
}

}  // namespace

// The empty path stands for "no project folder", and callers test it with empty() before joining
// anything to it. Joining to an empty path would give one relative to the current folder.
fs::path build_project_folder() { return development_source_folder().value_or(fs::path()); }

std::string sidecar_timeout_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 keeps the leading zeros of the fraction: 50 ms becomes "1050", then "050", then
    // "05", giving "0.05s". Since the remainder is not zero here, the loop stops at a non-zero
    // digit and cannot empty the string.
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    seconds += "." + frac;
  }
  return "jsRendered sidecar timed out after " + seconds + "s";
}

namespace {

// A development build runs with the source tree's resources, but the build installs the sidecar's
// packages beside its own copy of the script (resources/scraper-sidecar/ in the build folder): a
// candidate in the source tree's sidecar folder answers that copy instead.
fs::path built_copy(const fs::path& candidate) {
  const auto source = development_source_folder();
  const auto build = development_build_folder();
  // Outside a development build at least one of the two folders is absent, and the candidate is
  // returned unchanged.
  if (!source || !build) return candidate;
  const fs::path folder = *source / "resources" / "scraper-sidecar";
  if (!is_inside_folder(candidate, folder)) return candidate;
  std::error_code ec;
  // Both sides are made canonical first, so a link in one of them does not produce a relative path
  // full of "..". For a source tree "/s" and a build folder "/b",
  // "/s/resources/scraper-sidecar/index.mjs" becomes "/b/resources/scraper-sidecar/index.mjs".
  const fs::path relative = fs::relative(fs::weakly_canonical(candidate, ec), fs::weakly_canonical(folder, ec), ec);
  if (ec) return candidate;
  return *build / "resources" / "scraper-sidecar" / relative;
}

}  // namespace

// Returns a path that existed when it was tested. The `project_folder` candidate comes after those
// in the resource folder, and a failure to determine the resource folder is logged without ending
// the search.
std::optional<fs::path> resolve_js_sidecar_script_path(const platform::Platform& app, const fs::path& project_folder) {
  auto log = log::get(kSidecarRunnerLog);
  // A variable that names nothing existing is passed over without an error and the normal
  // candidates follow. The value does not go through built_copy, so an explicit path is used
  // exactly as given.
  if (const char* named = std::getenv("ZENTROVA_JS_SIDECAR_SCRIPT"); named != nullptr && is_valid_utf8(named)) {
    if (auto p = existing_path(named)) return p;
  }
  auto resources = app.resource_dir();
  if (resources) {
    const fs::path first = built_copy(*resources / "scraper-sidecar" / "index.mjs");
    const fs::path second = built_copy(*resources / kScriptRelative);
    // Both candidates are tested before either is returned, so that the log line can show the
    // state of both.
    const auto first_hit = existing_path(first);
    const auto second_hit = existing_path(second);
    log->info("resolve_js_sidecar_script_path: resource_dir={} candidates=[{}, {}] exists=[{}, {}]",
              in_quotes(path_text(*resources)), in_quotes(path_text(first)), in_quotes(path_text(second)),
              yes_no(first_hit.has_value()), yes_no(second_hit.has_value()));
    if (first_hit) return first_hit;
    if (second_hit) return second_hit;
  } else {
    log->warn("resolve_js_sidecar_script_path: resource_dir() failed: {}", resources.error());
  }
  if (!project_folder.empty()) {
    if (auto p = existing_path(built_copy(project_folder / kScriptRelative))) return p;
  }
  if (resources) {
    const fs::path again = built_copy(*resources / kScriptRelative);
    const auto hit = existing_path(again);
    log->warn("resolve_js_sidecar_script_path: try5 resource_dir/resources candidate={} exists={}",
              in_quotes(path_text(again)), yes_no(hit.has_value()));
    if (hit) {
      log->warn("resolve_js_sidecar_script_path: resolved via resource_dir/resources: {}", in_quotes(path_text(again)));
      return hit;
    }
  }
  log->warn(
      "resolve_js_sidecar_script_path: sidecar script not found. Tried: ZENTROVA_JS_SIDECAR_SCRIPT, "
      "resource_dir, resource_dir/resources{}",
      project_folder.empty() ? std::string() : ", " + in_quotes(path_text(project_folder / kScriptRelative)));
  return std::nullopt;
}

// Walks the same places in the same order as the look-up behind
// resolve_js_sidecar_node_command_path, with a log line for each outcome. Keep the two orders
// equal: run_sidecar_child takes the command from here but decides from the other whether it is
// the system's `node`.
std::string resolve_js_sidecar_node_command(const platform::Platform& app) {
  auto log = log::get(kSidecarRunnerLog);
  if (auto named = runtime_env_text("ZENTROVA_JS_SIDECAR_NODE")) {
    log->trace("resolve_js_sidecar_node_command: using ZENTROVA_JS_SIDECAR_NODE: {}", *named);
    return *named;
  }
  if (auto p = resolve_user_data_runtime_node_path(app)) {
    log->debug("resolve_js_sidecar_node_command: using user-data runtime node={}", path_text(*p));
    return path_text(*p);
  }
  if (auto p = resolve_bundled_runtime_node_path(app)) {
    log->debug("resolve_js_sidecar_node_command: using bundled runtime node={}", path_text(*p));
    return path_text(*p);
  }
  if (auto p = resolve_dev_runtime_node_path()) {
    log->debug("resolve_js_sidecar_node_command: using dev runtime node={}", path_text(*p));
    return path_text(*p);
  }
  log->info("resolve_js_sidecar_node_command: falling back to system 'node' binary");
  return "node";
}

// Fails before starting a process when there is no script. After that, a failed start, a render
// that was stopped, a bad exit code, empty output and an unreadable answer are told apart in that
// order, and the first that applies gives the error text.
Result<records::JsSidecarResponse> run_sidecar_child(const platform::Platform& app, const quotes::SidecarPage& page,
                                                     const quotes::SidecarLimits& limits, const fs::path& project_folder) {
  auto log = log::get(kSidecarRunnerLog);
  log->trace("run_js_sidecar: fetching js-rendered page for server: {}, symbol: {}", page.server_name, page.symbol);

  const auto script_path = resolve_js_sidecar_script_path(app, project_folder);
  if (!script_path) {
    std::string text = "jsRendered sidecar script (" + std::string(kScriptRelative) + ") not found in resource_dir, " +
                       (project_folder.empty()
                            ? std::string("resource_dir/resources")
                            : "resource_dir/resources or the project folder " + in_quotes(path_text(project_folder))) +
                       "; make sure the file exists and is listed among the application's packaged resources";
    log->error("run_js_sidecar: {}", text);
    return fail(std::move(text));
  }
  // Tested again so that a script removed since the look-up is reported by its path, rather than
  // as a Node.js error about a missing module.
  const bool still_there = existing_path(*script_path).has_value();
  log->debug("run_js_sidecar: script={} exists={}", in_quotes(path_text(*script_path)), yes_no(still_there));
  if (!still_there) {
    std::string text = "jsRendered sidecar script resolved to " + in_quotes(path_text(*script_path)) +
                       " but file does not exist";
    log->error("run_js_sidecar: {}", text);
    return fail(std::move(text));
  }
  const std::string script = path_text(*script_path);

  ChildCommand command;
  command.stdin_text = records::to_compact(page.request);

  const std::string node = resolve_js_sidecar_node_command(app);
  // Empty exactly when none of the runtime places answered. An override of plain "node" is
  // therefore not the system case, yet it still gets no browser or package folder, because
  // runtime_subfolder refuses bare names.
  const bool system_node = !resolve_js_sidecar_node_command_path(app).has_value();
  std::optional<fs::path> browsers;
  if (!system_node) browsers = runtime_subfolder(app, "chromium");
  log->info("run_js_sidecar: PLAYWRIGHT_BROWSERS_PATH={}",
            browsers ? "Some(" + in_quotes(path_text(*browsers)) + ")" : std::string("None"));
  log->info("run_js_sidecar: spawning node={} script={} cwd={}", in_quotes(node), in_quotes(script), working_folder_text());

  command.argv = {node, script};
  // A command with a slash is a path and is run as it stands; a search makes sense for a bare name
  // alone.
  command.search_path = is_bare_command(node);
  // Set only when the folder exists. Pointing Playwright at a missing folder would hide browsers
  // it could find by its own rules.
  if (browsers) command.extra_env.emplace_back("PLAYWRIGHT_BROWSERS_PATH", path_text(*browsers));
  if (!system_node) {
    // NODE_PATH lets require() find packages that do not lie beside the script, as is the case for
    // those installed in the runtime folder.
    if (auto modules = runtime_subfolder(app, "node_modules")) {
      log->debug("run_js_sidecar: NODE_PATH={}", path_text(*modules));
      command.extra_env.emplace_back("NODE_PATH", path_text(*modules));
    }
  }

  ChildLimits child_limits;
  child_limits.timeout = limits.timeout;
  child_limits.cancelled = limits.cancelled;
  child_limits.stop_grace = kStopGrace;
  child_limits.fail_on_input_error = true;
  auto run = run_child_process(command, child_limits);
  // The cause is recognised by comparing texts, so the start error must arrive as the plain system
  // message. With a prefix added to it, a missing Node.js would fall through to the general text
  // and lose the install hint.
  if (!run) {
    // A Node.js that is not there is the runtime missing, not the script: say which, and what serves.
    if (run.error() == std::strerror(ENOENT))
      return fail(std::string(quotes::kSidecarStartFailed) + " with node=" + in_quotes(node) + ": no Node.js runtime: " +
                  in_quotes(node) + " was not found (" + run.error() + "); " + std::string(kNoRuntimeHint));
    return fail(std::string(quotes::kSidecarStartFailed) + " with node=" + in_quotes(node) + " script=" + in_quotes(script) +
                ": " + run.error());
  }

  // The ends handled here take precedence over the exit code and over output already received, so
  // a partial answer from a stopped render is not parsed.
  switch (run->end) {
    case ChildEnd::timed_out: return fail(sidecar_timeout_text(limits.timeout));
    case ChildEnd::cancelled: return fail("jsRendered sidecar cancelled");
    case ChildEnd::output_too_large: return fail("jsRendered sidecar output is too large");
    case ChildEnd::input_failed: return fail("failed to write jsRendered sidecar request: " + run->input_error);
    case ChildEnd::signalled:
    case ChildEnd::exited: break;
  }
  // A child ended by a signal has no exit code of its own, hence "unknown" in the text.
  if (run->end == ChildEnd::signalled || run->exit_code != 0) {
    const std::string code = run->end == ChildEnd::signalled ? "unknown" : std::to_string(run->exit_code);
    // Standard error may hold arbitrary bytes, so it is made valid UTF-8 before going into the
    // message. `detail` views `err`, which must stay alive until the text is built.
    const std::string err = to_utf8_lossy(std::move(run->err));
    const std::string_view detail = trim_white_space(err);
    return fail("jsRendered sidecar exited with code " + code + " for " + page.server_name + " " + page.symbol +
                (detail.empty() ? std::string() : " | stderr: " + std::string(detail)));
  }
  // Tested before parsing so that a script which printed nothing gets its own message instead of a
  // parser error.
  if (run->out.empty()) {
    log->error("jsRendered sidecar returned empty output for {} {}", page.server_name, page.symbol);
    return fail("jsRendered sidecar returned empty output");
  }
  auto response = records::from_text<records::JsSidecarResponse>(run->out);
  if (!response) {
    log->error("failed to parse jsRendered sidecar response: {}. stdout: {}", response.error(), to_utf8_lossy(run->out));
    return fail("failed to parse jsRendered sidecar response: " + response.error());
  }
  return std::move(*response);
}

}  // namespace zentrova::runtime
