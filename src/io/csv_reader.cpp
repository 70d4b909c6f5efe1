#include "io/csv_reader.h"

#include <algorithm>

#include "io/csv_text.h"

namespace zentrova::io {
namespace {

char detect_delimiter(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const auto commas = std::count(first.begin(), first.end(), ',');
  const auto semicolons = std::count(first.begin(), first.end(), ';');
  return semicolons > commas ? ';' : ',';
}

bool has_content(const CsvRecord& fields) {
  return std::any_of(fields.begin(), fields.end(),
                     [](const std::string& f) { return !trim_white_space(f).empty(); });
}

}  // namespace

std::vector<CsvRecord> parse_cli_csv_rows(std::string_view text) {
  const char delimiter = detect_delimiter(text);
  std::vector<CsvRecord> records;
  CsvRecord fields;
  std::string field;
  bool in_quotes = false;

  auto end_record = [&] {
    fields.push_back(std::move(field));
    field.clear();
    if (has_content(fields)) records.push_back(std::move(fields));
    fields.clear();
  };

  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"') {
      if (in_quotes && i + 1 < n && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (i + 1 < n) {
        in_quotes = !in_quotes;
      }
      continue;
    }
    if (in_quotes) {
      field += c;
      continue;
    }
    if (c == delimiter) {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_record();
    } else if (c == '\r') {
      if (i + 1 < n && text[i + 1] == '\n') ++i;
      end_record();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !fields.empty()) end_record();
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
