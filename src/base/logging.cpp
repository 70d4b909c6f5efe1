/*
 * Passes log records from per-target loggers through one shared distributing sink to the current
 * outputs. Each logger holds that sink, not the outputs behind it, so replacing, adding or
 * removing an output also takes effect for loggers created earlier. An output gets the record
 * formatter before it is attached, so no record reaches it in another layout. The formatter
 * escapes the message and repeats the header after line breaks; the same escaping code also makes
 * single terminal lines, there with line breaks escaped too.
 */
#include "base/logging.h"

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/utf8.h"
#include <mutex>
#include <string_view>
#include <system_error>

namespace zentrova::log {
namespace {

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      case spdlog::level::err: name = "ERROR"; break;
      // Critical shares the name of err, so the two cannot be told apart in the output.
      case spdlog::level::critical: name = "ERROR"; break;
      default: name = "OFF"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

// Appends to the log file; before a record that would push a non-empty file past the limit,
// the file is deleted and a new one begun.
class SizeCappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit SizeCappedFileSink(std::filesystem::path path) : m_path(std::move(path)) {
    std::error_code ec;
    std::filesystem::create_directories(m_path.parent_path(), ec);
    open();
  }
  ~SizeCappedFileSink() override {
    if (m_file) std::fclose(m_file);
  }

 protected:
  // Runs with the base sink's mutex held, as flush_ does, so the file handle and m_size need no
  // lock of their own. A file that could not be opened is tried again at the next record; until
  // then records are dropped.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (!m_file) open();
    if (!m_file) return;
    // With 39,950 bytes written, a line of 50 still fits (exactly 40,000) and one of 51 starts a
    // new file. The m_size > 0 test lets a single record longer than the limit go whole into an
    // empty file.
    if (m_size > 0 && m_size + line.size() > kMaxLogFileBytes) {
      std::fclose(m_file);
      m_file = nullptr;
      std::error_code ec;
      std::filesystem::remove(m_path, ec);
      // If the removal failed, this reopens the old file and m_size takes its old size, so the
      // next record tries the removal again.
      open();
      if (!m_file) return;
    }
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
    m_size += line.size();
  }
  void flush_() override {
    if (m_file) std::fflush(m_file);
  }

 private:
  void open() {
    m_file = std::fopen(m_path.c_str(), "ab");
    std::error_code ec;
    // Append mode continues a file left by an earlier run, so its existing bytes must count
    // towards the limit.
    auto size = std::filesystem::file_size(m_path, ec);
    m_size = ec ? 0 : size;
  }
  std::filesystem::path m_path;
  std::FILE* m_file = nullptr;
  std::uintmax_t m_size = 0;
};

// The mutex guards only the logger map; the distributing sink locks its own list of outputs.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers may be used during static teardown
  return *r;
}

// Writes a record as "[date][time][target][LEVEL] message" and a line end. A message that holds
// line breaks (LF, CR LF or a lone CR) keeps them byte for byte, and each of its lines begins with
// the record's own header: a line of a message can never pass for a record of its own. Every other
// control character is escaped (see escape_control_characters).
class RecordFormatter final : public spdlog::formatter {
 public:
  RecordFormatter() : m_header(std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "")) {
    // The flag must be registered before set_pattern, which compiles the pattern with the flags
    // known at that moment. The empty line end given above keeps the header free of a line break,
    // so it can stand before each line.
    m_header->add_flag<UpperLevelFlag>('*');
    m_header->set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] ");
  }

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    spdlog::memory_buf_t header;
    m_header->format(msg, header);
    const std::string text = escape_control_characters(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(header.data(), header.data() + header.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      dest.push_back(c);
      // In a CR LF pair only the LF brings the header, so "a\r\nb" gets one header before a and
      // one before b. A message that ends in a line break closes with a line holding just the
      // header.
      if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
        dest.append(header.data(), header.data() + header.size());
      }
    }
    dest.push_back('\n');
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(); }

 private:
  std::unique_ptr<spdlog::pattern_formatter> m_header;
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() { return std::make_unique<RecordFormatter>(); }

namespace {

// The formatting characters that reorder the text around them (bidirectional marks, embeddings,
// overrides and isolates) or break its line: shown raw they make a terminal line read otherwise.
bool reorders_text(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string escape_controls(std::string_view text, bool keep_line_breaks) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, char kind, unsigned value, int digits) {
    out += '\\';
    out += kind;
    // Takes four bits at a time from the highest digit down: 0x1b with two digits gives '1' at
    // shift 4, then 'b' at shift 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      char32_t cp = 0;
      const std::size_t len = decode_utf8(text, i, cp);
      if (len == 0) {
        // Just this one byte is escaped; the loop then looks at the following byte afresh, so
        // valid text after a bad byte is kept.
        escape(out, 'x', byte, 2);
      } else {
        // The lead byte is at least 0x80, so cp <= 0x9F picks out just the C1 controls. All code
        // points escaped here fit in four hex digits.
        if (cp <= 0x9F || reorders_text(cp)) escape(out, 'u', static_cast<unsigned>(cp), 4);
        else out.append(text.substr(i, len));
        // The loop's own ++i steps over the last byte of the sequence.
        i += len - 1;
      }
    } else if ((byte < 0x20 && !(keep_line_breaks && (c == '\n' || c == '\r')) && c != '\t') || byte == 0x7F) {
      escape(out, 'x', byte, 2);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_control_characters(std::string_view text) { return escape_controls(text, true); }

std::string terminal_line(std::string_view text, std::size_t max_bytes) {
  // For "a€" (four bytes) and a limit of 2, the cut falls inside the euro sign and moves back to
  // 1, giving "a ... (3 more bytes)". The limit counts bytes before escaping, so the result can be
  // longer than max_bytes.
  std::size_t cut = std::min(text.size(), max_bytes);
  // Never between the bytes of one character.
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out = escape_controls(text.substr(0, cut), false);
  if (cut < text.size()) out += fmt::format(" ... ({} more bytes)", text.size() - cut);
  return out;
}

void init_logging(const LogConfig& config) {
  auto& r = registry();
  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (config.to_stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  if (config.file) sinks.push_back(std::make_shared<SizeCappedFileSink>(*config.file));
  for (auto& s : sinks) s->set_formatter(make_line_formatter());
  // Drops outputs attached earlier with add_sink as well.
  r.sinks->set_sinks(std::move(sinks));
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& r = registry();
  // Held from the search to the insertion, so two threads asking for a new target at once get the
  // same logger.
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  logger->set_level(spdlog::level::info);
  // Flushes after each record the logger lets through; with the level at info, debug and trace
  // records are dropped before that.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

void add_sink(const spdlog::sink_ptr& sink) {
  sink->set_formatter(make_line_formatter());
  registry().sinks->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

}  // namespace zentrova::log
