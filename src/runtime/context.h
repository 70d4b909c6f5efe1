#pragma once
// The application as the JavaScript runtime's operations see it: the quote context plus the state
// that install and uninstall share (runtime/operation.h).
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "quotes/context.h"

namespace zentrova::runtime {

// The one install or uninstall that may run at a time, and the request to cancel it. Created empty,
// never persisted. `active` is read and replaced only under `mutex`; `cancel_requested` is raised
// only under `mutex` while `active` holds an id, so that a release can tell a request meant for
// another operation from its own.
struct JsRuntimeOperations {
  std::mutex mutex;
  std::optional<std::string> active;  // the running operation's id; guarded by mutex
  std::atomic<bool> cancel_requested{false};
};

class Context : public quotes::Context {
 public:
  using quotes::Context::Context;

  JsRuntimeOperations& js_runtime_operations() { return m_operations; }

 private:
  JsRuntimeOperations m_operations;
};

}  // namespace zentrova::runtime
