#pragma once
// The interface's table exports: a save dialog, then a CSV file or an XLSX workbook.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "session/context.h"
#include "records/payload_records.h"

namespace zentrova::io {

// A native save dialog with the title, the proposed file name and one filter admitting `extension`
// (named by the extension in upper case). nullopt when cancelled.
std::optional<std::filesystem::path> select_save_path(session::Context& app, std::string_view title,
                                                      std::string_view suggested_name, std::string_view extension);

// Asks for a target ("Export CSV") and writes the payload's columns and rows there. Answers the path,
// or nullopt when the dialog was cancelled. Errors: "failed to create export directory: ...",
// "failed to write CSV export: ...".
Result<std::optional<std::string>> export_csv(session::Context& app, const records::ExportPayload& payload,
                                              std::string_view suggested_name);

// Asks for a target ("Export Excel") and writes the workbook there. Errors (the target is left as it
// was on every error): the cell errors of write_excel_workbook, "failed to write Excel export: ...".
Result<std::optional<std::string>> export_excel(session::Context& app, const records::ExportPayload& payload,
                                                std::string_view suggested_name);

// Builds the workbook of a payload and writes it to `path` through a temporary file beside it (the
// parent folder must exist). One worksheet per entry of `sheets`; one from the payload's own table
// when `sheets` is absent; a single empty worksheet "Sheet1" when `sheets` is an empty list (a
// workbook needs at least one). Sheet names that differ only in letter case are refused before
// anything is written.
Status write_excel_workbook(const records::ExportPayload& payload, const std::filesystem::path& path);

// True when a sheet title can be used as a worksheet name as it is.
bool is_valid_sheet_name(std::string_view title);

}  // namespace zentrova::io
