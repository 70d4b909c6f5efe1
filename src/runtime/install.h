#pragma once
// Installing the JavaScript runtime under the user-data folder: claim the operation slot, settle the
// manifest address, download, validate and verify the manifest, select this platform's entry, fill a
// fresh ".staging-<operation id>" folder (runtime/staging.h), write "runtime.json" and promote the
// folder to "current", the replaced runtime kept as ".previous" until the new one is in place.
// Every install builds a complete runtime, also when one is installed already.
//
// Folders left behind by earlier installs that failed (".staging-*") are deleted by the next install
// once it holds the slot. A promotion that cannot move the new runtime into place moves the previous
// one back.
//
// Log target "app_lib::sidecar_runtime".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"
#include "records/payload_records.h"
#include "records/runtime_records.h"
#include "runtime/context.h"
#include "runtime/download.h"
#include "runtime/manifest.h"

namespace zentrova::runtime {

// How a folder is renamed during promotion. The default is std::filesystem::rename; tests replace it
// to make a step fail.
using RenameFolder =
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)>;

struct InstallOptions {
  std::string platform_key{kManifestPlatformKey};
  DownloadLimits download_limits{};
  // What the archives of one install may write: 2 × the entry's installedBytes + 256 MiB unless set.
  std::optional<std::uint64_t> max_extracted_bytes;
  std::optional<std::uint64_t> max_entries_per_archive;
  RenameFolder rename;
};

// Results ("success", "failed" with a code, "cancelled") and their events follow the operation's
// rules (runtime/operation.h). Error texts, with no event: the runtime root's, "failed to create
// runtime root '…': …", "failed to clean stale staging dir '…': …", "failed to create staging dir
// '…': …", "failed to serialize runtime metadata: …", "failed to write runtime metadata '…': …",
// "failed to remove previous backup '…': …", "failed to rotate current runtime '…' to backup '…':
// …", "failed to activate runtime '…' -> '…': …", and the payload builders' texts. Blocks: run it on
// the blocking pool.
[[nodiscard]] Result<records::JsRuntimeOperationResult> install_js_runtime(
    Context& app, const std::optional<records::JsRuntimeInstallRequest>& request, const InstallOptions& options = {});

// "runtime.json" in `folder`: installedAt (now, UTC, "%Y-%m-%dT%H:%M:%S.000Z"), nodeSha256,
// operationId, platform ("linux"), then manifestPublishedAt when the runtime came from a manifest,
// keys in that order, two-space indentation, no final line break.
[[nodiscard]] Status write_runtime_metadata(const std::filesystem::path& folder, std::string_view operation_id,
                                            std::string_view node_sha256, std::string_view manifest_published_at = {});

// The publication time of the manifest the installed runtime (in `current`) came from; none when it
// came from none or the record cannot be read.
[[nodiscard]] std::optional<std::string> installed_manifest_published_at(const std::filesystem::path& current);

}  // namespace zentrova::runtime
