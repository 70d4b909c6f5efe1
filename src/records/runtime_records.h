#pragma once
// The JavaScript runtime's records: the published runtime manifest (read only), and the status the
// settings dialog shows and the reply of a cancel request (written only).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_form.h"

namespace zentrova::records {

struct JsRuntimeNodeArtifact {
  std::string url;
  std::string sha256;
  std::uint64_t download_bytes = 0;
  std::string extracted_binary_path;
  bool operator==(const JsRuntimeNodeArtifact&) const = default;
};

struct JsRuntimeBrowserArtifact {
  std::string name;
  std::string revision;
  std::string url;
  std::string sha256;
  std::uint64_t download_bytes = 0;
  std::string install_subdir;
  bool operator==(const JsRuntimeBrowserArtifact&) const = default;
};

struct JsRuntimeNpmArtifact {
  std::string name;
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t download_bytes = 0;
  bool operator==(const JsRuntimeNpmArtifact&) const = default;
};

// One platform's runtime. With `node` it is an artifact entry (Node.js archive, browser archives, npm
// tarballs); without it a legacy entry whose single archive (`url`, `sha256`, `downloadBytes`) holds
// the whole runtime. Fields are in the order of the signed form.
struct JsRuntimeManifestEntry {
  std::string runtime_version;
  std::string node_version;
  std::string playwright_version;
  std::string platform;
  std::optional<std::string> url;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> download_bytes;
  std::uint64_t installed_bytes = 0;
  std::optional<JsRuntimeNodeArtifact> node;
  std::vector<JsRuntimeBrowserArtifact> playwright_artifacts;  // may be missing, never null
  std::vector<JsRuntimeNpmArtifact> npm_artifacts;             // may be missing, never null
  bool operator==(const JsRuntimeManifestEntry&) const = default;
};

struct JsRuntimeManifest {
  std::uint32_t schema_version = 0;
  std::string published_at;
  std::vector<JsRuntimeManifestEntry> entries;
  std::string signature;  // Base64 Ed25519 signature
  bool operator==(const JsRuntimeManifest&) const = default;
};

// The system's Node.js and browser, which the sidecar runs with when no runtime folder holds a
// `node`: the first `node` on the search path and the version it reports, and the browser the
// sidecar would launch. Usable when both are there and the version is recent enough.
struct JsSystemRuntime {
  std::optional<std::string> node_path;     // null when no `node` is on the search path
  std::optional<std::string> node_version;  // "20.19.2"; null when it reported none
  std::string lowest_node_version;          // the lowest major version the sidecar runs on, "20"
  bool node_recent_enough = false;
  std::string browser_path;                 // where the sidecar looks for its browser
  bool browser_found = false;
  bool usable = false;
  bool operator==(const JsSystemRuntime&) const = default;
};

// Where the sidecar's Node.js comes from; keys in the order below. `systemRuntime` is filled only
// when no runtime folder was found (source "systemNode"), and absent on reading means none.
// `downloadServerConfigured` is false when the runtime install has no manifest server to ask (the
// automatic manifest address names no host, or one under ".invalid"); absent on reading means true.
struct JsRuntimeStatus {
  bool feature_enabled = true;
  bool supported = true;
  std::string state;      // "installed" or "notInstalled"
  std::string platform;   // "linux"
  std::string source;     // "envOverride", "userData", "bundled", "development" or "systemNode"
  std::string node_command;
  std::optional<std::string> install_path;  // written as null when absent
  std::optional<JsSystemRuntime> system_runtime;
  bool download_server_configured = true;
  bool operator==(const JsRuntimeStatus&) const = default;
};

// The reply of cancel_js_runtime_install: whether a running install or uninstall was asked to stop,
// and which (null when none ran).
struct JsRuntimeCancelResult {
  bool accepted = false;
  std::optional<std::string> operation_id;
  bool operator==(const JsRuntimeCancelResult&) const = default;
};

ZENTROVA_RECORD(JsRuntimeNodeArtifact);
ZENTROVA_RECORD(JsRuntimeBrowserArtifact);
ZENTROVA_RECORD(JsRuntimeNpmArtifact);
ZENTROVA_RECORD(JsRuntimeManifestEntry);
ZENTROVA_RECORD(JsRuntimeManifest);
ZENTROVA_RECORD(JsSystemRuntime);
ZENTROVA_RECORD(JsRuntimeStatus);
ZENTROVA_RECORD(JsRuntimeCancelResult);

}  // namespace zentrova::records
