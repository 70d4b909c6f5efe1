#pragma once
// The page-rendering sidecar: one child process per page, running the sidecar script
// ("scraper-sidecar/index.mjs") with the runtime's Node.js; one JsSidecarRequest on its standard
// input, one JsSidecarResponse on its standard output.
//
// A render is bounded by its time limit and its cancel flag; a render that is stopped gets SIGTERM
// to its process group (the script then closes its browser), SIGKILL two seconds later, and is
// always reaped before the call returns.
//
// Log target "app_lib::sidecar_runtime".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "quotes/sidecar_call.h"
#include "records/sidecar_records.h"

namespace zentrova::runtime {

// What serves a script-rendered server when no Node.js runtime is there.
inline constexpr std::string_view kNoRuntimeHint =
    "install the nodejs and chromium packages (sudo apt install nodejs chromium)";

// The source tree this program was built from while it runs from its build folder; empty in an
// installed program, which never looks there.
[[nodiscard]] std::filesystem::path build_project_folder();

// The sidecar script, first hit of: ZENTROVA_JS_SIDECAR_SCRIPT (as it stands, when it names an
// existing path), "scraper-sidecar/index.mjs" and "resources/scraper-sidecar/index.mjs" in the
// resource folder, "resources/scraper-sidecar/index.mjs" in the project folder (when there is one). Nothing relative to
// the current folder is ever taken. A program run from its build folder takes the build folder's copy
// (resources/scraper-sidecar/ there, beside the packages the build installed) for a candidate in the
// source tree's sidecar folder.
[[nodiscard]] std::optional<std::filesystem::path> resolve_js_sidecar_script_path(
    const platform::Platform& app, const std::filesystem::path& project_folder = build_project_folder());

// The Node.js command: the runtime look-up's hit (runtime_location.h), else "node", which the
// operating system finds on the search path.
[[nodiscard]] std::string resolve_js_sidecar_node_command(const platform::Platform& app);

// Renders one page. The runtime's "chromium" and "node_modules" folders beside its `node` are
// passed as PLAYWRIGHT_BROWSERS_PATH and NODE_PATH when they exist (never with the system `node`).
// Errors, each a text of its own (server name and symbol from `page`):
//   "jsRendered sidecar script (resources/scraper-sidecar/index.mjs) not found in resource_dir, …"
//   "failed to start jsRendered sidecar with node=\"<command>\": no Node.js runtime: \"<command>\" was not
//    found (No such file or directory); " + kNoRuntimeHint
//   "failed to start jsRendered sidecar with node=\"<command>\" script=\"<script>\": <reason>" (any other)
//   "failed to write jsRendered sidecar request: <reason>"
//   "jsRendered sidecar exited with code <n|unknown> for <server> <symbol>[ | stderr: <text>]"
//   "jsRendered sidecar returned empty output" (zero bytes; white space is a parse error)
//   "failed to parse jsRendered sidecar response: <reason>"
//   "jsRendered sidecar timed out after 60s", "jsRendered sidecar cancelled",
//   "jsRendered sidecar output is too large"
// An answer carrying `error` is returned as it is (quotes::run_js_sidecar turns it into a failure).
[[nodiscard]] Result<records::JsSidecarResponse> run_sidecar_child(
    const platform::Platform& app, const quotes::SidecarPage& page, const quotes::SidecarLimits& limits,
    const std::filesystem::path& project_folder = build_project_folder());

// "jsRendered sidecar timed out after 60s" (whole seconds; fractions as in "0.25s").
[[nodiscard]] std::string sidecar_timeout_text(std::chrono::milliseconds timeout);

}  // namespace zentrova::runtime
