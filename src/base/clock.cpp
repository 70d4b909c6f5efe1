#include "base/clock.h"

#include <date/tz.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace zentrova {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

std::mutex g_clock_mutex;
std::shared_ptr<const Clock> g_clock = std::make_shared<SystemClock>();

}  // namespace

const Clock& clock() {
  std::lock_guard lock(g_clock_mutex);
  return *g_clock;
}

void set_clock(std::shared_ptr<const Clock> c) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = c ? std::move(c) : std::make_shared<SystemClock>();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start)
    : m_now(start), m_steady(std::chrono::steady_clock::now()) {}
std::chrono::system_clock::time_point ManualClock::now() const { return m_now; }
std::chrono::steady_clock::time_point ManualClock::steady_now() const { return m_steady; }
void ManualClock::advance(std::chrono::milliseconds by) {
  m_now += by;
  m_steady += by;
}

const date::time_zone* local_zone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name(tz);
    if (name.front() == ':') name.erase(0, 1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      // Fall through to the system zone.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

}  // namespace zentrova
