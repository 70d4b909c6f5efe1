#pragma once
// Waiting for a state that another thread or process brings about: polls a condition until it holds.
// A condition that never holds is left to the test's time limit (ctest's TIMEOUT), never to a bound of
// its own that a loaded machine could overrun.
#include <chrono>
#include <thread>

namespace zentrova::testing {

template <class Condition>
void wait_until(Condition holds) {
  while (!holds()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace zentrova::testing
