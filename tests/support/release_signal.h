#pragma once
// Tells a test when a callback can no longer run. The callback captures the token (and every copy of
// it shares it); when the last copy is destroyed, wait() returns. Executors destroy a task once it
// has run or been dropped, so waiting for the release replaces sleeping before a "did not happen"
// check.
#include <future>
#include <memory>

namespace zentrova::testing {

class ReleaseSignal {
 public:
  ReleaseSignal() : m_promise(std::make_shared<std::promise<void>>()), m_released(m_promise->get_future()) {}

  // The token to capture; take it once and keep no copy of it outside the callback.
  std::shared_ptr<void> token() {
    return std::shared_ptr<void>(nullptr, [promise = m_promise](void*) { promise->set_value(); });
  }
  // Returns once every copy of the token is gone. A token that is never released is left to the
  // test's time limit.
  void wait() { m_released.wait(); }

 private:
  std::shared_ptr<std::promise<void>> m_promise;
  std::future<void> m_released;
};

}  // namespace zentrova::testing
