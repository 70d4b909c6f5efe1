/*
 * Cuts delimited text into records of string fields, whatever the mix of quotes and line ends. A
 * reader fixes its delimiter once, when constructed, then moves a single position through the text
 * and hands out one record per call. One templated scanner splits the fields in every case; its
 * flag decides whether an unquoted line break ends the record. Trimming and the test for blank
 * fields run on the split record, in that order.
 */
#include "extract/csv.h"

#include <algorithm>

#include "base/utf8.h"

namespace zentrova::extract {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char choose_delimiter(std::string_view text, CsvDialect::Delimiter rule) {
  if (rule == CsvDialect::Delimiter::kMoreSemicolons) {
    // A text with bare carriage returns as line ends has no line feed at all.
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    // Quotes are not interpreted here: a first line of "a;b;c",d counts two semicolons against one
    // comma and gives ';'.
    const auto commas = std::count(first.begin(), first.end(), ',');
    const auto semicolons = std::count(first.begin(), first.end(), ';');
    const auto tabs = std::count(first.begin(), first.end(), '\t');
    // A tab has to beat both other counts. With two tabs, two commas and no semicolon the choice
    // falls through to the next line and ends at ','.
    if (tabs > commas && tabs > semicolons) return '\t';
    return semicolons > commas ? ';' : ',';
  }
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!trim_white_space(line).empty()) return line.find(';') != std::string_view::npos ? ';' : ',';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return ',';
}

struct RecordEnd {
  std::size_t content_end;  // where the record's text ends, before its line end
  std::size_t next;         // where the next record begins
};

// Reads the fields of the record at `pos` into `record`, reusing its strings. With kStopAtBreaks an
// unquoted line feed, carriage return or both end the record; otherwise it runs to the end of `text`.
template <bool kStopAtBreaks>
RecordEnd read_record_at(std::string_view text, std::size_t pos, char delimiter, CsvRecord& record) {
  const std::size_t n = text.size();
  // Index of the field being filled. Strings beyond it may still hold text of an earlier record
  // until the final resize cuts them off.
  std::size_t k = 0;
  if (record.empty()) record.emplace_back();
  record[0].clear();
  bool in_quotes = false;
  std::size_t i = pos;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      // Only inside quotes is a pair one literal quote: "a""b" gives a"b. Outside quotes a pair
      // opens and closes quote mode and adds nothing.
      if (in_quotes && i + 1 < n && text[i + 1] == '"') {
        record[k] += '"';
        ++i;
      } else {
        in_quotes = !in_quotes;
      }
      ++i;
      continue;
    }
    if (in_quotes) {
      std::size_t j = text.find('"', i);
      if (j == std::string_view::npos) j = n;
      record[k].append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == delimiter) {
      ++k;
      if (k == record.size()) record.emplace_back();
      record[k].clear();
      ++i;
    } else if (kStopAtBreaks && (c == '\n' || c == '\r')) {
      // For "a\r\n" read from 0 this yields content_end 1 and next 3; a lone break of either kind
      // is stepped over by one.
      const std::size_t content_end = i++;
      if (c == '\r' && i < n && text[i] == '\n') ++i;
      record.resize(k + 1);
      return {content_end, i};
    } else {
      std::size_t j = i + 1;
      while (j < n) {
        const char d = text[j];
        if (d == '"' || d == delimiter || (kStopAtBreaks && (d == '\n' || d == '\r'))) break;
        ++j;
      }
      record[k].append(text.substr(i, j - i));
      i = j;
    }
  }
  // Text that ends in a delimiter has an empty last field: "a," gives two fields.
  record.resize(k + 1);
  return {n, n};
}

void trim_in_place(std::string& field) {
  const std::string_view kept = trim_white_space(field);
  if (kept.size() == field.size()) return;
  // Taken as an offset before anything is erased, and the tail goes first so that this offset
  // still holds for the second erase.
  const auto begin = static_cast<std::size_t>(kept.data() - field.data());
  field.erase(begin + kept.size());
  field.erase(0, begin);
}

bool has_content(const CsvRecord& record) {
  return std::any_of(record.begin(), record.end(), [](const std::string& f) { return !trim_white_space(f).empty(); });
}

}  // namespace

CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect) : m_text(text), m_dialect(dialect) {
  // Has to come before the delimiter is chosen, which looks at the start of m_text.
  if (m_dialect.skip_byte_order_mark && m_text.starts_with(kByteOrderMark)) m_text.remove_prefix(kByteOrderMark.size());
  m_delimiter = choose_delimiter(m_text, m_dialect.delimiter);
}

// Takes the text as it stands: skip_byte_order_mark has no effect on this path.
CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect, char delimiter)
    : m_text(text), m_dialect(dialect), m_delimiter(delimiter) {}

// Skipped records may be scanned into `record` too, so its contents mean nothing once false is
// returned.
bool CsvReader::next(CsvRecord& record) {
  const std::size_t n = m_text.size();
  while (m_pos < n) {
    std::string_view content;
    if (m_dialect.records == CsvDialect::Records::kLines) {
      const std::size_t nl = m_text.find('\n', m_pos);
      content = m_text.substr(m_pos, (nl == std::string_view::npos ? n : nl) - m_pos);
      // A carriage return at the very end of the text, with no line feed after it, stays in the
      // last field.
      if (nl != std::string_view::npos && content.ends_with('\r')) content.remove_suffix(1);
      m_pos = nl == std::string_view::npos ? n : nl + 1;
      if (m_dialect.blank == CsvDialect::Blank::kText && trim_white_space(content).empty()) continue;
      read_record_at<false>(content, 0, m_delimiter, record);
    } else {
      const RecordEnd end = read_record_at<true>(m_text, m_pos, m_delimiter, record);
      content = m_text.substr(m_pos, end.content_end - m_pos);
      m_pos = end.next;
      if (m_dialect.blank == CsvDialect::Blank::kText && trim_white_space(content).empty()) continue;
    }
    if (m_dialect.trim_fields) {
      for (auto& field : record) trim_in_place(field);
    }
    // A record of delimiters alone, such as ";;" under ';', is dropped here, while Blank::kText
    // keeps it as three empty fields.
    if (m_dialect.blank == CsvDialect::Blank::kFields && !has_content(record)) continue;
    return true;
  }
  return false;
}

std::vector<CsvRecord> read_csv_records(std::string_view text, const CsvDialect& dialect) {
  std::vector<CsvRecord> records;
  CsvReader reader(text, dialect);
  CsvRecord record;
  while (reader.next(record)) records.push_back(record);
  return records;
}

CsvRecord read_csv_fields(std::string_view text, char delimiter, bool trim) {
  CsvRecord record;
  read_record_at<false>(text, 0, delimiter, record);
  if (trim) {
    for (auto& field : record) trim_in_place(field);
  }
  return record;
}

}  // namespace zentrova::extract
