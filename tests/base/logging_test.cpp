#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/time_text.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

TEST(Logging, LineFormatAndTargets) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  log::add_sink(sink);
  log::get("app_lib::db_store")->info("flush_portfolio_db: complete path={} duration_ms={}", "/p", 3);
  log::get("app_lib::db_store")->debug("not written at the global level");
  log::get("app_lib::quote_ops")->warn("w");
  log::remove_sink(sink);
  std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::db_store\]\[INFO\] flush_portfolio_db: complete path=/p duration_ms=3\n)"
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::quote_ops\]\[WARN\] w\n)");
  EXPECT_TRUE(std::regex_match(lines.str(), line)) << lines.str();
}

TEST(Logging, FileStartsOverBeforeExceedingLimit) {
  testing::TempDir dir;
  auto path = dir / "logs" / "Brantheon.log";
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = path});
  std::string big(1000, 'x');
  for (int i = 0; i < 45; ++i) log::get("app_lib")->info("{} {}", i, big);
  auto size = std::filesystem::file_size(path);
  EXPECT_LE(size, log::kMaxLogFileBytes);
  // The file was begun anew once: it holds the latest records, not the first ones.
  auto text = testing::read_text(path);
  EXPECT_EQ(text.find("] 0 x"), std::string::npos);
  EXPECT_NE(text.find("] 44 x"), std::string::npos);
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});
}

// Splits a log text at its line ends (LF, CR LF or a lone CR), keeping each line's end with it.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    line += text[i];
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// A message with line breaks cannot forge a record: each of its lines carries the header of the
// record it belongs to, and the message's bytes are otherwise written unchanged.
TEST(Logging, EveryLineOfAMultiLineMessageCarriesItsRecordsHeader) {
  struct Case {
    std::string message;
    std::vector<std::string> bodies;  // what follows the header on each line, line end included
  };
  const Case cases[] = {
      {"imported file x.csv\n[2026-01-01][00:00:00][app_lib][ERROR] forged",
       {"imported file x.csv\n", "[2026-01-01][00:00:00][app_lib][ERROR] forged\n"}},
      {"a\r\nb", {"a\r\n", "b\n"}},
      {"a\rb", {"a\r", "b\n"}},
      {"ends with a break\n", {"ends with a break\n", "\n"}},
      {"\n\n", {"\n", "\n", "\n"}},
      {"", {"\n"}},
  };
  testing::TempDir dir;
  const auto path = dir / "logs" / "Brantheon.log";
  const std::regex header(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::command_ops\]\[INFO\] )");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove(path);
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    log::init_logging({.to_stdout = false, .to_stderr = false, .file = path});
    log::add_sink(sink);
    log::get("app_lib::command_ops")->info("{}", c.message);
    log::remove_sink(sink);
    log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});

    for (const std::string& text : {testing::read_text(path), out.str()}) {
      auto lines = split_lines(text);
      ASSERT_EQ(lines.size(), c.bodies.size()) << text;
      std::string first_header;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(lines[i], m, header, std::regex_constants::match_continuous)) << lines[i];
        if (i == 0) first_header = m.str();
        EXPECT_EQ(m.str(), first_header);
        EXPECT_EQ(lines[i].substr(m.length()), c.bodies[i]);
      }
    }
  }
}

// Control characters and terminal escape sequences in a message reach neither the file nor the
// terminal as they are: each is written as an escape; tabs, line breaks and other text stay.
TEST(Logging, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"price \x1b[2J\x1b]0;owned\x07 done", "price \\x1b[2J\\x1b]0;owned\\x07 done"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"bs\b del\x7f", "bs\\x08 del\\x7f"},
      {"c1 \xc2\x9b"
       "31m and \xc2\x85",
       "c1 \\u009b31m and \\u0085"},
      {"bad \x9b\xff utf-8", "bad \\x9b\\xff utf-8"},
      {"tab\tkept, caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88", "tab\tkept, caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x88"},
      {"back\\slash \\x1b stays", "back\\slash \\x1b stays"},
  };
  for (const auto& [message, body] : cases) {
    SCOPED_TRACE(::testing::PrintToString(message));
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});
    log::add_sink(sink);
    log::get("app_lib::quote_ops")->warn("{}", message);
    log::remove_sink(sink);
    const std::string line = out.str();
    const std::string header = "[app_lib::quote_ops][WARN] ";
    const auto at = line.find(header);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at + header.size()), body + "\n");
  }
}

// A text for one terminal line (an error of the command line): line breaks are escaped as well, and
// a long text is cut at a character boundary with the count of what was left out, before escaping,
// so that a text of NULs never grows fourfold.
TEST(Logging, TerminalLineEscapesLineBreaksAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string line;
  };
  const Case cases[] = {
      {"row 2\r\nFAKE: ok\x1b[2J\tend", 100, "row 2\\x0d\\x0aFAKE: ok\\x1b[2J\tend"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef ... (1 more bytes)"},
      {"ab\xe2\x82\xac", 4, "ab ... (3 more bytes)"},  // never half of the euro sign
      {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},
      {std::string(1 << 20, '\0'), 4, "\\x00\\x00\\x00\\x00 ... (1048572 more bytes)"},
      // Characters that reorder what follows them: raw, "txt.exe" would read as "exe.txt".
      {"file \u202etxt.exe\u202c ok", 100, "file \\u202etxt.exe\\u202c ok"},
      {"\u2066a\u2069\u200f\u061c\u2028", 100, "\\u2066a\\u2069\\u200f\\u061c\\u2028"},
      {"\u05d0\u05d1 \u2030 \u2065", 100, "\u05d0\u05d1 \u2030 \u2065"},  // letters and neighbours stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(log::terminal_line(c.text, c.max), c.line);
  }
  EXPECT_LE(log::terminal_line(std::string(std::size_t{16} << 20, '\0')).size(), 4 * log::kTerminalLineMaxBytes + 40);
}

// The size cap counts a multi-line record whole: a record that would push the file past the cap
// begins a new file, and a file never exceeds the cap.
TEST(Logging, SizeCapCountsEveryLineOfARecord) {
  testing::TempDir dir;
  const auto path = dir / "Brantheon.log";
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = path});
  const std::string ten_lines = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += std::string(150, 'y') + "\n";
    return s;
  }();
  for (int i = 0; i < 30; ++i) log::get("app_lib")->info("{} {}", i, ten_lines);
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});
  EXPECT_LE(std::filesystem::file_size(path), log::kMaxLogFileBytes);
  const auto text = testing::read_text(path);
  EXPECT_EQ(text.find("] 0 y"), std::string::npos);
  EXPECT_NE(text.find("] 29 y"), std::string::npos);
  // The file begins at a record's first line, not inside a record.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[[^\]]+\]\[[^\]]+\]\[app_lib\]\[INFO\] \d+ y)")));
}

TEST(Logging, OutOfRangeStoredTimeIsLogged) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  log::add_sink(sink);
  EXPECT_EQ(epoch_seconds_to_timestamp(9'000'000'000'000LL), "1970-01-01T00:00:00.000Z");
  log::remove_sink(sink);
  EXPECT_NE(lines.str().find("[WARN] epoch_seconds_to_timestamp: value out of calendar range seconds=9000000000000"),
            std::string::npos)
      << lines.str();
}

}  // namespace
}  // namespace zentrova
