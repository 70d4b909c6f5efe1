/*
 * Collects log records in memory through an spdlog sink that is registered for as long as a
 * LogCapture lives. Logging threads append to one vector under a mutex, and each query filters a
 * copy of it, so logging can go on while a test looks at the results. TraceTarget works apart from
 * the sink: it changes the level of one logger for a scope.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include "base/logging.h"

namespace zentrova::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> records() const {
    std::lock_guard lock(m_records_mutex);
    return m_records;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // The nested finds locate the third '['. In "[2024-01-01][10:00:00][net][INFO] hi" they give
    // 0, 12 and 22, so "[net][INFO] hi" remains; the logger's pattern has to keep this field
    // order.
    std::string line(buf.data(), buf.size());
    // The formatter writes "[date][time][target][LEVEL] message": drop the first two fields.
    line = line.substr(line.find('[', line.find('[', line.find('[') + 1) + 1));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The name and payload in `msg` are views valid only during this call, so the record takes
    // copies.
    LogLine record{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                   std::string(msg.payload.begin(), msg.payload.end()), std::move(line)};
    std::lock_guard lock(m_records_mutex);
    m_records.push_back(std::move(record));
  }
  void flush_() override {}

 private:
  mutable std::mutex m_records_mutex;
  std::vector<LogLine> m_records;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>()) { log::add_sink(m_sink); }

LogCapture::~LogCapture() { log::remove_sink(m_sink); }

std::vector<LogLine> LogCapture::records() const { return m_sink->records(); }

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  // Moving the strings out is harmless, since records() returned a copy.
  for (auto& r : records()) out.push_back(std::move(r.line));
  return out;
}

std::vector<std::string> LogCapture::matching(const std::string& piece) const {
  std::vector<std::string> out;
  for (auto& r : records())
    if (r.line.find(piece) != std::string::npos) out.push_back(std::move(r.line));
  return out;
}

std::vector<std::string> LogCapture::with_prefix(spdlog::level::level_enum level, const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& r : records())
    if (r.level == level && r.text.starts_with(prefix)) out.push_back(std::move(r.text));
  return out;
}

bool LogCapture::has(spdlog::level::level_enum level, const std::string& text) const {
  const auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const LogLine& r) { return r.level == level && r.text == text; });
}

TraceTarget::TraceTarget(std::string target) : m_target(std::move(target)) {
  log::get(m_target)->set_level(spdlog::level::trace);
}

// Sets info, not the level found at construction, so a target has to be at info beforehand to end
// up unchanged.
TraceTarget::~TraceTarget() { log::get(m_target)->set_level(spdlog::level::info); }

}  // namespace zentrova::testing
