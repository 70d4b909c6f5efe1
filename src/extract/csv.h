#pragma once
// Reading CSV text written by other programs, in the dialect the caller names. Reading never fails: a
// malformed text yields odd records, and the caller decides what that means. Stateless apart from a
// reader's position; any thread.
//
// In every dialect a double quote acts anywhere in a field: it switches quote mode and is dropped;
// inside quotes two double quotes read as one and the delimiter belongs to the field; a quote left
// open runs to the end of the record.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::extract {

// One record: its fields in text order. Records of one text may have different lengths.
using CsvRecord = std::vector<std::string>;

struct CsvDialect {
  enum class Delimiter {
    // ';' when the first line (ended by a line feed) that is not empty or white space holds a ';'
    // anywhere, quoted or not; otherwise ','.
    kSemicolonWhenPresent,
    // A tab when the first line (up to the first line feed or carriage return, blank or not) holds
    // more tabs than ';' and more than ','; else ';' when it holds more ';' than ','; otherwise ','.
    kMoreSemicolons,
  };
  enum class Records {
    // Every line feed ends a record, quoted or not; a carriage return just before it is dropped.
    // Any other carriage return is an ordinary character.
    kLines,
    // Outside quotes a line feed, a carriage return or both in that order end a record; inside
    // quotes they belong to the field.
    kQuotedLineBreaks,
  };
  enum class Blank {
    // A record whose text (without its line end) is empty or Unicode white space is skipped.
    kText,
    // A record whose fields are all empty or Unicode white space is skipped.
    kFields,
  };

  Delimiter delimiter = Delimiter::kMoreSemicolons;
  Records records = Records::kQuotedLineBreaks;
  Blank blank = Blank::kFields;
  bool skip_byte_order_mark = false;  // a UTF-8 byte order mark that starts the text is not read
  bool trim_fields = false;           // every field loses Unicode white space at both ends
};

// The records of a text that are not blank, one at a time. A last record without a line end counts.
// The text must outlive the reader.
class CsvReader {
 public:
  CsvReader(std::string_view text, const CsvDialect& dialect);
  // A reader of a later piece of a text whose delimiter was already chosen from its first line.
  CsvReader(std::string_view text, const CsvDialect& dialect, char delimiter);

  // The delimiter the dialect chose for this text.
  char delimiter() const { return m_delimiter; }

  // Fills `record` with the next record, reusing its storage; false at the end of the text.
  bool next(CsvRecord& record);

 private:
  std::string_view m_text;
  CsvDialect m_dialect;
  std::size_t m_pos = 0;
  char m_delimiter;
};

// Every record of a text, as CsvReader reads them.
std::vector<CsvRecord> read_csv_records(std::string_view text, const CsvDialect& dialect);

// The fields of one record's text under a given delimiter, line ends read as ordinary characters;
// each field trimmed of Unicode white space when `trim`. Always at least one field.
CsvRecord read_csv_fields(std::string_view text, char delimiter, bool trim);

}  // namespace zentrova::extract
