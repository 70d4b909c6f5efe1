/*
 * Turns CSV text into records of one fixed dialect and finds their cells by header name. The steps
 * chain: normalize_cli_headers reduces the header record, find_cli_column_index turns aliases into
 * an optional position, and cli_csv_cell takes that position with a data record, so an absent
 * column needs no check in between.
 */
#include "io/csv_reader.h"

#include "io/csv_text.h"

namespace zentrova::io {
namespace {

// Fields as written; the delimiter counted on the first line; quoted line breaks; blank records
// skipped by their fields.
constexpr extract::CsvDialect kCliDialect{
    .delimiter = extract::CsvDialect::Delimiter::kMoreSemicolons,
    .records = extract::CsvDialect::Records::kQuotedLineBreaks,
    .blank = extract::CsvDialect::Blank::kFields,
    .skip_byte_order_mark = false,
    .trim_fields = false,
};

}  // namespace

CsvRecordReader::CsvRecordReader(std::string_view text) : m_reader(text, kCliDialect) {}

CsvRecordReader::CsvRecordReader(std::string_view text, char delimiter) : m_reader(text, kCliDialect, delimiter) {}

std::vector<CsvRecord> parse_cli_csv_rows(std::string_view text) { return extract::read_csv_records(text, kCliDialect); }

std::string normalize_cli_header_name(std::string_view name) {
  // Lower-casing comes before the filter so that "İd" becomes "i", U+0307, "d" and ends as "id";
  // filtered first, it would lose its first letter.
  std::string lower = unicode_to_lower(name);
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
    // The test works on bytes: those of a multi-byte UTF-8 character are all 0x80 or above and
    // match no range. Capitals pass because unicode_to_lower returns the text unchanged when it
    // cannot map it.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out;
}

std::vector<std::string> normalize_cli_headers(const CsvRecord& header) {
  std::vector<std::string> out;
  out.reserve(header.size());
  for (const auto& name : header) out.push_back(normalize_cli_header_name(name));
  return out;
}

std::optional<std::size_t> find_cli_column_index(std::span<const std::string> normalized_headers,
                                                 std::span<const std::string_view> aliases) {
  for (std::string_view alias : aliases) {
    for (std::size_t i = 0; i < normalized_headers.size(); ++i) {
      if (normalized_headers[i] == alias) return i;
    }
  }
  return std::nullopt;
}

// The result is a view, not a copy: use it before `record` is changed, for example by the next
// CsvRecordReader::next into the same record.
std::string_view cli_csv_cell(const CsvRecord& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return unguarded_csv_text(record[*column]);
}

}  // namespace zentrova::io
