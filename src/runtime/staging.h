#pragma once
// Filling an install's staging folder: the three payload builders (the Node.js artifact route, the
// legacy archive route, the packaged payload route) and the file utilities they share.
//
// Every builder ends with the Node.js executable at "node-linux/node" inside the staging folder and
// yields its SHA-256; or a finished result ("failed" or "cancelled") the install returns as it is; or
// an error text, the install's error. A cancellation the builder sees deletes the staging folder; no
// failure deletes anything. Downloads are held in memory, one file at a time.
//
// Log target "app_lib::sidecar_runtime".
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "records/payload_records.h"
#include "records/runtime_records.h"
#include "runtime/archive.h"
#include "runtime/context.h"
#include "runtime/download.h"

namespace zentrova::runtime {

// What a payload builder yields when it does not fail with an error text: the Node.js executable's
// SHA-256 (the install goes on), or a finished result the install returns.
using PayloadOutcome = std::variant<std::string, records::JsRuntimeOperationResult>;

// One install's view of a builder's work.
struct StagingJob {
  Context& app;
  std::string operation_id;
  std::filesystem::path staging;
  std::string platform_key;                 // quoted in the legacy route's checksum message
  ExtractionBudget* budget = nullptr;       // manifest routes: what the archives may write
  DownloadLimits download_limits{};
};

[[nodiscard]] Result<PayloadOutcome> stage_node_artifacts(const StagingJob& job,
                                                          const records::JsRuntimeManifestEntry& entry);
[[nodiscard]] Result<PayloadOutcome> stage_legacy_archive(const StagingJob& job,
                                                          const records::JsRuntimeManifestEntry& entry);
// The runtime packaged with the application (resolve_runtime_source_root); carries no version.
[[nodiscard]] Result<PayloadOutcome> stage_packaged_payload(const StagingJob& job);

// Copies a folder tree: folders by recursion, everything else as a file (content and permission
// bits, a link followed). The first error ends the copy; what was copied stays.
[[nodiscard]] Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);
// Copies one file, creating the target's folders; the copy gets permissions 0755.
[[nodiscard]] Status copy_file_with_parents(const std::filesystem::path& source, const std::filesystem::path& target);
// The empty files "DEPENDENCIES_VALIDATED" and "INSTALLATION_COMPLETE" in `folder`.
[[nodiscard]] Status write_install_markers(const std::filesystem::path& folder);
// "node-linux" in the staging folder, else "sidecar-runtime/node-linux" there, else none.
[[nodiscard]] std::optional<std::filesystem::path> resolve_staged_platform_dir(const std::filesystem::path& staging);
// "sidecar-runtime" in the resource folder, else "resources/sidecar-runtime" in the source tree this
// program was built from; none when neither exists. Nothing relative to the current folder is taken.
[[nodiscard]] std::optional<std::filesystem::path> resolve_runtime_source_root(const platform::Platform& app);

}  // namespace zentrova::runtime
