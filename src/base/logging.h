#pragma once
// Per-target loggers sharing one set of sinks. A target is the module path the design uses
// ("app_lib::db_store", "app_lib::quote_ops", ...). Until init_logging is called, records go nowhere
// (tests and tools choose their outputs explicitly).
#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::log {

struct LogConfig {
  bool to_stdout = true;
  bool to_stderr = false;
  std::optional<std::filesystem::path> file;  // opened for appending; see kMaxLogFileBytes
};

// A log file is deleted and begun anew before a record that would make it exceed this size.
inline constexpr std::uintmax_t kMaxLogFileBytes = 40000;

// Replaces the outputs of every logger (existing and future). Global level info.
void init_logging(const LogConfig& config);

// The logger of a target; created on first use, shared afterwards. Thread-safe.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds a sink to every logger (tests capture lines with it). Returns a handle for remove_sink.
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Formats one record as the log file shows it: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" and a
// line feed; every further line of a multi-line message begins with the same header.
// Every message is escaped this way (see escape_control_characters).
std::unique_ptr<spdlog::formatter> make_line_formatter();

// The text with every control character but tab and line breaks (LF, CR) written as an escape, so
// that it cannot drive the terminal that shows it: a C0 control or DEL as "\x1b", a C1 control as
// "\u009b", a character that reorders or breaks the text around it (the bidirectional marks,
// embeddings, overrides and isolates U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, and the
// separators U+2028, U+2029) as "\u202e", and a byte that is not part of well-formed UTF-8 as "\xff".
// All other text is kept.
std::string escape_control_characters(std::string_view text);

inline constexpr std::size_t kTerminalLineMaxBytes = 2000;

// The text as one line of a terminal: every control character escaped as escape_control_characters
// does, line feeds and carriage returns included ("\x0a", "\x0d"; tabs stay), and only its first
// `max_bytes` bytes (cut back to a character boundary) followed by " ... (<n> more bytes)".
std::string terminal_line(std::string_view text, std::size_t max_bytes = kTerminalLineMaxBytes);

}  // namespace zentrova::log
