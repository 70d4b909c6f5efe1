#include "io/csv_writer.h"

#include <system_error>

#include "base/files.h"

namespace zentrova::io {
namespace {

std::string quote_if_needed(std::string text) {
  if (text.find_first_of(",;\"\n\r") == std::string::npos) return text;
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

std::string cell_text(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  if (value->is_string()) return value->get<std::string>();
  return records::json_to_compact(*value);
}

}  // namespace

std::string to_csv_value(const nlohmann::json* value) { return quote_if_needed(cell_text(value)); }

std::string build_csv_content(std::span<const std::string> columns, std::span<const records::JsonObject> rows) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ',';
    out += quote_if_needed(columns[i]);
  }
  for (const auto& row : rows) {
    out += "\r\n";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ',';
      const nlohmann::json* value = nullptr;
      if (row.value.is_object()) {
        auto it = row.value.find(columns[i]);
        if (it != row.value.end()) value = &*it;
      }
      out += to_csv_value(value);
    }
  }
  return out;
}

Status write_csv_to_path(const records::ExportPayload& payload, const std::filesystem::path& path) {
  const std::string content = build_csv_content(payload.columns, payload.rows);
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("failed to create export directory: " + ec.message());
  }
  if (auto written = write_file_atomic(path, content); !written) {
    return fail("failed to write CSV export: " + written.error());
  }
  return {};
}

}  // namespace zentrova::io
