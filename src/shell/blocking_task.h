#pragma once
// Long operations of the command table run as one task of the blocking pool.
#include <exception>
#include <string>
#include <string_view>

#include "base/async_runtime.h"
#include "base/result.h"

namespace zentrova::shell {

// Runs `operation` as one task of the blocking pool and waits for it. A task that ends by an
// exception, or is dropped because the pools shut down, answers "<command> task join error: " and the
// failure's text.
template <class F>
auto on_blocking_pool(std::string_view command, F operation) -> decltype(operation()) {
  const std::string prefix = std::string(command) + " task join error: ";
  try {
    return async::spawn_blocking(std::move(operation)).get();
  } catch (const std::exception& e) {
    return fail(prefix + e.what());
  } catch (...) {
    return fail(prefix + "unknown failure");
  }
}

}  // namespace zentrova::shell
