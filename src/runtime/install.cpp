/*
 * Builds a complete runtime in a staging folder next to the live one, then swaps it in with two
 * renames. The payload comes from a manifest entry when an address was settled, and otherwise from
 * the packaged payload; both routes end in a hash that goes into "runtime.json" and, without a
 * manifest, into the version. Failures leave in two ways: the local helper "failed" sends an event
 * and returns a finished operation result, while "fail" returns a plain error with no event. The
 * publication time written by one install is read back by the next, which compares it with the
 * manifest it has just verified.
 */
#include "runtime/install.h"

#include <fstream>

#include <nlohmann/json.hpp>
#include <variant>

#include "base/clock.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8.h"
#include "runtime/manifest.h"
#include "runtime/manifest_signature.h"
#include "runtime/operation.h"
#include "runtime/runtime_location.h"
#include "runtime/staging.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstallLog = "app_lib::sidecar_runtime";
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kFeatureDisabledDetail =
    "On-demand JS runtime install feature is disabled by configuration. Set "
    "ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL=1 (or unset it) to enable.";

// The result carries its own quotes and escapes, so it can be joined straight into JSON text: a"b
// becomes "a\"b".
std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Deletes ".staging-*" folders other than `keep`; a failure leaves that folder (it is tried again by
// the next install).
void remove_stale_staging(const fs::path& root, const fs::path& keep) {
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator, and an error while stepping ends the
  // sweep. Neither stops the install, which does not depend on the old folders being gone.
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.starts_with(kStagingPrefix) || it->path() == keep) continue;
    // A separate code is needed because the loop condition tests the other one: a folder that
    // cannot be deleted must not end the sweep of the rest.
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
    if (remove_ec)
      log::get(kInstallLog)
          ->warn("install_js_runtime: could not remove stale staging folder '{}': {}", path_text(it->path()),
                 remove_ec.message());
  }
}

bool present(const fs::path& p) { return existing_path(p).has_value(); }

}  // namespace

Status write_runtime_metadata(const fs::path& folder, std::string_view operation_id, std::string_view node_sha256,
                              std::string_view manifest_published_at) {
  // The text is put together by hand to fix the order of the keys; a default nlohmann::json object
  // would sort them by name.
  std::string text = "{\n  \"installedAt\": " + json_string(format_utc_millis(clock().now())) +
                     ",\n  \"nodeSha256\": " + json_string(node_sha256) +
                     ",\n  \"operationId\": " + json_string(operation_id) + ",\n  \"platform\": \"linux\"";
  // Leaving the key out, rather than writing an empty text, makes installed_manifest_published_at
  // return none, so the next install has no time to compare with.
  if (!manifest_published_at.empty()) text += ",\n  \"manifestPublishedAt\": " + json_string(manifest_published_at);
  text += "\n}";
  const fs::path file = folder / "runtime.json";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  // Closing flushes what is still buffered, so a full disk may show up only here. That is why the
  // stream is tested once more afterwards.
  if (out) out.close();
  if (!out) return fail("failed to write runtime metadata '" + path_text(file) + "': " + std::strerror(errno));
  return {};
}

std::optional<std::string> installed_manifest_published_at(const fs::path& current) {
  auto text = read_file(current / "runtime.json");
  if (!text) return std::nullopt;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // takes the same exit as a document of the wrong shape.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("manifestPublishedAt");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {
// True when `candidate` is an earlier instant than `installed`; a time that cannot be read never is.
bool published_before(std::string_view candidate, std::string_view installed) {
  auto a = parse_rfc3339(candidate);
  auto b = parse_rfc3339(installed);
  if (!a || !b) return false;
  // Pairs compare seconds first and nanoseconds second: (100, 5) is before (100, 7), and both are
  // before (101, 0). Equal instants give false, so the manifest that is already installed can be
  // installed again.
  return std::pair{a->epoch_seconds, a->nanos} < std::pair{b->epoch_seconds, b->nanos};
}
}  // namespace

Result<records::JsRuntimeOperationResult> install_js_runtime(Context& app,
                                                             const std::optional<records::JsRuntimeInstallRequest>& request,
                                                             const InstallOptions& options) {
  auto log = log::get(kInstallLog);
  auto& platform = app.platform();
  const std::string op = new_operation_id();
  // The guard below is created only after the claim succeeds. An install that finds the slot taken
  // returns here without a guard for a slot it does not hold.
  if (!try_start_operation(app, op)) return in_use_result(op);
  clear_cancel_after_claim(app, op);
  ActiveJsRuntimeOperationGuard guard(app, op);
  const std::string& key = options.platform_key;

  // Both lambdas below hold this by reference: events sent before an entry is selected carry no
  // version, and later ones carry the selected version without being told.
  std::optional<std::string> version;
  auto emit = [&](RuntimePhase phase, double percent, std::string_view message) {
    emit_js_runtime_progress(platform, op, OperationKind::install, phase, percent, message, version);
  };
  auto failed = [&](std::string_view event_text, std::string_view code, std::string detail) {
    emit_js_runtime_progress(platform, op, OperationKind::install, RuntimePhase::failed, 100.0, event_text, version,
                             std::string(code));
    return failed_operation_result(op, code, std::move(detail), version);
  };

  // Read here but acted on only after the address is settled, the starting event is sent and
  // cancellation is checked. With the feature off, a bad requested address is therefore still the
  // failure reported.
  const bool enabled = on_demand_js_runtime_install_enabled();
  const auto status = get_js_runtime_status(platform);
  // Changes nothing but the wording of the starting event; the steps that follow are the same
  // either way.
  const bool reinstall = status.state == "installed" && request && request->force_reinstall.value_or(false);

  std::optional<std::string> url;
  std::string source;
  // An address given by the caller is reported back as a failed operation when it cannot be
  // completed, whereas a failure of the automatic choice below leaves as a plain error.
  if (request && request->manifest_url) {
    auto completed = resolve_manifest_url_for_platform(*request->manifest_url, key);
    if (!completed) return failed("Invalid runtime manifest URL", kErrManifestInvalid, completed.error());
    url = std::move(*completed);
    source = std::string(kSourceRequest);
  } else {
    auto choice = resolve_auto_manifest_url_with_source(key);
    if (!choice) return fail(choice.error());
    url = std::move(choice->url);
    source = std::move(choice->source);
  }
  if (url) log->info("install_js_runtime: manifest source='{}' platform='{}' url='{}'", source, key, *url);
  else log->info("install_js_runtime: manifest source='{}' platform='{}' using bundled/dev fallback", source, key);

  emit(RuntimePhase::starting, 0, reinstall ? "Starting JS runtime reinstallation" : "Starting JS runtime installation");

  // Set only after the folder has been created. The cancellation helper sees it by reference, so
  // the same helper serves the check before there is anything to delete and the one after.
  fs::path staging;  // empty until it exists
  auto cancelled = [&]() -> std::optional<records::JsRuntimeOperationResult> {
    auto result = check_cancelled_for_operation(app, op, OperationKind::install, kInstallCancelledMessage);
    if (result && !staging.empty()) {
      std::error_code ec;
      fs::remove_all(staging, ec);
    }
    return result;
  };
  if (auto c = cancelled()) return std::move(*c);
  if (!enabled)
    return failed("On-demand JS runtime install feature is disabled", kErrFeatureDisabled,
                  std::string(kFeatureDisabledDetail));
  emit(RuntimePhase::downloading_manifest, 15,
       url ? "Downloading runtime manifest: " + *url : std::string("Resolving bundled runtime payload"));

  auto root = user_data_runtime_root(platform);
  if (!root) return fail(root.error());
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return fail("failed to create runtime root '" + path_text(*root) + "': " + ec.message());
  // Sits beside "current" under the same root, so promotion is a rename within one parent folder
  // and no files need copying.
  const fs::path staging_path = *root / (std::string(kStagingPrefix) + op);
  remove_stale_staging(*root, staging_path);
  // The sweep above spared this name. A folder already there has to go, because create_directories
  // accepts an existing folder and would leave its old files in the new runtime.
  if (present(staging_path)) {
    fs::remove_all(staging_path, ec);
    if (ec) return fail("failed to clean stale staging dir '" + path_text(staging_path) + "': " + ec.message());
  }
  fs::create_directories(staging_path, ec);
  if (ec) return fail("failed to create staging dir '" + path_text(staging_path) + "': " + ec.message());
  staging = staging_path;

  // The null is the extraction budget; it is filled in below once a manifest entry is known and
  // stays null for the packaged payload.
  StagingJob job{app, op, staging, key, nullptr, options.download_limits};
  std::string manifest_published_at;
  Result<PayloadOutcome> payload = fail("no payload");
  // Declared outside the branch because the job keeps a pointer to the value inside it, which has
  // to live as long as the payload is being built.
  std::optional<ExtractionBudget> budget;
  if (!url) {
    payload = stage_packaged_payload(job);
  } else {
    DownloadContext context;
    context.url = *url;
    context.operation_id = op;
    context.phase = RuntimePhase::downloading_manifest;
    // The range 15 to 24 fits between the 15 already sent for this phase and the 25 sent for the
    // signature check.
    context.start_percent = 15;
    context.end_percent = 24;
    auto emitter = [&](const DownloadContext& c, const DownloadProgressEvent& e) {
      emit_js_runtime_progress_with_bytes(platform, op, OperationKind::install, *c.phase, e.percent, e.transferred_bytes,
                                          e.total_bytes, e.message, std::nullopt, std::nullopt);
    };
    auto bytes = download_bytes_with_progress(app, context, emitter, options.download_limits);
    if (!bytes) {
      const bool http = bytes.error().kind == DownloadFailureKind::http_status;
      return http ? failed("Runtime manifest request failed", kErrHttpError, bytes.error().message)
                  : failed("Failed to download runtime manifest", kErrNetUnreachable, bytes.error().message);
    }
    // The order matters: structure first, then signature, then age, and only then is an entry
    // picked. No address from the manifest is used for a download before the signature has been
    // verified.
    auto manifest = parse_and_validate_manifest(*bytes);
    if (!manifest) return failed("Runtime manifest is invalid", kErrManifestInvalid, manifest.error());
    emit(RuntimePhase::verifying_signature, 25, "Verifying runtime manifest signature");
    if (auto verified = verify_manifest_signature(*manifest); !verified)
      return failed("Runtime manifest signature verification failed", kErrSignatureInvalid, verified.error());
    // An older signed manifest (a replayed one) must not take the runtime back to what it replaced.
    if (auto installed = installed_manifest_published_at(*root / "current");
        installed && published_before(manifest->published_at, *installed)) {
      return failed("Runtime manifest is older than the installed runtime", kErrManifestInvalid,
                    "runtime manifest published " + manifest->published_at + " is older than the installed runtime's (" +
                        *installed + ")");
    }
    // Copied out because the manifest goes out of scope with this branch, while the metadata is
    // written after it.
    manifest_published_at = manifest->published_at;
    std::vector<const records::JsRuntimeManifestEntry*> matching;
    for (const auto& entry : manifest->entries)
      if (entry.platform == key) matching.push_back(&entry);
    // No entry and a repeated entry are both refused. With two entries for "linux-x64" the text
    // ends in "found 2" rather than the first one being taken.
    if (matching.size() != 1)
      return failed(
          "Runtime manifest platform selection failed", kErrManifestInvalid,
          "expected exactly one manifest entry for platform '" + key + "', found " + std::to_string(matching.size()));
    const auto& entry = *matching.front();
    version = entry.runtime_version;
    const bool vendor = entry.node.has_value() || !entry.playwright_artifacts.empty();
    log->info(
        "install_js_runtime: selected manifest entry platform='{}' runtime_version='{}' uses_vendor_artifacts={} playwright_artifacts={}",
        entry.platform, entry.runtime_version, vendor, entry.playwright_artifacts.size());
    budget = ExtractionBudget::for_installed_bytes(entry.installed_bytes);
    // Each limit can be overridden alone: the one left unset keeps the value worked out from the
    // entry, read from the old budget before the assignment replaces it.
    if (options.max_extracted_bytes || options.max_entries_per_archive) {
      budget = ExtractionBudget(options.max_extracted_bytes.value_or(budget->max_bytes()),
                                options.max_entries_per_archive.value_or(budget->max_entries_per_archive()));
    }
    job.budget = &*budget;
    // An entry without node data has its url, sha256 and downloadBytes, because
    // parse_and_validate_manifest rejects it otherwise.
    payload = entry.node ? stage_node_artifacts(job, entry) : stage_legacy_archive(job, entry);
  }
  if (!payload) return fail(payload.error());
  // A builder can also hand back a finished operation result. It is passed on unchanged, and
  // nothing is promoted.
  if (auto* finished = std::get_if<records::JsRuntimeOperationResult>(&*payload)) return std::move(*finished);
  const std::string hash = std::get<std::string>(*payload);

  // Written into staging before the swap, so the record arrives in "current" in the same rename as
  // the files it describes.
  if (auto written = write_runtime_metadata(staging, op, hash, manifest_published_at); !written)
    return fail(written.error());
  // The packaged payload has no manifest version, so the first 12 characters of its hash stand in;
  // a shorter hash is used whole.
  if (!version) version = hash.substr(0, 12);
  emit(RuntimePhase::activating, 85, "Activating runtime");
  // The last cancellation check. From here on the folders are being moved, and the install runs
  // through to success or an error.
  if (auto c = cancelled()) return std::move(*c);

  const RenameFolder rename = options.rename ? options.rename
                                             : RenameFolder([](const fs::path& from, const fs::path& to,
                                                               std::error_code& e) { fs::rename(from, to, e); });
  const fs::path current = *root / "current";
  const fs::path previous = *root / ".previous";
  // A backup left from an earlier install has to go first, because renaming a folder onto one that
  // is not empty fails.
  if (present(previous)) {
    fs::remove_all(previous, ec);
    if (ec) return fail("failed to remove previous backup '" + path_text(previous) + "': " + ec.message());
  }
  // Remembered now because after the rotation "current" no longer exists, and the rollback must
  // know whether there is anything to move back.
  const bool had_current = present(current);
  if (had_current) {
    rename(current, previous, ec);
    if (ec)
      return fail("failed to rotate current runtime '" + path_text(current) + "' to backup '" + path_text(previous) +
                  "': " + ec.message());
  }
  // Between the rotation and this rename no "current" folder exists, so the backup is the only
  // complete earlier runtime until this succeeds.
  rename(staging, current, ec);
  if (ec) {
    const std::string text = "failed to activate runtime '" + path_text(staging) + "' -> '" + path_text(current) +
                             "': " + ec.message();
    if (had_current) {
      // The user keeps the runtime that worked before this install.
      std::error_code back;
      rename(previous, current, back);
      if (back) log->error("install_js_runtime: could not restore the previous runtime: {}", back.message());
    }
    return fail(text);
  }
  // The new runtime is already in place, so an error here does not fail the install; the next one
  // removes the leftover before it rotates.
  if (present(previous)) fs::remove_all(previous, ec);
  emit(RuntimePhase::finalizing, 95, "Finalizing runtime installation");
  emit(RuntimePhase::completed, 100, "JS runtime installed successfully");
  records::JsRuntimeOperationResult result;
  result.status = std::string(kStatusSuccess);
  result.operation_id = op;
  result.runtime_version = version;
  return result;
}

}  // namespace zentrova::runtime
