/*
 * These tests export tables as CSV through a save dialog and as Excel workbooks straight to a
 * path. Payloads are mostly written as JSON and decoded first. A workbook is a zip archive of XML,
 * so its checks unpack single entries and search the raw text for sheet names, cells and styles.
 * The last tests make the export fail and check that the file already at the target is unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "io/export_ops.h"
#include "platform/headless_platform.h"
#include "session/context.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

// The text of one entry of a zip file (the workbook), through the unzip tool.
std::string unzip_entry(const std::filesystem::path& zip, const std::string& entry) {
  // Error output is thrown away, so a missing entry gives an empty string and the search in the
  // calling test fails instead.
  std::string cmd = "unzip -p '" + zip.string() + "' '" + entry + "' 2>/dev/null";
  // The pipe is closed on every way out; a null pointer from popen is not passed to pclose.
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
  return out;
}

// The payload goes through from_value, so a case may leave out members such as rows or title.
records::ExportPayload payload_of(const char* json) {
  auto p = records::from_value<records::ExportPayload>(nlohmann::json::parse(json));
  EXPECT_TRUE(p) << p.error();
  return *p;
}

class ExportOps : public ::testing::Test {
 protected:
  // The folder must be declared before the app: members are built in this order, and the app is
  // given the folder's path. They are destroyed in reverse, so the app goes first.
  testing::TempDir dir;
  zentrova::testing::HeadlessApp<session::Context> app{dir.path()};
};

TEST_F(ExportOps, CsvThroughTheSaveDialog) {
  auto target = dir / "out" / "quotes.csv";
  // The answer has to be queued before the export, which returns the chosen path directly.
  app.queue_answer(target.string());
  auto r = export_csv(
      app, payload_of(R"({"columns":["name","price"],"rows":[{"name":"A, Inc","price":5},{"price":5.25,"x":1}]})"), "q.csv");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, target.string());
  // The comma in "A, Inc" forces quotes. The second row has no name and starts with an empty cell,
  // and its "x" is left out because it is not among the columns.
  EXPECT_EQ(testing::read_text(target), "name,price\r\n\"A, Inc\",5\r\n,5.25");
  auto d = app.dialogs().back();
  EXPECT_EQ(d.file.title, "Export CSV");
  EXPECT_EQ(d.file.file_name, "q.csv");
  ASSERT_EQ(d.file.filters.size(), 1u);
  EXPECT_EQ(d.file.filters[0].name, "CSV");

  // Cancelled: null, nothing written.
  app.queue_answer(std::nullopt);
  auto cancelled = export_csv(app, payload_of(R"({"columns":["a"]})"), "q.csv");
  // Cancelling is no error: the outer result is a success, and the optional path inside it is
  // empty.
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
}

TEST_F(ExportOps, WorkbookSheetsAndNames) {
  struct Case {
    const char* payload;
    std::vector<std::string> sheet_names;
  };
  // A title that cannot be a sheet name is replaced, not repaired: "a/b" holds a forbidden slash,
  // and 40 characters exceed Excel's limit of 31. The replacement counts by position, so an
  // untitled second sheet becomes "Sheet2".
  const Case cases[] = {
      {R"({"columns":["a"],"rows":[{"a":1}]})", {"Sheet1"}},
      {R"({"columns":["a"],"rows":[],"title":"Quotes"})", {"Quotes"}},
      {R"({"title":"a/b"})", {"Sheet1"}},
      {R"({"title":"0123456789012345678901234567890123456789"})", {"Sheet1"}},
      // An empty sheet list still gives a workbook with one (empty) sheet: spreadsheet programs refuse
      // a workbook without any.
      {R"({"title":"ignored","columns":["x"],"sheets":[]})", {"Sheet1"}},
      {R"({"sheets":[{"title":"One","columns":["a","b"],"rows":[{"a":true,"b":"t"}]},{"title":null,"columns":[],"rows":[]}]})",
       {"One", "Sheet2"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto path = dir / ("book" + std::to_string(n++) + ".xlsx");
    ASSERT_TRUE(write_excel_workbook(payload_of(c.payload), path));
    std::string workbook = unzip_entry(path, "xl/workbook.xml");
    std::size_t at = 0;
    for (const auto& name : c.sheet_names) {
      auto pos = workbook.find("<sheet name=\"" + name + "\"", at);
      ASSERT_NE(pos, std::string::npos) << workbook;
      // Moving past each hit makes the search check the order of the sheets as well, and lets the
      // check after the loop find any surplus sheet.
      at = pos + 1;
    }
    EXPECT_EQ(workbook.find("<sheet name=", at), std::string::npos) << workbook;
  }
  auto path = dir / "cells.xlsx";
  ASSERT_TRUE(write_excel_workbook(
      payload_of(R"({"columns":["name","n","obj"],"rows":[{"name":"x","n":2.5,"obj":{"k":[1]}}]})"), path));
  auto sheet = unzip_entry(path, "xl/worksheets/sheet1.xml");
  // The filter spans the header and one data row over three columns, hence A1:C2.
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:C2\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<v>2.5</v>"), std::string::npos);
}

TEST_F(ExportOps, ColumnsOfAmountsToTheCentGetTwoFractionDigits) {
  // "total" holds amounts to the cent, "units" a value with more digits, "count" whole numbers only.
  auto path = dir / "formats.xlsx";
  // The format is chosen for a column as a whole: the 5 in "total" is styled like 84.1 beside it,
  // while 0.123456789 keeps all of "units" unstyled, the 2 included.
  ASSERT_TRUE(write_excel_workbook(
      payload_of(R"({"columns":["total","units","count"],"rows":[{"total":84.1,"units":0.123456789,"count":3},)"
                 R"({"total":-1234.57,"units":2,"count":null},{"total":5,"units":null,"count":4}]})"),
      path));
  auto styles = unzip_entry(path, "xl/styles.xml");
  ASSERT_NE(styles.find("formatCode=\"#,##0.00\""), std::string::npos) << styles;
  auto sheet = unzip_entry(path, "xl/worksheets/sheet1.xml");
  // Only the cells of the "total" column (A) carry a style.
  for (const char* cell : {"A2", "A3", "A4"}) {
    EXPECT_NE(sheet.find(std::string("<c r=\"") + cell + "\" s=\""), std::string::npos) << cell << sheet;
  }
  // A value directly after the cell reference means there is no style attribute. B4 and C3 are
  // left out because their values are null.
  for (const char* cell : {"B2", "B3", "C2", "C4"}) {
    EXPECT_NE(sheet.find(std::string("<c r=\"") + cell + "\"><v>"), std::string::npos) << cell << sheet;
  }
}

// The number format code of one cell of the first sheet ("" for a cell without a style), read from
// the workbook's styles: the cell's style index picks an entry of cellXfs, whose numFmtId names a
// custom format of numFmts.
std::string cell_format(const std::filesystem::path& book, const std::string& cell) {
  auto sheet = unzip_entry(book, "xl/worksheets/sheet1.xml");
  auto styles = unzip_entry(book, "xl/styles.xml");
  // The blank before the name keeps "s" from matching the end of a longer attribute name. The 3
  // added to the length skips that blank, the equals sign and the opening quote.
  auto attribute = [](const std::string& text, std::size_t from, const std::string& name) {
    auto at = text.find(" " + name + "=\"", from);
    if (at == std::string::npos) return std::string();
    at += name.size() + 3;
    return text.substr(at, text.find('"', at) - at);
  };
  auto at = sheet.find("<c r=\"" + cell + "\"");
  if (at == std::string::npos) return "no cell";
  auto end = sheet.find('>', at);
  // The text is cut at the end of the tag, so a style of a later cell cannot be taken for this
  // one's.
  auto style = attribute(sheet.substr(at, end - at), 0, "s");
  if (style.empty()) return "";
  // Starting at cellXfs passes over the xf entries of cellStyleXfs, which come earlier in the
  // styles and would shift the count.
  auto xf = styles.find("<cellXfs");
  // The index counts from zero, so style 2 takes three steps.
  for (int i = 0; i <= std::stoi(style); ++i) xf = styles.find("<xf ", xf + 1);
  auto id = attribute(styles.substr(xf, styles.find('>', xf) - xf), 0, "numFmtId");
  auto fmt = styles.find("<numFmt numFmtId=\"" + id + "\"");
  if (fmt == std::string::npos) return "builtin " + id;
  return attribute(styles.substr(fmt, styles.find('>', fmt) - fmt), 0, "formatCode");
}

// Sums of money show their cents, prices every digit they carry up to six, changes in percent points
// a "%" with two digits; values stay as sent.
TEST_F(ExportOps, PercentAndPriceColumnsGetTheirFormats) {
  auto path = dir / "kinds.xlsx";
  ASSERT_TRUE(
      write_excel_workbook(payload_of(R"({"columns":["Units","Cost Basis","Price","1w %","Name"],"rows":[)"
                                      R"({"Units":0.125,"Cost Basis":1234.5,"Price":12.3456,"1w %":-5.25,"Name":"A"},)"
                                      R"({"Units":2,"Cost Basis":10,"Price":7,"1w %":null,"Name":"B"}]})"),
                           path));
  // The codes are raw XML, which is why quotes appear as &quot;. The null in D3 writes no cell at
  // all, which differs from a cell without a style.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A2", ""},
      {"B2", "#,##0.00"},
      {"B3", "#,##0.00"},
      {"C2", "#,##0.00####"},
      {"C3", "#,##0.00####"},
      {"D2", "#,##0.00&quot;%&quot;"},
      {"D3", "no cell"},
      {"E2", ""},
  };
  for (const auto& [cell, format] : cases) EXPECT_EQ(cell_format(path, cell), format) << cell;
  auto sheet = unzip_entry(path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<v>12.3456</v>"), std::string::npos) << sheet;
  // The quoted "%" in the format is plain text, so -5.25 is stored and shown as it is. A bare
  // percent sign would make Excel show -525%.
  EXPECT_NE(sheet.find("<v>-5.25</v>"), std::string::npos) << sheet;
}

TEST_F(ExportOps, SheetNamesDifferingInCaseFailWithoutTouchingTheTarget) {
  auto path = dir / "keep.xlsx";
  testing::write_text(path, "previous export");
  // Excel treats sheet names that differ in case as equal. The pairs with umlauts need a
  // comparison that goes beyond ASCII.
  for (const char* names : {R"("Data","DATA")", R"("Übersicht","ÜBERSICHT")", R"("Äb","äb")"}) {
    auto both = nlohmann::json::parse(std::string("[") + names + "]");
    const std::string text = R"({"sheets":[{"title":)" + both[0].dump() + R"(,"columns":[],"rows":[]},{"title":)" +
                             both[1].dump() + R"(,"columns":[],"rows":[]}]})";
    auto r = write_excel_workbook(payload_of(text.c_str()), path);
    ASSERT_FALSE(r) << names;
    // The start of the message is checked, since the rest is the detailed reason.
    EXPECT_EQ(r.error().rfind("failed to write Excel export: ", 0), 0u) << r.error();
    EXPECT_EQ(testing::read_text(path), "previous export");
  }
  // No temporary file is left beside it.
  int files = 0;
  // A true value adds 1, so this counts the regular files; the one expected is keep.xlsx.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(ExportOps, CellTooLongFailsAndLeavesTargetAlone) {
  auto path = dir / "long.xlsx";
  testing::write_text(path, "old");
  records::ExportPayload p;
  p.columns = {"a"};
  // An Excel cell holds at most 32767 characters, so 40000 are refused rather than cut short.
  p.rows.push_back(records::JsonObject{nlohmann::json{{"a", std::string(40000, 'x')}}});
  auto r = write_excel_workbook(p, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("failed to write Excel string value: ", 0), 0u) << r.error();
  EXPECT_EQ(testing::read_text(path), "old");
}

}  // namespace
}  // namespace zentrova::io
