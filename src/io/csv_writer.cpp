/*
 * Builds CSV text from JSON rows or single cells, either as one string or through a file writer.
 * Both ways share the header, row and quoting helpers, which keeps their output equal. Each data
 * line brings the line end that precedes it, so none follows the last line. CsvFileWriter collects
 * text in m_line, hands it to the temporary file in large pieces and puts the file in place on
 * commit.
 */
#include "io/csv_writer.h"

#include <cmath>
#include <system_error>

#include "base/files.h"
#include "io/csv_text.h"

namespace zentrova::io {
namespace {

// A text cell as written: guarded against formulas (see guarded_csv_text), then quoted when needed.
std::string quote_if_needed(std::string_view raw) {
  // Guarding comes before quoting so that the apostrophe lands inside the quotes: =A;B is written
  // as "'=A;B". A reader drops the quotes first and then finds the apostrophe at the start of the
  // cell.
  std::string text = guarded_csv_text(raw);
  if (text.find_first_of(",;\"\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string to_csv_value(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return quote_if_needed(value->get_ref<const std::string&>());
  if (value->is_number()) return records::json_to_compact(*value);
  // A list or an object is written as its JSON text, which never begins like a formula.
  return quote_if_needed(records::json_to_compact(*value));
}

namespace {

void append_header(std::string& out, std::span<const std::string> columns) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += quote_if_needed(columns[i]);
  }
}

// One data line with the line end that precedes it.
void append_row(std::string& out, std::span<const std::string> columns, const records::JsonObject& row) {
  out += "\r\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    const nlohmann::json* value = nullptr;
    // A row that is not a JSON object still yields a full line, with every cell empty.
    if (row.value.is_object()) {
      auto it = row.value.find(columns[i]);
      if (it != row.value.end()) value = &*it;
    }
    out += to_csv_value(value);
  }
}

Status create_parent_folders(const std::filesystem::path& path) {
  // A bare file name such as "out.csv" has no parent, and there is nothing to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("failed to create export directory: " + ec.message());
  }
  return {};
}

}  // namespace

std::string build_csv_content(std::span<const std::string> columns, std::span<const records::JsonObject> rows) {
  std::string out;
  append_header(out, columns);
  for (const auto& row : rows) append_row(out, columns, row);
  return out;
}

Result<CsvFileWriter> CsvFileWriter::create(const std::filesystem::path& path, std::span<const std::string> columns) {
  if (auto s = create_parent_folders(path); !s) return fail(s.error());
  auto file = AtomicFileWriter::create(path);
  if (!file) return fail("failed to write CSV export: " + file.error());
  CsvFileWriter writer(std::move(*file));
  // The header only enters m_line here; it reaches the file with the first flush or with commit,
  // so a table without rows still gets it.
  append_header(writer.m_line, columns);
  return writer;
}

// Must run once before each cell's text: cells a and b followed by end_row add a line end and then
// "a,b".
void CsvFileWriter::separate() {
  if (m_row_started) {
    m_line += ',';
  } else {
    m_line += "\r\n";
    m_row_started = true;
  }
}

void CsvFileWriter::text_cell(std::string_view text) {
  separate();
  m_line += quote_if_needed(text);
}

void CsvFileWriter::number_cell(std::optional<double> value) {
  // Comes before the value is tested, so that a missing number still takes up its column.
  separate();
  if (value && std::isfinite(*value)) records::append_f64(m_line, *value);
}

Status CsvFileWriter::end_row() {
  m_row_started = false;
  // Lines gather until m_line holds at least 65,536 bytes, which spares a file append per row.
  if (m_line.size() < (1 << 16)) return {};
  auto s = m_file.append(m_line);
  // Cleared even when the append failed: those lines are gone, so after an error the writer should
  // be dropped, not committed.
  m_line.clear();
  if (!s) return fail("failed to write CSV export: " + s.error());
  return {};
}

Status CsvFileWriter::write_row(std::span<const std::string> columns, const records::JsonObject& row) {
  // append_row writes its own line end and ignores m_row_started; do not call this while a line
  // begun with text_cell or number_cell is open.
  append_row(m_line, columns, row);
  return end_row();
}

Status CsvFileWriter::commit() {
  Status s = m_file.append(m_line);
  m_line.clear();
  // The file is put in place only if the remaining text was appended.
  if (s) s = m_file.commit();
  if (!s) return fail("failed to write CSV export: " + s.error());
  return {};
}

Status write_csv_to_path(const records::ExportPayload& payload, const std::filesystem::path& path) {
  auto writer = CsvFileWriter::create(path, payload.columns);
  if (!writer) return fail(writer.error());
  for (const auto& row : payload.rows) {
    // Returning here destroys the writer uncommitted, which leaves the target as it was.
    if (auto s = writer->write_row(payload.columns, row); !s) return s;
  }
  return writer->commit();
}

}  // namespace zentrova::io
