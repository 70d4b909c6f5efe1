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

// The status by the same look-up: "installed" with the hit's source and path, else "notInstalled",
// "systemNode", "node" and no install path. `featureEnabled` is the on-demand install switch and
// changes nothing else. Never fails.
[[nodiscard]] records::JsRuntimeStatus get_js_runtime_status(const platform::Platform& app);

}  // namespace zentrova::runtime
