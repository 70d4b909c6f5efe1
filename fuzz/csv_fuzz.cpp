// libFuzzer target: reads the input as a CSV file the way the imports do (records, header names,
// numbers, timestamps) and checks that every record the reader returns is read back unchanged after
// the writer has written it as an export writes a table (a header line of column names, then one
// line per record), once the writer's guard against spreadsheet formulas (a leading apostrophe) is
// taken off again. Any crash, sanitizer report, hang or mismatch is a fault.
// fuzz-link: io/csv_reader.cpp io/csv_text.cpp io/csv_values.cpp io/csv_writer.cpp
// fuzz-link: zentrova_extract zentrova_records
// fuzz-runs: 4000
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/csv_reader.h"
#include "io/csv_text.h"
#include "io/csv_values.h"
#include "io/csv_writer.h"

namespace {

// The writer's text for records of plain text cells in the layout of an export: a header line of
// column names first. The reader chooses its delimiter by counting the first line's tabs, semicolons
// and commas, quoted or not, and every file the program writes begins with its header, whose names
// hold none of them. Records written without that line would let a data cell choose the delimiter
// (a cell "\t…" is written as "'\t…" and would be read as two tab-separated cells), which no export
// does.
std::string write_records(const std::vector<zentrova::io::CsvRecord>& records) {
  std::size_t width = 0;
  for (const auto& record : records) width = std::max(width, record.size());
  std::string out;
  for (std::size_t i = 0; i < width; ++i) {
    if (i > 0) out += ',';
    out += "c" + std::to_string(i);
  }
  for (const auto& record : records) {
    out += "\r\n";
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      const nlohmann::json cell = record[i];
      out += zentrova::io::to_csv_value(&cell);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = zentrova::io::parse_cli_csv_rows(text);
  if (records.empty()) return 0;

  (void)zentrova::io::normalize_cli_headers(records.front());
  for (const auto& record : records) {
    for (const auto& cell : record) {
      (void)zentrova::io::parse_cli_number(cell);
      (void)zentrova::io::normalize_cli_timestamp_value(cell, zentrova::io::kCliQuoteDefaultTime);
      (void)zentrova::io::normalize_cli_date_and_time(cell, cell, zentrova::io::kCliTransactionDefaultTime);
      (void)zentrova::io::cli_symbol_key(cell);
    }
  }

  const auto back = zentrova::io::parse_cli_csv_rows(write_records(records));
  if (back.size() != records.size() + 1) __builtin_trap();
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto& read = back[r + 1];
    if (read.size() != records[r].size()) __builtin_trap();
    for (std::size_t i = 0; i < records[r].size(); ++i) {
      if (zentrova::io::unguarded_csv_text(read[i]) != records[r][i]) __builtin_trap();
    }
  }
  return 0;
}
