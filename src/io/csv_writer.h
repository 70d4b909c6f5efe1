#pragma once
// Writing CSV export files.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/result.h"
#include "records/json_form.h"
#include "records/payload_records.h"

namespace zentrova::io {

// One cell's text: nothing or null -> empty; true/false -> "true"/"false"; a number -> its JSON
// number text (an integer's digits, any other number the shortest form that reads back the same,
// "5.0" for an integral double, an exponent for very large or small values); a text -> itself; a list
// or object -> its compact JSON text.
//
// A text that a spreadsheet would run as a formula (it begins with "=", "+", "-", "@", a tab or a
// carriage return) is written with a leading apostrophe (see guarded_csv_text); numbers, negative
// ones included, are written as numbers.
//
// A cell holding ",", ";", a double quote or a line feed is written inside double quotes with every
// double quote doubled; every other cell, the empty one included, is written bare. A carriage return
// alone does not cause quoting, so a reader that ends records at a bare carriage return splits such a
// cell.
std::string to_csv_value(const nlohmann::json* value);

// The CSV text of a table: the header line of column names, then one line per row with each
// column's value (a row's keys that are not columns are ignored; a missing key gives an empty cell).
// Fields are joined by ",", lines by CR LF, no line end after the last line, and no byte-order mark.
std::string build_csv_content(std::span<const std::string> columns, std::span<const records::JsonObject> rows);

// Writes an export's columns and rows as a CSV file (title and sheets are not used).
//
// Missing folders of the path are created first. The content is built completely and written to a
// temporary file beside the target, synced and renamed over it: the target is never created, emptied
// or partly written when the export fails, and an existing file keeps its old content then.
// Errors: "failed to create export directory: <cause>", "failed to write CSV export: <cause>".
Status write_csv_to_path(const records::ExportPayload& payload, const std::filesystem::path& path);

// A CSV export written line by line, for tables too large to hold in memory: the same text as
// `build_csv_content`, and the same guarantees and errors as `write_csv_to_path` (nothing reaches the
// target until `commit` succeeds; a writer dropped without a commit leaves the target as it was).
class CsvFileWriter {
 public:
  // Creates missing folders and the temporary file, and writes the header line.
  static Result<CsvFileWriter> create(const std::filesystem::path& path, std::span<const std::string> columns);

  // The cells of one data line, in column order, then `end_row`. A text cell is guarded against
  // formulas as `to_csv_value` does.
  void text_cell(std::string_view text);
  // A number as its JSON text; nothing or a non-finite value gives an empty cell.
  void number_cell(std::optional<double> value);
  Status end_row();

  // A whole line from an export row (see `build_csv_content`).
  Status write_row(std::span<const std::string> columns, const records::JsonObject& row);

  Status commit();

 private:
  explicit CsvFileWriter(AtomicFileWriter file) : m_file(std::move(file)) {}
  void separate();

  AtomicFileWriter m_file;
  std::string m_line;
  bool m_row_started = false;
};

}  // namespace zentrova::io
