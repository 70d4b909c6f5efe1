#pragma once
// Every log record written while a LogCapture lives, from every target, for tests that check log lines.
#include <spdlog/common.h>

#include <memory>
#include <string>
#include <vector>

namespace zentrova::testing {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;  // the message alone
  std::string line;  // "[target][LEVEL] message", as the log file shows it without date and time
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> records() const;
  // Every record as "[target][LEVEL] message".
  std::vector<std::string> lines() const;
  // Lines ("[target][LEVEL] message") that contain a piece.
  std::vector<std::string> matching(const std::string& piece) const;
  // Messages of a level that begin with a prefix.
  std::vector<std::string> with_prefix(spdlog::level::level_enum level, const std::string& prefix) const;
  // Whether a message of a level is exactly this text.
  bool has(spdlog::level::level_enum level, const std::string& text) const;

 private:
  class Sink;
  std::shared_ptr<Sink> m_sink;
};

// Lets trace lines of one target through for the scope (the global level is info).
class TraceTarget {
 public:
  explicit TraceTarget(std::string target);
  ~TraceTarget();
  TraceTarget(const TraceTarget&) = delete;
  TraceTarget& operator=(const TraceTarget&) = delete;

 private:
  std::string m_target;
};

}  // namespace zentrova::testing
