/*
 * Finds the `node` executable by trying a fixed order of places and describes the outcome as a
 * status record. The private look_up runs the environment override and the three folder resolvers
 * in turn, and both the command-path resolver and the status function go through it, so the two
 * agree on order and source. The folder resolvers build a path and hand it to existing_path, which
 * turns a missing entry into an empty result. When nothing is found, the status function probes
 * the system instead, which starts a child process to ask `node` for its version. No state is kept
 * between calls.
 */
#include "runtime/runtime_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/build_tree.h"
#include "base/child_process.h"
#include "base/utf8.h"
#include "runtime/manifest.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRuntimeRootName = "sidecar-runtime";

// The value is passed on without looking at the file system, so an override naming a missing file
// still wins over an installed runtime.
std::optional<fs::path> env_override() {
  auto v = runtime_env_text("ZENTROVA_JS_SIDECAR_NODE");
  if (!v) return std::nullopt;
  return fs::path(std::move(*v));
}

// `source` views a string literal set in look_up, so it stays valid after the Hit is gone. A
// computed text must not be put here.
struct Hit {
  fs::path path;
  std::string_view source;
};

// The order of these lines is the precedence. The words in `source` go unchanged into the status
// record.
std::optional<Hit> look_up(const platform::Platform& app) {
  if (auto p = env_override()) return Hit{std::move(*p), "envOverride"};
  if (auto p = resolve_user_data_runtime_node_path(app)) return Hit{std::move(*p), "userData"};
  if (auto p = resolve_bundled_runtime_node_path(app)) return Hit{std::move(*p), "bundled"};
  if (auto p = resolve_dev_runtime_node_path()) return Hit{std::move(*p), "development"};
  return std::nullopt;
}

// The search path the system's program search uses when PATH is unset.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";
constexpr std::chrono::milliseconds kVersionTimeout{5000};

// The regular-file test matters because folders usually carry the execute bit too, so a folder
// named `node` would pass the access test alone. stat follows links, so a link to an executable
// counts.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first executable `node` in the search path's entries, as the program search would run it.
std::optional<fs::path> find_node_on_path(std::string_view search_path) {
  // Each round cuts one entry off the front. "/a::/b" tries "/a/node", then "node" in the current
  // folder, then "/b/node". A trailing colon leaves an empty last entry, which is tried as the
  // current folder before the loop ends.
  while (true) {
    const auto colon = search_path.find(':');
    const std::string_view entry = search_path.substr(0, colon);
    const fs::path candidate = entry.empty() ? fs::path("node") : fs::path(entry) / "node";
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

// "v20.19.2\n" → "20.19.2" with its major number; nothing for any other answer.
std::optional<std::pair<std::string, int>> parse_node_version(std::string_view out) {
  out = trim_white_space(out);
  if (out.starts_with('v')) out.remove_prefix(1);
  int major = 0;
  // Parsing stops at the first non-digit, so "20.19.2" gives 20. A number too large for int sets
  // `ec` and the answer is rejected, as is text that does not begin with a number.
  const auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), major);
  if (ec != std::errc() || end == out.data()) return std::nullopt;
  // The whole text is checked, not just the number, because it is kept as the version: "20.19.2
  // beta" is refused for its space, "21.0.0-rc.1" passes.
  for (char c : out) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                         c == '-' || c == '+';
    if (!allowed) return std::nullopt;
  }
  return std::pair{std::string(out), major};
}

// A failed start, a timeout, a signal, too much output and a non-zero exit code give the same
// empty result.
std::optional<std::pair<std::string, int>> node_version(const fs::path& node) {
  ChildCommand command;
  command.argv = {node.string(), "--version"};
  ChildLimits limits;
  limits.timeout = kVersionTimeout;
  limits.max_output_bytes = 4096;
  auto run = run_child_process(command, limits);
  if (!run || run->end != ChildEnd::exited || run->exit_code != 0) return std::nullopt;
  return parse_node_version(run->out);
}

}  // namespace

records::JsSystemRuntime probe_system_runtime(const std::optional<std::string>& path_variable, const fs::path& browser) {
  records::JsSystemRuntime r;
  r.lowest_node_version = std::to_string(kLowestSidecarNodeMajor);
  if (auto node = find_node_on_path(path_variable ? std::string_view(*path_variable) : kDefaultSearchPath)) {
    r.node_path = path_text(*node);
    // A `node` whose version cannot be read still keeps its path in the record, but is not marked
    // recent enough, so it does not make the runtime usable.
    if (auto version = node_version(*node)) {
      r.node_version = std::move(version->first);
      r.node_recent_enough = version->second >= kLowestSidecarNodeMajor;
    }
  }
  r.browser_path = path_text(browser);
  r.browser_found = is_executable_file(browser);
  r.usable = r.node_recent_enough && r.browser_found;
  return r;
}

fs::path system_browser_path() {
  const char* named = std::getenv("ZENTROVA_SIDECAR_BROWSER");
  if (named != nullptr && *named != '\0') return fs::path(named);
  return fs::path(kSystemBrowserPath);
}

// The error code alone decides. A dangling link, or a path below a folder that may not be
// searched, therefore counts as absent just like a missing file.
std::optional<fs::path> existing_path(fs::path p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  if (ec) return std::nullopt;
  return p;
}

Result<fs::path> user_data_runtime_root(const platform::Platform& app) {
  auto data = app.data_dir();
  if (!data) return fail("failed to resolve app data dir: " + data.error());
  return *data / kRuntimeRootName;
}

std::optional<fs::path> resolve_user_data_runtime_node_path(const platform::Platform& app) {
  auto root = user_data_runtime_root(app);
  if (!root) return std::nullopt;
  return existing_path(*root / "current" / kNodeFolderName / "node");
}

std::optional<fs::path> resolve_bundled_runtime_node_path(const platform::Platform& app) {
  auto resources = app.resource_dir();
  if (!resources) return std::nullopt;
  return existing_path(*resources / kRuntimeRootName / kNodeFolderName / "node");
}

std::optional<fs::path> resolve_dev_runtime_node_path() {
  auto source = development_source_folder();
  if (!source) return std::nullopt;
  return existing_path(*source / "resources" / kRuntimeRootName / kNodeFolderName / "node");
}

std::optional<fs::path> resolve_js_sidecar_node_command_path(const platform::Platform& app) {
  auto hit = look_up(app);
  if (!hit) return std::nullopt;
  return std::move(hit->path);
}

records::JsRuntimeStatus get_js_runtime_status(const platform::Platform& app) {
  records::JsRuntimeStatus s;
  s.feature_enabled = on_demand_js_runtime_install_enabled();
  s.supported = true;
  s.platform = "linux";
  s.download_server_configured = manifest_server_configured(kManifestPlatformKey);
  // The system is probed only in the other branch, so a status call with a hit starts no process,
  // while one without can block for the version timeout.
  if (auto hit = look_up(app)) {
    s.state = "installed";
    s.source = std::string(hit->source);
    s.node_command = path_text(hit->path);
    s.install_path = s.node_command;
  } else {
    s.state = "notInstalled";
    s.source = "systemNode";
    s.node_command = "node";
    const char* search_path = std::getenv("PATH");
    s.system_runtime = probe_system_runtime(search_path ? std::optional<std::string>(search_path) : std::nullopt,
                                            system_browser_path());
  }
  return s;
}

}  // namespace zentrova::runtime
