#pragma once
// The process's view of "now" and of the local time zone. Rules that depend on either read them here,
// so tests can pin both (set_clock for time; the TZ environment variable for the zone).
#include <chrono>
#include <memory>

namespace date {
class time_zone;
}

namespace zentrova {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The clock in force (the system clock unless a test installed another one).
const Clock& clock();

// Installs a clock for the whole process; nullptr restores the system clock. Not for concurrent use
// with running operations: tests call it between cases.
void set_clock(std::shared_ptr<const Clock> clock);

// A clock that stands still until moved; for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start);
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void advance(std::chrono::milliseconds by);

 private:
  std::chrono::system_clock::time_point m_now;
  std::chrono::steady_clock::time_point m_steady;
};

// The computer's local time zone: the zone named by the TZ environment variable when it names one
// (with or without a leading ':'), otherwise the system's configured zone, otherwise UTC. A change of
// TZ is seen by the next call, a change of the system's zone within a second.
const date::time_zone* local_zone();

}  // namespace zentrova
