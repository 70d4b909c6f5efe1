/*
 * Checks the CSV reader by comparing the records and delimiter it finds in short texts with
 * written-out results. Most cases sit in one table, where several texts run under both dialects so
 * that their differences show side by side. Two smaller tests cover a record object reused over
 * several reads and the function that splits a text as one single record.
 */
#include "extract/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrova::extract {
namespace {

using Records = std::vector<CsvRecord>;
using D = CsvDialect;

// The two dialects in use: lines of an import server's answer, and files given on the command line.
constexpr CsvDialect kLines{D::Delimiter::kSemicolonWhenPresent, D::Records::kLines, D::Blank::kText, true, true};
// Differs from kLines in every option. The two closing flags cover skipping the byte order mark
// and trimming; both are off here, which leaves fields as written.
constexpr CsvDialect kFiles{D::Delimiter::kMoreSemicolons, D::Records::kQuotedLineBreaks, D::Blank::kFields, false, false};

// Takes the dialect by value, so the change reaches only the copy.
CsvDialect with(CsvDialect d, void (*change)(CsvDialect&)) {
  change(d);
  return d;
}

TEST(CsvReader, EachDialectOptionOnTheSameText) {
  struct Case {
    const char* name;
    std::string text;
    CsvDialect dialect;
    Records expected;
    char delimiter;
  };
  // Kept apart from the text that follows: in one literal the last hex escape would run on into
  // the D and a of Date, which are hex digits too.
  const std::string bom = "\xEF\xBB\xBF";
  // For a;b,c,d kLines splits at the one semicolon, while kFiles counts one semicolon against two
  // commas and stays with the comma. Tabs must outnumber the others: two tabs beat one comma in
  // the price header, one tab against one comma does not.
  const Case cases[] = {
      {"empty text", "", kLines, {}, ','},
      {"empty text", "", kFiles, {}, ','},
      // Delimiter rules.
      {"any semicolon", "a;b,c,d\n", kLines, {{"a", "b,c,d"}}, ';'},
      {"more semicolons", "a;b,c,d\n", kFiles, {{"a;b", "c", "d"}}, ','},
      {"more tabs than either",
       "symbol\tdate\tprice,eur\nABC\t2024-01-02\t1,5\n",
       kFiles,
       {{"symbol", "date", "price,eur"}, {"ABC", "2024-01-02", "1,5"}},
       '\t'},
      {"tabs no more than commas", "a\tb,c\n", kFiles, {{"a\tb", "c"}}, ','},
      {"first non-blank line decides", "\n  \r\na;b\n", kLines, {{"a", "b"}}, ';'},
      {"first line decides even when blank", "\na;b\n", kFiles, {{"a;b"}}, ','},
      {"quoted semicolon counts", "\"x;y\",z\n", kLines, {{"x;y,z"}}, ';'},
      // Line ends.
      {"quoted line feed ends a line", "\"a\nb\",c\n", kLines, {{"a"}, {"b,c"}}, ','},
      {"quoted line feed stays in the field", "\"a\nb\",c\n", kFiles, {{"a\nb", "c"}}, ','},
      {"bare CR is an ordinary character",
       "a\rb,c",
       with(kLines, [](D& d) { d.trim_fields = false; }),
       {{"a\rb", "c"}},
       ','},
      {"bare CR ends a record", "a\rb,c", kFiles, {{"a"}, {"b", "c"}}, ','},
      {"CR before LF dropped", "a,b\r\nc\r\n", with(kLines, [](D& d) { d.trim_fields = false; }), {{"a", "b"}, {"c"}}, ','},
      {"CR LF is one line end", "a,b\r\nc\r\n", kFiles, {{"a", "b"}, {"c"}}, ','},
      // Blank records.
      {"a line of delimiters is not blank text", "a\n , \n\t\nb", kLines, {{"a"}, {"", ""}, {"b"}}, ','},
      {"a record of blank fields is blank", "a\n , \n\t\nb", kFiles, {{"a"}, {"b"}}, ','},
      {"quotes around nothing are not blank text",
       "\"\"\nb",
       with(kLines, [](D& d) { d.trim_fields = false; }),
       {{""}, {"b"}},
       ','},
      // Byte order mark and trimming.
      {"byte order mark skipped", bom + "Date;Close\n", kLines, {{"Date", "Close"}}, ';'},
      {"byte order mark kept", bom + "Date;Close\n", kFiles, {{bom + "Date", "Close"}}, ';'},
      {"fields trimmed", " a ,\" b \"\xC2\xA0,c", kLines, {{"a", "b", "c"}}, ','},
      {"fields as written", " a ,\" b \"\xC2\xA0,c", kFiles, {{" a ", " b \xC2\xA0", "c"}}, ','},
      // Quotes, the same in every dialect.
      {"doubled quote inside quotes", "\"say \"\"hi\"\"\",x", kLines, {{"say \"hi\"", "x"}}, ','},
      {"doubled quote inside quotes", "\"say \"\"hi\"\"\",x", kFiles, {{"say \"hi\"", "x"}}, ','},
      {"quotes in the middle of a field", "ab\"c,d\"e,f", kFiles, {{"abc,de", "f"}}, ','},
      {"open quote runs to the end of the line", "a,\"b,c\nd", kLines, {{"a", "b,c"}, {"d"}}, ','},
      {"open quote runs to the end of the text", "a,\"b,c\nd", kFiles, {{"a", "b,c\nd"}}, ','},
      {"last record without a line end", "a\nb", kFiles, {{"a"}, {"b"}}, ','},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_csv_records(c.text, c.dialect), c.expected);
    // Asks a fresh reader, so the delimiter must be known before the first call to next.
    EXPECT_EQ(CsvReader(c.text, c.dialect).delimiter(), c.delimiter);
  }
}

// The records go from three fields to one and then to two, so a field left over from an earlier
// read would break a comparison.
TEST(CsvReader, ReusedRecordStorageHoldsOnlyTheCurrentFields) {
  CsvReader reader("a,b,c\nd\n\"e,f\",g\n", kFiles);
  CsvRecord record;
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, (CsvRecord{"a", "b", "c"}));
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, (CsvRecord{"d"}));
  ASSERT_TRUE(reader.next(record));
  EXPECT_EQ(record, (CsvRecord{"e,f", "g"}));
  EXPECT_FALSE(reader.next(record));
}

// The whole text is one record, so the quoted line feed stays in its field, and empty text gives
// one empty field where read_csv_records gives no record.
TEST(CsvFields, OneRecordTextAlwaysGivesAField) {
  EXPECT_EQ(read_csv_fields("", ',', true), (CsvRecord{""}));
  EXPECT_EQ(read_csv_fields(" x ;\"a\nb\"; ", ';', true), (CsvRecord{"x", "a\nb", ""}));
  EXPECT_EQ(read_csv_fields(" x ;y", ';', false), (CsvRecord{" x ", "y"}));
}

}  // namespace
}  // namespace zentrova::extract
