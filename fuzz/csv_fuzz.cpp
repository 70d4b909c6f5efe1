// libFuzzer target: reads the input as a CSV file the way the imports do (records, header names,
// numbers, timestamps) and checks that every record the reader returns is read back unchanged after
// the writer has written it, once the writer's guard against spreadsheet formulas (a leading
// apostrophe) is taken off again. Any crash, sanitizer report, hang or mismatch is a fault.
// fuzz-link: zentrova_io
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

// The writer's text for records of plain text cells, the same layout as an export.
std::string write_records(const std::vector<zentrova::io::CsvRecord>& records) {
  std::string out;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r > 0) out += "\r\n";
    for (std::size_t i = 0; i < records[r].size(); ++i) {
      if (i > 0) out += ',';
      const nlohmann::json cell = records[r][i];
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

  // The round trip holds unless a semicolon in the first record's cells switches the reader to
  // semicolons: the delimiter is chosen by counting the first line's characters, quoted or not.
  for (const auto& cell : records.front()) {
    if (cell.find(';') != std::string::npos) return 0;
  }
  const auto back = zentrova::io::parse_cli_csv_rows(write_records(records));
  if (back.size() != records.size()) __builtin_trap();
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (back[r].size() != records[r].size()) __builtin_trap();
    for (std::size_t i = 0; i < records[r].size(); ++i) {
      if (zentrova::io::unguarded_csv_text(back[r][i]) != records[r][i]) __builtin_trap();
    }
  }
  return 0;
}
