#pragma once
// Removing the runtime an install placed in the user-data folder, so that the sidecar falls back to
// the packaged or development runtime or to the system `node`. Only "current" and ".previous" in the
// runtime root are removed: the root, folders left by failed installs (".staging-*") and anything
// else there stay, and a runtime named by ZENTROVA_JS_SIDECAR_NODE, the packaged and the development
// runtime are never touched.
#include <filesystem>
#include <functional>
#include <system_error>

#include "base/result.h"
#include "records/payload_records.h"
#include "runtime/context.h"

namespace zentrova::runtime {

// How a folder tree is deleted. The default is std::filesystem::remove_all; tests replace it to
// make a step fail.
using RemoveTree = std::function<void(const std::filesystem::path& path, std::error_code& ec)>;

// Claims the operation slot (a refused claim answers "failed", "SR_IN_USE" with no event) and, while
// the status reports the user-data runtime, deletes "current", then ".previous", reporting each step
// as a "js-runtime-progress" event of the operation "uninstall". Results (runtimeVersion always
// null):
//   "success"                                   nothing of the user-data runtime is reported afterwards
//   "failed", "SR_NOT_INSTALLED"                no user-data runtime before (one "failed" event)
//   "failed", "SR_UNINSTALL_VERIFY_FAILED"      the user-data runtime is still reported afterwards
//   "cancelled", "SR_CANCELLED"                 a cancel request seen after "starting" (nothing removed)
//                                               or after removing "current" (".previous" kept)
// Error texts (no event): the runtime root's (runtime_location.h), "failed to remove active runtime
// directory '<path>': <cause>", "failed to remove runtime backup directory '<path>': <cause>".
// Blocks on the file system: run it on the blocking pool.
[[nodiscard]] Result<records::JsRuntimeOperationResult> uninstall_js_runtime(Context& app,
                                                                             const RemoveTree& remove_tree = {});

}  // namespace zentrova::runtime
