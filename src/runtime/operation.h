#pragma once
// What the runtime install and uninstall share: the operation slot that lets one of them run at a
// time, the cancel request and the checks that turn it into a "cancelled" result, the operation id,
// and the progress event "js-runtime-progress" with its phases and percents.
//
// An operation makes its id, claims the slot (try_start_operation), clears the cancel request and
// holds an ActiveJsRuntimeOperationGuard until it returns. Cancellation is noticed only at
// check_cancelled_for_operation. All functions are thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "records/payload_records.h"
#include "records/runtime_records.h"
#include "runtime/context.h"

namespace zentrova::runtime {

enum class OperationKind { install, uninstall };

// "install", "uninstall".
[[nodiscard]] std::string_view to_text(OperationKind kind);

// The event every step reports.

// Phases of the progress events.
using records::RuntimePhase;

// Result statuses.
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// Error codes (the whole vocabulary of `errorCode`).
inline constexpr std::string_view kErrInUse = "SR_IN_USE";
inline constexpr std::string_view kErrFeatureDisabled = "SR_FEATURE_DISABLED";
inline constexpr std::string_view kErrManifestInvalid = "SR_MANIFEST_INVALID";
inline constexpr std::string_view kErrSignatureInvalid = "SR_SIGNATURE_INVALID";
inline constexpr std::string_view kErrNetUnreachable = "SR_NET_UNREACHABLE";
inline constexpr std::string_view kErrHttpError = "SR_HTTP_ERROR";
inline constexpr std::string_view kErrChecksumMismatch = "SR_CHECKSUM_MISMATCH";
inline constexpr std::string_view kErrArchiveInvalid = "SR_ARCHIVE_INVALID";
inline constexpr std::string_view kErrCancelled = "SR_CANCELLED";
inline constexpr std::string_view kErrNotInstalled = "SR_NOT_INSTALLED";
inline constexpr std::string_view kErrUninstallVerifyFailed = "SR_UNINSTALL_VERIFY_FAILED";

// The message of the refused claim, and of the cancellation of each kind.
inline constexpr std::string_view kInUseMessage = "Another JS runtime operation is already active";
inline constexpr std::string_view kInstallCancelledMessage = "Runtime installation cancelled";
inline constexpr std::string_view kUninstallCancelledMessage = "Runtime uninstallation cancelled";

// ---------------------------------------------------------------------------------------------------
// Operation ids

// "jsrt-" + milliseconds since 1970-01-01T00:00:00Z (whole milliseconds, rounded down); any time
// before 1970 gives "jsrt-0".
[[nodiscard]] std::string operation_id_at(std::chrono::system_clock::time_point t);

// operation_id_at the current time of the process clock (base/clock.h).
[[nodiscard]] std::string new_operation_id();

// ---------------------------------------------------------------------------------------------------
// The slot and the cancel request

// Claims the slot for `operation_id`: false when it already holds an id, else stores this one.
[[nodiscard]] bool try_start_operation(Context& app, std::string_view operation_id);

// After a successful claim: drops a cancel request left over from an earlier operation, unless the
// slot no longer holds `operation_id`.
void clear_cancel_after_claim(Context& app, std::string_view operation_id);

// Empties the slot if it still holds `operation_id` (an operation never releases another's claim).
// Returns whether it did. The cancel request is left as it is.
bool release_operation(Context& app, std::string_view operation_id);

// The id in the slot, if any.
[[nodiscard]] std::optional<std::string> active_operation_id(Context& app);

// Held by an install or uninstall from its successful claim to its return. On destruction it
// empties the slot if the slot still holds its own id, and then clears the cancel request unless
// another operation holds the slot (which may already have claimed it while this one cleaned up after
// a cancellation; a request meant for that one is kept).
class ActiveJsRuntimeOperationGuard {
 public:
  ActiveJsRuntimeOperationGuard(Context& app, std::string operation_id);
  ~ActiveJsRuntimeOperationGuard();
  ActiveJsRuntimeOperationGuard(const ActiveJsRuntimeOperationGuard&) = delete;
  ActiveJsRuntimeOperationGuard& operator=(const ActiveJsRuntimeOperationGuard&) = delete;

 private:
  Context& m_app;
  std::string m_operation_id;
};

// Asks the running install or uninstall to stop at its next check: with an operation in the slot it
// raises the cancel request and answers accepted with that operation's id; otherwise it changes
// nothing and answers not accepted with a null id. Never fails.
[[nodiscard]] records::JsRuntimeCancelResult cancel_js_runtime_install(Context& app);

// Nothing while no cancel request is raised. Otherwise, in this order: emits the "cancelled" event
// (percent null, no byte counts, `message`, version null, code "SR_CANCELLED"), empties the slot if it
// holds `operation_id`, and returns the "cancelled" result whose errorMessage is `message`. The
// caller then cleans up and returns that result.
[[nodiscard]] std::optional<records::JsRuntimeOperationResult> check_cancelled_for_operation(Context& app,
                                                                                             std::string_view operation_id,
                                                                                             OperationKind kind,
                                                                                             std::string_view message);

// ---------------------------------------------------------------------------------------------------
// Results

// "failed" with the code and message; `runtime_version` as the operation knows it.
[[nodiscard]] records::JsRuntimeOperationResult failed_operation_result(std::string operation_id, std::string_view code,
                                                                        std::string message,
                                                                        std::optional<std::string> runtime_version = {});

// The refused claim: "failed", "SR_IN_USE", "Another JS runtime operation is already active", no version.
[[nodiscard]] records::JsRuntimeOperationResult in_use_result(std::string operation_id);

// ---------------------------------------------------------------------------------------------------
// Progress

// Emits "js-runtime-progress" with the payload built from the arguments and the current time
// ("%Y-%m-%dT%H:%M:%S.000Z"). A failure to emit is ignored.
void emit_js_runtime_progress_with_bytes(platform::Platform& platform, std::string_view operation_id, OperationKind kind,
                                         RuntimePhase phase, std::optional<double> percent,
                                         std::optional<std::uint64_t> transferred_bytes,
                                         std::optional<std::uint64_t> total_bytes, std::string_view message,
                                         std::optional<std::string> runtime_version, std::optional<std::string> error_code);

// The same without byte counts: every step event but the downloads and the archive checksum.
void emit_js_runtime_progress(platform::Platform& platform, std::string_view operation_id, OperationKind kind,
                              RuntimePhase phase, std::optional<double> percent, std::string_view message,
                              std::optional<std::string> runtime_version = {}, std::optional<std::string> error_code = {});

// Browser artifact `index` of `count` (index from 0, count > 0): the base percent b = 52 + 18 × index
// ÷ count; its download runs from b to b + 6, its checksum step reports b + 8, its extraction b + 10.
[[nodiscard]] double browser_artifact_base_percent(std::size_t index, std::size_t count);

// npm package `index` of `count` (index from 0, count > 0): the base percent c = 72 + 10 × index ÷
// count; its download runs from c to c + 10 ÷ count.
[[nodiscard]] double npm_package_base_percent(std::size_t index, std::size_t count);

// A download step's percent between `start` and `end`: start + (end − start) × min(1, transferred ÷
// total) with a known total, `start` when that total is 0, and none without a total.
[[nodiscard]] std::optional<double> download_step_percent(double start, double end, std::uint64_t transferred,
                                                          std::optional<std::uint64_t> total);

}  // namespace zentrova::runtime
