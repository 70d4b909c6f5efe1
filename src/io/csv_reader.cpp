#include "io/csv_reader.h"

#include <algorithm>

#include "io/csv_text.h"

namespace zentrova::io {
namespace {

// Decided by the first line, which ends at the first line feed or carriage return (a file with bare
// carriage returns as line ends has no line feed at all).
char detect_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  const auto commas = std::count(first.begin(), first.end(), ',');
  const auto semicolons = std::count(first.begin(), first.end(), ';');
  return semicolons > commas ? ';' : ',';
}

bool has_content(const CsvRecord& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](const std::string& f) { return !trim_white_space(f).empty(); });
}

}  // namespace

CsvRecordReader::CsvRecordReader(std::string_view text) : m_text(text), m_delimiter(detect_delimiter(text)) {}

bool CsvRecordReader::next(CsvRecord& record) {
  const std::size_t n = m_text.size();
  const char delimiter = m_delimiter;
  while (m_pos < n) {
    std::size_t k = 0;
    if (record.empty()) record.emplace_back();
    record[0].clear();
    auto next_field = [&] {
      ++k;
      if (k == record.size()) record.emplace_back();
      record[k].clear();
    };
    bool in_quotes = false;
    bool line_ended = false;
    std::size_t i = m_pos;
    while (i < n) {
      const char c = m_text[i];
      if (c == '"') {
        if (in_quotes && i + 1 < n && m_text[i + 1] == '"') {
          record[k] += '"';
          ++i;
        } else if (i + 1 < n) {
          in_quotes = !in_quotes;
        }
        ++i;
        continue;
      }
      if (in_quotes) {
        std::size_t j = m_text.find('"', i);
        if (j == std::string_view::npos) j = n;
        record[k].append(m_text.substr(i, j - i));
        i = j;
        continue;
      }
      if (c == delimiter) {
        next_field();
        ++i;
      } else if (c == '\n') {
        ++i;
        line_ended = true;
        break;
      } else if (c == '\r') {
        ++i;
        if (i < n && m_text[i] == '\n') ++i;
        line_ended = true;
        break;
      } else {
        std::size_t j = i + 1;
        while (j < n) {
          const char d = m_text[j];
          if (d == '"' || d == delimiter || d == '\n' || d == '\r') break;
          ++j;
        }
        record[k].append(m_text.substr(i, j - i));
        i = j;
      }
    }
    m_pos = i;
    record.resize(k + 1);
    // Text that ends without a line end still closes its last record, unless nothing was read.
    if (!line_ended && k == 0 && record[0].empty()) return false;
    if (has_content(record)) return true;
  }
  return false;
}

std::vector<CsvRecord> parse_cli_csv_rows(std::string_view text) {
  std::vector<CsvRecord> records;
  CsvRecordReader reader(text);
  CsvRecord record;
  while (reader.next(record)) records.push_back(record);
  return records;
}

std::string normalize_cli_header_name(std::string_view name) {
  std::string lower = unicode_to_lower(name);
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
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

std::string_view cli_csv_cell(const CsvRecord& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return {};
  return record[*column];
}

}  // namespace zentrova::io
