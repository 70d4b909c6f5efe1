/*
 * Words the refusals for oversized or too deeply nested pages and polls a caller's limits, keeping
 * no state between calls.
 */
#include "extract/page_limits.h"

namespace zentrova::extract {

std::string nesting_too_deep_error(std::size_t max_depth) {
  return "Page nests too deeply (more than " + std::to_string(max_depth) + " levels)";
}

std::string page_too_large_error(std::size_t max_tree_bytes) {
  // The shift drops any part of a MiB: 134217728 bytes give 128, 1572864 give 1.
  return "Page too large to parse (its document needs more than " + std::to_string(max_tree_bytes >> 20) + " MiB)";
}

std::string_view stop_reason(const ParseLimits& limits) {
  if (limits.cancelled != nullptr && limits.cancelled->load(std::memory_order_relaxed)) return kExtractCancelled;
  // A deadline of max() means no time limit, so the clock is not read.
  if (limits.deadline != std::chrono::steady_clock::time_point::max() &&
      std::chrono::steady_clock::now() >= limits.deadline) {
    return kExtractTimedOut;
  }
  return {};
}

}  // namespace zentrova::extract
