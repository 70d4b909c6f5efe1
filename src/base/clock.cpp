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

namespace {

const date::time_zone* look_up_local_zone(const char* tz) {
  if (tz && *tz) {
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

}  // namespace

const date::time_zone* local_zone() {
  // The system zone is read from /etc/localtime (a link lookup per call), and a bulk import asks for
  // the zone once per row: the answer is kept for a second, and at once replaced when TZ changes.
  constexpr auto kFreshFor = std::chrono::seconds(1);
  static std::mutex mutex;
  static std::string cached_tz;
  static const date::time_zone* cached_zone = nullptr;
  static std::chrono::steady_clock::time_point cached_at;
  const char* tz = std::getenv("TZ");
  const std::string_view key = tz ? tz : "";
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (cached_zone != nullptr && cached_tz == key && now - cached_at < kFreshFor) return cached_zone;
  cached_zone = look_up_local_zone(tz);
  cached_tz.assign(key);
  cached_at = now;
  return cached_zone;
}

}  // namespace zentrova
