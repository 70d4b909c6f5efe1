#pragma once
// Reading CSV files written by other programs: records, header names and column look-up.
//
// None of these functions fails: a malformed file yields odd records, an absent column yields
// nothing, and the importing caller decides what that means.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/csv.h"

namespace zentrova::io {

// One record: its fields in file order, exactly as read (not trimmed). Records of one file may have
// different lengths.
using CsvRecord = extract::CsvRecord;

// Splits a whole CSV text into records (extract::CsvReader in the command line's dialect).
//
// The delimiter is ";" when the first line (up to the first line feed or carriage return) holds
// more semicolons than commas, otherwise ",". Double quotes act anywhere in a
// field: they switch quote mode and are dropped; inside quotes two double quotes read as one, and
// delimiters, carriage returns and line feeds belong to the field. Outside quotes a line feed, a
// carriage return or CR LF ends a record. A double quote that is the very last character is dropped;
// an unbalanced quote makes the rest of the text one field. A record whose fields are all empty or
// white space is dropped; a last record without a line end is kept.
//
// Import errors number the returned records from 1 (the header record is line 1; dropped blank
// records are not counted).
std::vector<CsvRecord> parse_cli_csv_rows(std::string_view text);

// The records of `parse_cli_csv_rows`, one at a time, for files too large to hold as records at once.
// The text must outlive the reader.
class CsvRecordReader {
 public:
  explicit CsvRecordReader(std::string_view text);
  // A reader of a later piece of a text, cut just after a line feed outside quotes, that goes on
  // with the delimiter the text's first piece chose.
  CsvRecordReader(std::string_view text, char delimiter);
  // Fills `record` with the next record that is not blank, reusing its storage; false at the end.
  bool next(CsvRecord& record) { return m_reader.next(record); }
  char delimiter() const { return m_reader.delimiter(); }

 private:
  extract::CsvReader m_reader;
};

// A header name reduced for comparison: full Unicode lower-casing, then every character other than
// ASCII letters, ASCII digits and "_" dropped ("Fetched At" -> "fetchedat", "FETCHED_AT" ->
// "fetched_at"; a byte-order mark or any other non-ASCII character disappears).
std::string normalize_cli_header_name(std::string_view name);

// Every field of a header record normalised, positions kept.
std::vector<std::string> normalize_cli_headers(const CsvRecord& header);

// The position of a column: the aliases are tried in order, and for each alias the leftmost equal
// normalised header wins. Aliases are given already normalised. Nothing when no alias matches.
std::optional<std::size_t> find_cli_column_index(std::span<const std::string> normalized_headers,
                                                 std::span<const std::string_view> aliases);

// The cell of a record in a column; the empty text when the column is absent or lies beyond the end
// of a short record. A cell an export guarded against formulas reads as the original text (see
// unguarded_csv_text).
std::string_view cli_csv_cell(const CsvRecord& record, std::optional<std::size_t> column);

}  // namespace zentrova::io
