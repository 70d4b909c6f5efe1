#include "io/export_ops.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "base/ascii.h"
#include "base/files.h"
#include "base/utf8.h"
#include "io/csv_text.h"
#include "io/csv_writer.h"
#include "records/json_form.h"

namespace zentrova::io {
namespace {

struct Sheet {
  std::string name;
  const std::vector<std::string>* columns;
  const std::vector<records::JsonObject>* rows;
};

std::string lxw_text(lxw_error e) { return lxw_strerror(e); }

// True when the value has at most two fraction digits (as its shortest decimal text reads).
bool in_cents(double v) {
  double scaled = v * 100.0;
  return std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, std::abs(scaled));
}

// A column whose numbers all have at most two fraction digits, and not all none, holds amounts
// rounded to the cent: it is shown with two fraction digits and grouping.
bool cents_column(const std::vector<records::JsonObject>& rows, const std::string& column) {
  bool fractional = false;
  for (const auto& r : rows) {
    auto it = r.value.find(column);
    if (it == r.value.end() || !it->is_number()) continue;
    double v = it->get<double>();
    if (!std::isfinite(v) || !in_cents(v)) return false;
    if (v != std::trunc(v)) fractional = true;
  }
  return fractional;
}

// The number formats of a workbook's data cells.
struct NumberFormats {
  lxw_format* cents;    // amounts of money: "#,##0.00"
  lxw_format* price;    // prices: two to six fraction digits, so that none is hidden
  lxw_format* percent;  // changes in percent points (5.25 is 5.25 %): two fraction digits and "%"
};

// A column named "...%" holds percent points, a column named "price" (any letter case) prices;
// other columns get the cents format when their values are amounts to the cent and otherwise keep
// the general format (units, whole counts).
lxw_format* column_format(const NumberFormats& formats, const std::vector<records::JsonObject>& rows,
                          const std::string& column) {
  std::string_view name = trim_white_space(column);
  if (name.ends_with('%')) return formats.percent;
  if (ascii_iequals(name, "price")) return formats.price;
  return cents_column(rows, column) ? formats.cents : nullptr;
}

Status write_sheet(lxw_worksheet* ws, lxw_format* header, const NumberFormats& formats, const Sheet& sheet) {
  const auto& columns = *sheet.columns;
  const auto& rows = *sheet.rows;
  if (columns.empty()) return {};
  std::vector<lxw_format*> number_format(columns.size(), nullptr);
  for (std::size_t i = 0; i < columns.size(); ++i) number_format[i] = column_format(formats, rows, columns[i]);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto col = static_cast<lxw_col_t>(i);
    lxw_error e = worksheet_write_string(ws, 0, col, columns[i].c_str(), header);
    if (e != LXW_NO_ERROR) return fail("failed to write Excel header: " + lxw_text(e));
    double width = columns[i].size() <= 10 ? 12.0 : static_cast<double>(columns[i].size() + 2);
    (void)worksheet_set_column(ws, col, col, width, nullptr);
  }
  lxw_error af = worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(rows.size()),
                                      static_cast<lxw_col_t>(columns.size() - 1));
  if (af != LXW_NO_ERROR) return fail("failed to set Excel autofilter: " + lxw_text(af));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& obj = rows[r].value;
    auto row = static_cast<lxw_row_t>(r + 1);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto it = obj.find(columns[i]);
      if (it == obj.end() || it->is_null()) continue;
      auto col = static_cast<lxw_col_t>(i);
      lxw_error e = LXW_NO_ERROR;
      const char* prefix = "failed to write Excel value: ";
      if (it->is_boolean()) {
        e = worksheet_write_boolean(ws, row, col, it->get<bool>() ? 1 : 0, nullptr);
        prefix = "failed to write Excel boolean value: ";
      } else if (it->is_number()) {
        e = worksheet_write_number(ws, row, col, it->get<double>(), number_format[i]);
        prefix = "failed to write Excel number value: ";
      } else if (it->is_string()) {
        e = worksheet_write_string(ws, row, col, it->get_ref<const std::string&>().c_str(), nullptr);
        prefix = "failed to write Excel string value: ";
      } else {
        e = worksheet_write_string(ws, row, col, records::json_to_compact(*it).c_str(), nullptr);
      }
      if (e != LXW_NO_ERROR) return fail(prefix + lxw_text(e));
    }
  }
  return {};
}

std::filesystem::path temp_path_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
              "-" + std::to_string(rd());
  return target.parent_path() / name;
}

}  // namespace

bool is_valid_sheet_name(std::string_view title) {
  if (title.empty() || utf8_length(title) > 31) return false;
  if (title.find_first_of("[]:*?/\\") != std::string_view::npos) return false;
  if (title.front() == '\'' || title.back() == '\'') return false;
  return true;
}

std::optional<std::filesystem::path> select_save_path(session::Context& app, std::string_view title,
                                                      std::string_view suggested_name, std::string_view extension) {
  platform::FileDialogOptions options;
  options.title = std::string(title);
  options.file_name = std::string(suggested_name);
  options.filters.push_back({ascii_upper(extension), {std::string(extension)}});
  return app.platform().save_file_dialog(options);
}

Result<std::optional<std::string>> export_csv(session::Context& app, const records::ExportPayload& payload,
                                              std::string_view suggested_name) {
  auto path = select_save_path(app, "Export CSV", suggested_name, "csv");
  if (!path) return std::optional<std::string>{};
  if (auto r = write_csv_to_path(payload, *path); !r) return fail(r.error());
  return std::optional<std::string>(path_text(*path));
}

Status write_excel_workbook(const records::ExportPayload& payload, const std::filesystem::path& path) {
  // Decide every sheet and its name before anything is written.
  std::vector<Sheet> sheets;
  static const std::vector<std::string> kNoColumns;
  static const std::vector<records::JsonObject> kNoRows;
  auto name_for = [](const std::optional<std::string>& title, std::size_t position) {
    if (title && is_valid_sheet_name(*title)) return *title;
    return "Sheet" + std::to_string(position);
  };
  if (payload.sheets) {
    for (std::size_t i = 0; i < payload.sheets->size(); ++i) {
      const auto& s = (*payload.sheets)[i];
      sheets.push_back({name_for(s.title, i + 1), &s.columns, &s.rows});
    }
    if (sheets.empty()) sheets.push_back({"Sheet1", &kNoColumns, &kNoRows});
  } else {
    sheets.push_back({name_for(payload.title, 1), &payload.columns, &payload.rows});
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // Spreadsheet programs compare sheet names without regard to case, in every script.
      if (unicode_to_lower(sheets[i].name) == unicode_to_lower(sheets[j].name)) {
        return fail("failed to write Excel export: Worksheet name '" + sheets[i].name + "' is already in use.");
      }
    }
  }

  auto tmp = temp_path_beside(path);
  // Rows go to the writer's temporary files as they are written, not into a table of every cell
  // (100,000 rows of eight cells are some 100 MB there); those files sit beside the target, not in
  // a /tmp that may live in memory.
  std::string scratch = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = scratch.data();
  lxw_workbook* wb = workbook_new_opt(tmp.c_str(), &options);
  if (!wb) return fail("failed to write Excel export: " + std::string(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  lxw_format* header = workbook_add_format(wb);
  format_set_bold(header);
  format_set_font_color(header, 0xFFFFFF);
  format_set_bg_color(header, 0x1976D2);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  NumberFormats formats{workbook_add_format(wb), workbook_add_format(wb), workbook_add_format(wb)};
  format_set_num_format(formats.cents, "#,##0.00");
  format_set_num_format(formats.price, "#,##0.00####");
  format_set_num_format(formats.percent, "#,##0.00\"%\"");
  Status filled;
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name.c_str());
    if (!ws) {
      filled = fail("failed to write Excel export: cannot add worksheet '" + sheet.name + "'");
      break;
    }
    filled = write_sheet(ws, header, formats, sheet);
    if (!filled) break;
  }
  lxw_error closed = workbook_close(wb);  // writes the file (also after a failure: removed below)
  if (!filled) {
    std::remove(tmp.c_str());
    return filled;
  }
  if (closed != LXW_NO_ERROR) {
    std::remove(tmp.c_str());
    return fail("failed to write Excel export: " + std::string(lxw_strerror(closed)));
  }
  // A workbook that cannot be synced is not put in place: the target keeps what it held.
  if (auto replaced = replace_file(tmp, path); !replaced) return fail("failed to write Excel export: " + replaced.error());
  return {};
}

Result<std::optional<std::string>> export_excel(session::Context& app, const records::ExportPayload& payload,
                                                std::string_view suggested_name) {
  auto path = select_save_path(app, "Export Excel", suggested_name, "xlsx");
  if (!path) return std::optional<std::string>{};
  if (auto r = write_excel_workbook(payload, *path); !r) return fail(r.error());
  return std::optional<std::string>(path_text(*path));
}

}  // namespace zentrova::io
