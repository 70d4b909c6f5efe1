/*
 * Runs the uninstall as one claimed operation: it claims the slot, checks the status, deletes
 * "current", then ".previous", and reads the status again. The same status check opens and closes
 * the work, so success means that no user-data install is reported any more, not merely that the
 * deletions gave no error. An early return undoes nothing that was already deleted. Refusals,
 * cancellations and a failed final check come back as finished results, file system failures as
 * error texts.
 */
#include "runtime/uninstall.h"

#include <string>

#include "base/files.h"
#include "base/utf8.h"
#include "runtime/operation.h"
#include "runtime/runtime_location.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;

constexpr OperationKind kKind = OperationKind::uninstall;

constexpr std::string_view kNotInstalledEvent = "No user-data JS runtime installation found";
constexpr std::string_view kNotInstalledMessage = "No user-data JS runtime installation found to uninstall";
constexpr std::string_view kVerifyFailedMessage = "Runtime uninstall verification failed";

// Both fields must match: a runtime that is installed but comes from another source gives false,
// so it neither starts an uninstall nor makes the final check fail.
bool user_data_runtime_reported(const platform::Platform& platform) {
  const auto status = get_js_runtime_status(platform);
  return status.state == "installed" && status.source == "userData";
}

// Links followed; an entry of any kind counts.
bool exists_followed(const fs::path& p) {
  // With the error_code overload a failed lookup yields false instead of throwing.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Deletes the tree at `p` when something is there; the error is the system's message.
Status remove_if_present(const fs::path& p, const RemoveTree& remove_tree) {
  // A missing folder is a success, so an install that has no ".previous" still uninstalls.
  if (!exists_followed(p)) return {};
  std::error_code ec;
  // An empty function object, the default argument, tests false and selects remove_all.
  if (remove_tree) remove_tree(p, ec);
  else fs::remove_all(p, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

Result<records::JsRuntimeOperationResult> uninstall_js_runtime(Context& app, const RemoveTree& remove_tree) {
  platform::Platform& platform = app.platform();
  std::string id = new_operation_id();
  if (!try_start_operation(app, id)) return in_use_result(std::move(id));
  clear_cancel_after_claim(app, id);
  // Constructed only after the claim succeeded, so the refused path above returns without a guard.
  ActiveJsRuntimeOperationGuard guard(app, id);

  if (!user_data_runtime_reported(platform)) {
    emit_js_runtime_progress(platform, id, kKind, RuntimePhase::failed, 100.0, kNotInstalledEvent, std::nullopt,
                             std::string(kErrNotInstalled));
    return failed_operation_result(id, kErrNotInstalled, std::string(kNotInstalledMessage));
  }

  emit_js_runtime_progress(platform, id, kKind, RuntimePhase::starting, 0.0, "Starting JS runtime uninstall");
  if (auto cancelled = check_cancelled_for_operation(app, id, kKind, kUninstallCancelledMessage)) return *cancelled;

  auto root = user_data_runtime_root(platform);
  if (!root) return fail(root.error());

  emit_js_runtime_progress(platform, id, kKind, RuntimePhase::removing_runtime, 40.0, "Removing active runtime files");
  const fs::path current = *root / "current";
  // "current" goes first: if its deletion fails, the return here leaves ".previous" untouched.
  if (auto removed = remove_if_present(current, remove_tree); !removed) {
    return fail("failed to remove active runtime directory '" + path_text(current) + "': " + removed.error());
  }
  // The last look at a cancel request; one that arrives later no longer stops the deletion of
  // ".previous" or the final check.
  if (auto cancelled = check_cancelled_for_operation(app, id, kKind, kUninstallCancelledMessage)) return *cancelled;

  emit_js_runtime_progress(platform, id, kKind, RuntimePhase::removing_backup, 70.0, "Removing previous runtime backup");
  const fs::path previous = *root / ".previous";
  if (auto removed = remove_if_present(previous, remove_tree); !removed) {
    return fail("failed to remove runtime backup directory '" + path_text(previous) + "': " + removed.error());
  }

  emit_js_runtime_progress(platform, id, kKind, RuntimePhase::finalizing, 90.0, "Finalizing runtime uninstall");
  if (user_data_runtime_reported(platform)) {
    emit_js_runtime_progress(platform, id, kKind, RuntimePhase::failed, 100.0, kVerifyFailedMessage, std::nullopt,
                             std::string(kErrUninstallVerifyFailed));
    return failed_operation_result(id, kErrUninstallVerifyFailed, std::string(kVerifyFailedMessage));
  }
  emit_js_runtime_progress(platform, id, kKind, RuntimePhase::completed, 100.0, "JS runtime uninstalled successfully");
  return records::JsRuntimeOperationResult{std::string(kStatusSuccess), id, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace zentrova::runtime
