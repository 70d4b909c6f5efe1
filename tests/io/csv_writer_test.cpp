#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "io/csv_reader.h"
#include "io/csv_writer.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

using nlohmann::json;
using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

records::JsonObject row(json value) { return records::JsonObject{std::move(value)}; }

TEST(CsvWriter, CellTextAndQuoting) {
  const std::vector<std::pair<json, std::string>> cases = {
      {nullptr, ""},
      {true, "true"},
      {false, "false"},
      {5, "5"},
      {-3, "-3"},
      {5.25, "5.25"},
      {5.0, "5.0"},
      {1e21, "1e21"},
      {"plain", "plain"},
      {"", ""},
      {"Acme, Inc.", "\"Acme, Inc.\""},
      {"a;b", "\"a;b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line1\nline2", "\"line1\nline2\""},
      {"line1\rline2", "line1\rline2"},
      {"line1\r\nline2", "\"line1\r\nline2\""},
      {json{{"a", 1}}, "\"{\"\"a\"\":1}\""},
      {json::array({1, "x"}), "\"[1,\"\"x\"\"]\""},
      // Texts a spreadsheet would run as a formula get an apostrophe; numbers stay numbers.
      {"=1+2", "'=1+2"},
      {"+1", "+1"},
      {"-12.5", "-12.5"},
      {"-1e-7", "-1e-7"},
      {"-1+2", "'-1+2"},
      {"+x", "'+x"},
      {"-", "'-"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "'\r=1"},
      {"=HYPERLINK(\"http://x\";\"y\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
      {"'=1", "''=1"},
      {"'plain", "'plain"},
      {"a=1", "a=1"},
      {-3.5, "-3.5"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(to_csv_value(&value), expected) << value.dump();
  EXPECT_EQ(to_csv_value(nullptr), "");
}

TEST(CsvWriter, TableLayout) {
  const std::vector<std::string> columns = {"name", "price", "a,b"};
  const std::vector<records::JsonObject> rows = {
      row({{"name", "A"}, {"price", 1}, {"extra", 9}}),
      row({{"price", 2.5}}),
  };
  EXPECT_EQ(build_csv_content(columns, rows), "name,price,\"a,b\"\r\nA,1,\r\n,2.5,");
  EXPECT_EQ(build_csv_content(columns, {}), "name,price,\"a,b\"");
  EXPECT_EQ(build_csv_content({}, rows), "\r\n\r\n");
}

// Whatever a cell holds, the reader gets it back unchanged from the written text, texts guarded
// against formulas included. The reader chooses its delimiter from the first line, which a written
// table gives to its header: cells that hold or begin with tabs or semicolons, or bytes that are no
// UTF-8, never choose another one, also in a table of one column (no comma on any line; there a
// cell of white space alone makes a blank line, which every reader skips, so those are left out).
// A carriage return with no line feed does not cause quoting, and the reader ends a record there:
// such cells are left out of this round trip (see CellTextAndQuoting).
TEST(CsvWriter, ReaderReadsBackEveryCell) {
  const std::vector<std::string> cells = {
      "plain",      "",           "Acme, Inc.", "a;b",   "say \"hi\"", "line1\nline2", "CR LF\r\n", "\r\n", "\"",
      "  padded  ", "=1+2",       "-1+2",       "-12.5", "@x",         "\tx",          "'=1",       "''+1", "'plain",
      "'",          "\t\x85\x80", "\tx\ty\tz",  "a;b;c", "\x85\x80",   "\t",           "'\t;",
  };
  for (const std::vector<std::string> columns :
       {std::vector<std::string>{"symbol", "notes", "tail"}, std::vector<std::string>{"notes"}}) {
    SCOPED_TRACE(columns.size());
    const std::size_t at = columns.size() == 1 ? 0 : 1;
    std::vector<std::string> kept;
    std::vector<records::JsonObject> rows;
    for (const auto& cell : cells) {
      if (columns.size() == 1 && trim_white_space(cell).empty()) continue;
      kept.push_back(cell);
      rows.push_back(columns.size() == 1 ? row({{"notes", cell}})
                                         : row({{"symbol", "ABC"}, {"notes", cell}, {"tail", "x"}}));
    }
    const auto records = parse_cli_csv_rows(build_csv_content(columns, rows));
    ASSERT_EQ(records.size(), kept.size() + 1);
    EXPECT_EQ(records[0], columns);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_EQ(records[i + 1].size(), columns.size()) << ::testing::PrintToString(kept[i]);
      EXPECT_EQ(cli_csv_cell(records[i + 1], at), kept[i]) << ::testing::PrintToString(records[i + 1][at]);
    }
  }
}

records::ExportPayload payload(std::vector<records::JsonObject> rows) {
  records::ExportPayload p;
  p.columns = {"symbol", "price"};
  p.rows = std::move(rows);
  p.title = "Quotes";
  return p;
}

TEST(CsvWriter, WritesFileCreatingFoldersAndReplacing) {
  TempDir dir;
  const auto target = dir / "a/b/quotes.csv";
  ASSERT_TRUE(write_csv_to_path(payload({row({{"symbol", "ABC"}, {"price", 12.5}})}), target));
  EXPECT_EQ(read_text(target), "symbol,price\r\nABC,12.5");

  ASSERT_TRUE(write_csv_to_path(payload({}), target));
  EXPECT_EQ(read_text(target), "symbol,price");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1)
      << "no temporary file is left behind";
}

TEST(CsvWriter, FolderThatCannotBeCreated) {
  TempDir dir;
  write_text(dir / "blocker", "a file");
  auto written = write_csv_to_path(payload({}), dir / "blocker/sub/quotes.csv");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().rfind("failed to create export directory: ", 0), 0u) << written.error();
  EXPECT_EQ(read_text(dir / "blocker"), "a file");
}

// An export that fails part-way (here: the file size limit is hit) must leave the existing file as
// it was, not truncated or half-written.
TEST(CsvWriter, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const auto target = dir / "quotes.csv";
  write_text(target, "old content");
  std::vector<records::JsonObject> rows;
  for (int i = 0; i < 2000; ++i) rows.push_back(row({{"symbol", "SYMBOL" + std::to_string(i)}, {"price", i}}));
  const auto big = payload(std::move(rows));

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = write_csv_to_path(big, target);
    if (written) ::_exit(1);
    ::_exit(written.error().rfind("failed to write CSV export: ", 0) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded despite the limit; 2: wrong error text";
  EXPECT_EQ(read_text(target), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left behind";
}

}  // namespace
}  // namespace zentrova::io
