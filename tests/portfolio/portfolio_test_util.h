/*
 * Supports tests that inspect a portfolio database, the log records it causes and its behaviour on
 * a damaged file. Opening and query helpers report trouble through gtest and hand back a fallback
 * value, so a test carries on after a failure. To damage a file, a test looks up page numbers with
 * leaf_pages while the connection is open, then calls settle_and_close, and only then damage_page.
 * In the other order, a page copy in the write-ahead log could hide the damaged one in the main
 * file.
 */
#pragma once
// Fixtures shared by the portfolio tests: log capture, small query helpers, page damage.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/time_text.h"
#include "db/store.h"
#include "db/sqlite_db.h"

namespace zentrova::portfolio::testing {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
};

// Captures every log record (all targets) for its lifetime.
class LogCapture {
 public:
  // The ring holds the newest 20000 records; beyond that the oldest are dropped, so a very chatty
  // test can lose early lines.
  LogCapture() : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000)) { zentrova::log::add_sink(m_sink); }
  ~LogCapture() { zentrova::log::remove_sink(m_sink); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::vector<LogLine> out;
    // last_raw() returns copies by value, and the name and payload are views into them, so each
    // LogLine takes its own strings.
    for (const auto& m : m_sink->last_raw()) {
      out.push_back({std::string(m.logger_name.begin(), m.logger_name.end()), m.level,
                     std::string(m.payload.begin(), m.payload.end())});
    }
    return out;
  }
  // Lines of a level whose text begins with a prefix.
  std::vector<std::string> with_prefix(spdlog::level::level_enum level, const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      // Searching backwards from position 0 can match only at the start of the text, which makes
      // this a prefix test.
      if (l.level == level && l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
    }
    return out;
  }
  bool has(spdlog::level::level_enum level, const std::string& text) const {
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const LogLine& l) { return l.level == level && l.text == text; });
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
};

inline db::Connection open_db(const std::filesystem::path& path) {
  auto c = db::open_portfolio_db_at(path);
  if (!c) {
    // ASSERT_* needs a void function, so the failure is recorded here and an empty connection goes
    // back to the caller.
    ADD_FAILURE() << "open failed: " << c.error();
    return {};
  }
  return std::move(*c);
}

inline void exec(db::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(r) << sql << ": " << r.error();
}

inline std::int64_t query_int(db::Connection& c, const std::string& sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error();
    return -1;
  }
  auto row = stmt->step();
  // An empty result is an SQL error, while a false value inside it means no row was left.
  if (!row || !*row) {
    ADD_FAILURE() << sql << ": " << (row ? "no row" : row.error().text());
    return -1;
  }
  return stmt->column_int64(0);
}

inline std::string query_string(db::Connection& c, const std::string& sql) {
  auto r = db::query_text(c, sql);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error();
    return {};
  }
  return *r;
}

inline std::int64_t epoch(const std::string& rfc3339) {
  auto r = zentrova::parse_rfc3339(rfc3339);
  EXPECT_TRUE(r) << rfc3339;
  return r ? r->epoch_seconds : 0;
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

inline std::filesystem::path with_suffix(const std::filesystem::path& p, const std::string& suffix) {
  // Appends to the whole name instead of replacing the extension: "p.db" with "-wal" gives
  // "p.db-wal".
  return std::filesystem::path(p.string() + suffix);
}

// Overwrites bytes of a file in place.
inline void overwrite(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  // Opening with both in and out keeps the existing content and fails if the file is missing; out
  // alone would truncate it.
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.good()) << path;
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Overwrites a whole page (numbered from 1) with one byte value.
inline void damage_page(const std::filesystem::path& path, std::int64_t page, char fill = '\xff', int page_size = 4096) {
  // Page 3 of 4096 bytes starts at offset 8192.
  overwrite(path, static_cast<std::size_t>((page - 1) * page_size), std::string(static_cast<std::size_t>(page_size), fill));
}

// Leaf pages of a table or index, in page order.
inline std::vector<std::int64_t> leaf_pages(db::Connection& c, const std::string& name) {
  std::vector<std::int64_t> out;
  auto stmt = c.prepare("SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno");
  if (!stmt) {
    ADD_FAILURE() << stmt.error();
    return out;
  }
  (void)stmt->bind(1, name);
  while (auto row = stmt->step()) {
    if (!*row) break;
    out.push_back(stmt->column_int64(0));
  }
  return out;
}

// Moves everything into the main file and closes the connection, leaving no write-ahead log.
inline void settle_and_close(db::Connection& c) {
  ASSERT_TRUE(db::query_text(c, "PRAGMA journal_mode=DELETE")) << c.error_message();
  c.close();
}

}  // namespace zentrova::portfolio::testing
