#pragma once
// Where the sidecar's Node.js executable comes from, and the status the settings dialog shows. Pure
// look-ups: nothing is created or cached, and every call reads the environment and the file system
// afresh. Thread-safe.
//
// Runtime folders (the folder holding `node` also holds "chromium" and "node_modules"):
//   user data    <data folder>/sidecar-runtime/current/node-linux/node         "userData"
//   packaged     <resource folder>/sidecar-runtime/node-linux/node             "bundled"
//   development  <source tree>/resources/sidecar-runtime/node-linux/node       "development"
// The development runtime is looked for only while the program runs from its build folder
// (base/build_tree.h); an installed program never looks in the source tree.
// ZENTROVA_JS_SIDECAR_NODE comes first; a bare name in it is a command looked up on PATH when the
// sidecar starts, never a file in the current folder.
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "platform/platform.h"
#include "records/runtime_records.h"

namespace zentrova::runtime {

// The folder below a runtime folder that holds the `node` executable.
inline constexpr std::string_view kNodeFolderName = "node-linux";

// The lowest Node.js major version the sidecar script and its packages run on (their "engines").
inline constexpr int kLowestSidecarNodeMajor = 18;

// The browser the sidecar launches when no runtime folder supplies one.
inline constexpr std::string_view kSystemBrowserPath = "/usr/bin/chromium";

// The path when the file system returns metadata for it (links followed, any kind of entry).
[[nodiscard]] std::optional<std::filesystem::path> existing_path(std::filesystem::path p);

// <data folder>/sidecar-runtime, not created. Error: "failed to resolve app data dir: " + the folder
// service's error.
[[nodiscard]] Result<std::filesystem::path> user_data_runtime_root(const platform::Platform& app);

// Each runtime's executable when something exists at its path (links followed, any kind of entry).
// A folder that cannot be determined counts as absent.
[[nodiscard]] std::optional<std::filesystem::path> resolve_user_data_runtime_node_path(const platform::Platform& app);
[[nodiscard]] std::optional<std::filesystem::path> resolve_bundled_runtime_node_path(const platform::Platform& app);
[[nodiscard]] std::optional<std::filesystem::path> resolve_dev_runtime_node_path();

// The first hit of: ZENTROVA_JS_SIDECAR_NODE (trimmed, not tested for existence; blank or not UTF-8
// counts as unset), the user-data, packaged and development runtimes. No fallback to a `node` on the
// search path.
[[nodiscard]] std::optional<std::filesystem::path> resolve_js_sidecar_node_command_path(const platform::Platform& app);

// The system's runtime as the sidecar would start it when no runtime folder is found: the first
// `node` on `path_variable` (the search path's form: entries separated by ':', an empty entry being
// the current folder, unset meaning "/bin:/usr/bin", as the system's program search reads it) that is
// an executable file, the version it prints for "--version" (asked once, 5 s at most), and whether
// `browser` is an executable file. Never fails: what is missing or unreadable is reported as such.
[[nodiscard]] records::JsSystemRuntime probe_system_runtime(const std::optional<std::string>& path_variable,
                                                            const std::filesystem::path& browser);

// The browser the sidecar would launch with the system's runtime: ZENTROVA_SIDECAR_BROWSER when set
// (non-empty), else kSystemBrowserPath.
[[nodiscard]] std::filesystem::path system_browser_path();

// The status by the same look-up: "installed" with the hit's source and path, else "notInstalled",
// "systemNode", "node", no install path, and the system's runtime probed (PATH and
// system_browser_path()). `featureEnabled` is the on-demand install switch and changes nothing else.
// Never fails.
[[nodiscard]] records::JsRuntimeStatus get_js_runtime_status(const platform::Platform& app);

}  // namespace zentrova::runtime
