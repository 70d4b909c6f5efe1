#include "runtime/runtime_location.h"

#include <string>
#include <utility>

#include "base/build_tree.h"
#include "base/utf8.h"
#include "runtime/manifest.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRuntimeRootName = "sidecar-runtime";

std::optional<fs::path> env_override() {
  auto v = runtime_env_text("ZENTROVA_JS_SIDECAR_NODE");
  if (!v) return std::nullopt;
  return fs::path(std::move(*v));
}

std::string path_text(const fs::path& p) { return to_utf8_lossy(p.native()); }

struct Hit {
  fs::path path;
  std::string_view source;
};

std::optional<Hit> look_up(const platform::Platform& app) {
  if (auto p = env_override()) return Hit{std::move(*p), "envOverride"};
  if (auto p = resolve_user_data_runtime_node_path(app)) return Hit{std::move(*p), "userData"};
  if (auto p = resolve_bundled_runtime_node_path(app)) return Hit{std::move(*p), "bundled"};
  if (auto p = resolve_dev_runtime_node_path()) return Hit{std::move(*p), "development"};
  return std::nullopt;
}

}  // namespace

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
  if (auto hit = look_up(app)) {
    s.state = "installed";
    s.source = std::string(hit->source);
    s.node_command = path_text(hit->path);
    s.install_path = s.node_command;
  } else {
    s.state = "notInstalled";
    s.source = "systemNode";
    s.node_command = "node";
  }
  return s;
}

}  // namespace zentrova::runtime
