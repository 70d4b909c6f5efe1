/*
 * Manages the one slot that runtime installs and uninstalls share, and builds the progress events
 * and results they report. The slot is an optional id held in the Context with a mutex and a
 * cancel flag. A claim, a release and a cancel request each take that mutex, so none of them sees
 * the slot half changed. Cancelling only raises the flag; the running operation finds it at its
 * next check, reports and gives up the slot, and the guard's destructor later lowers the flag. The
 * remaining functions are plain calculations for ids and percents.
 */
#include "runtime/operation.h"

#include <algorithm>

#include "base/clock.h"
#include "base/time_text.h"
#include "records/json_form.h"
#include "platform/events.h"

namespace zentrova::runtime {

std::string_view to_text(OperationKind kind) { return kind == OperationKind::install ? "install" : "uninstall"; }

// A time 1.234567890 s after the epoch splits into 1 s and 234567890 ns, giving 1000 + 234 and so
// "jsrt-1234".
std::string operation_id_at(std::chrono::system_clock::time_point t) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  std::uint64_t ms = 0;
  // Times before the epoch skip the conversion and keep 0, since a negative count cast to unsigned
  // would become a huge number.
  if (since_epoch.count() >= 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = since_epoch - secs;
    ms = static_cast<std::uint64_t>(secs.count()) * 1000U + static_cast<std::uint64_t>(nanos.count()) / 1'000'000U;
  }
  return "jsrt-" + std::to_string(ms);
}

std::string new_operation_id() { return operation_id_at(clock().now()); }

bool try_start_operation(Context& app, std::string_view operation_id) {
  auto& ops = app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  // Test and claim happen under one lock, so of two simultaneous callers exactly one gets the
  // slot.
  if (ops.active) return false;
  ops.active.emplace(operation_id);
  return true;
}

void clear_cancel_after_claim(Context& app, std::string_view operation_id) {
  auto& ops = app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  // An empty slot compares unequal to any id, so the flag also stays untouched when nothing is
  // active.
  if (ops.active == operation_id) ops.cancel_requested.store(false);
}

bool release_operation(Context& app, std::string_view operation_id) {
  auto& ops = app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  // This also covers the empty slot, which makes a second release of the same id a harmless false.
  if (ops.active != operation_id) return false;
  ops.active.reset();
  return true;
}

std::optional<std::string> active_operation_id(Context& app) {
  auto& ops = app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  return ops.active;
}

ActiveJsRuntimeOperationGuard::ActiveJsRuntimeOperationGuard(Context& app, std::string operation_id)
    : m_app(app), m_operation_id(std::move(operation_id)) {}

ActiveJsRuntimeOperationGuard::~ActiveJsRuntimeOperationGuard() {
  auto& ops = m_app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  // The slot may already be empty here, because a noticed cancellation releases it before the
  // guard goes away.
  if (ops.active == m_operation_id) ops.active.reset();
  // Must follow the reset above: the flag is lowered only once the slot is seen empty, and with
  // the old id still in place a finished operation would leave its cancel request behind.
  if (!ops.active) ops.cancel_requested.store(false);
}

records::JsRuntimeCancelResult cancel_js_runtime_install(Context& app) {
  auto& ops = app.js_runtime_operations();
  std::lock_guard lock(ops.mutex);
  if (!ops.active) return {};
  // Raised while the lock is still held, so the operation cannot leave the slot between the test
  // and the request, and the id returned is the one being cancelled.
  ops.cancel_requested.store(true);
  return {true, ops.active};
}

std::optional<records::JsRuntimeOperationResult> check_cancelled_for_operation(Context& app, std::string_view operation_id,
                                                                               OperationKind kind,
                                                                               std::string_view message) {
  // Reads the flag without the mutex, which keeps frequent checks cheap. The flag stays raised
  // afterwards, so it is the guard that ends the request.
  if (!app.js_runtime_operations().cancel_requested.load()) return std::nullopt;
  // Emitted before the slot is released, so the cancelled event goes out before another operation
  // can claim the slot.
  emit_js_runtime_progress(app.platform(), operation_id, kind, RuntimePhase::cancelled, std::nullopt, message, std::nullopt,
                           std::string(kErrCancelled));
  (void)release_operation(app, operation_id);
  return records::JsRuntimeOperationResult{std::string(kStatusCancelled), std::string(operation_id), std::nullopt,
                                           std::string(kErrCancelled), std::string(message)};
}

records::JsRuntimeOperationResult failed_operation_result(std::string operation_id, std::string_view code,
                                                          std::string message, std::optional<std::string> runtime_version) {
  // The values follow the record's field order: status, operation id, version, error code,
  // message.
  return {std::string(kStatusFailed), std::move(operation_id), std::move(runtime_version), std::string(code),
          std::move(message)};
}

records::JsRuntimeOperationResult in_use_result(std::string operation_id) {
  return failed_operation_result(std::move(operation_id), kErrInUse, std::string(kInUseMessage));
}

void emit_js_runtime_progress_with_bytes(platform::Platform& platform, std::string_view operation_id, OperationKind kind,
                                         RuntimePhase phase, std::optional<double> percent,
                                         std::optional<std::uint64_t> transferred_bytes,
                                         std::optional<std::uint64_t> total_bytes, std::string_view message,
                                         std::optional<std::string> runtime_version, std::optional<std::string> error_code) {
  // The views are copied into owned strings, and the timestamp is taken when the payload is built,
  // not when the step began.
  const records::JsRuntimeProgressOut payload{std::string(operation_id),
                                              std::string(to_text(kind)),
                                              phase,
                                              percent,
                                              transferred_bytes,
                                              total_bytes,
                                              std::string(message),
                                              std::move(runtime_version),
                                              std::move(error_code),
                                              now_utc_timestamp_millis_zero()};
  (void)platform::emit(platform, records::kJsRuntimeProgressEvent, payload);
}

void emit_js_runtime_progress(platform::Platform& platform, std::string_view operation_id, OperationKind kind,
                              RuntimePhase phase, std::optional<double> percent, std::string_view message,
                              std::optional<std::string> runtime_version, std::optional<std::string> error_code) {
  emit_js_runtime_progress_with_bytes(platform, operation_id, kind, phase, percent, std::nullopt, std::nullopt, message,
                                      std::move(runtime_version), std::move(error_code));
}

double browser_artifact_base_percent(std::size_t index, std::size_t count) {
  // The product is formed in floating point, so nothing is truncated: index 1 of 3 gives 52 + 18 /
  // 3 = 58. A count of 0 would divide by zero.
  return 52.0 + 18.0 * static_cast<double>(index) / static_cast<double>(count);
}

double npm_package_base_percent(std::size_t index, std::size_t count) {
  // Index 3 of 4 gives 72 + 7.5 = 79.5; with index below count the result stays under 82.
  return 72.0 + 10.0 * static_cast<double>(index) / static_cast<double>(count);
}

std::optional<double> download_step_percent(double start, double end, std::uint64_t transferred,
                                            std::optional<std::uint64_t> total) {
  if (!total) return std::nullopt;
  // Handled apart because the division below would have a zero divisor.
  if (*total == 0) return start;
  // The cap keeps the percent from passing the end when more bytes arrive than announced. From 52
  // to 58, 50 of 200 bytes give 52 + 6 × 0.25 = 53.5.
  const double fraction = std::min(1.0, static_cast<double>(transferred) / static_cast<double>(*total));
  return start + (end - start) * fraction;
}

}  // namespace zentrova::runtime
