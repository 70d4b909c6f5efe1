// libxlsxwriter (and with it libminizip and libcrypto) is opened on the first workbook export, not at
// program start. Every libxlsxwriter function the program calls is defined here and forwards to the
// library's own.
//
// The program's link probe (which names the libraries the open-source notices and the package's
// dependencies are made from) links libxlsxwriter itself, ahead of this file, so this file is not
// linked into it.
#include <xlsxwriter.h>

#include "base/lazy_library.h"

namespace {
constinit zentrova::LazyLibrary g_xlsx("libxlsxwriter.so.4");
}  // namespace

extern "C" {

ZENTROVA_FORWARD(g_xlsx, lxw_workbook*, workbook_new_opt, (const char* filename, lxw_workbook_options* options),
                 (filename, options))
ZENTROVA_FORWARD(g_xlsx, lxw_format*, workbook_add_format, (lxw_workbook * workbook), (workbook))
ZENTROVA_FORWARD(g_xlsx, lxw_worksheet*, workbook_add_worksheet, (lxw_workbook * workbook, const char* sheetname),
                 (workbook, sheetname))
ZENTROVA_FORWARD(g_xlsx, lxw_error, workbook_close, (lxw_workbook * workbook), (workbook))
ZENTROVA_FORWARD(g_xlsx, char*, lxw_strerror, (lxw_error error_num), (error_num))
ZENTROVA_FORWARD(g_xlsx, void, format_set_bold, (lxw_format * format), (format))
ZENTROVA_FORWARD(g_xlsx, void, format_set_bg_color, (lxw_format * format, lxw_color_t color), (format, color))
ZENTROVA_FORWARD(g_xlsx, void, format_set_font_color, (lxw_format * format, lxw_color_t color), (format, color))
ZENTROVA_FORWARD(g_xlsx, void, format_set_num_format, (lxw_format * format, const char* num_format), (format, num_format))
ZENTROVA_FORWARD(g_xlsx, void, format_set_pattern, (lxw_format * format, uint8_t index), (format, index))
ZENTROVA_FORWARD(g_xlsx, lxw_error, worksheet_autofilter,
                 (lxw_worksheet * worksheet, lxw_row_t first_row, lxw_col_t first_col, lxw_row_t last_row,
                  lxw_col_t last_col),
                 (worksheet, first_row, first_col, last_row, last_col))
ZENTROVA_FORWARD(g_xlsx, lxw_error, worksheet_set_column,
                 (lxw_worksheet * worksheet, lxw_col_t first_col, lxw_col_t last_col, double width, lxw_format* format),
                 (worksheet, first_col, last_col, width, format))
ZENTROVA_FORWARD(g_xlsx, lxw_error, worksheet_write_boolean,
                 (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, int value, lxw_format* format),
                 (worksheet, row, col, value, format))
ZENTROVA_FORWARD(g_xlsx, lxw_error, worksheet_write_number,
                 (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, double number, lxw_format* format),
                 (worksheet, row, col, number, format))
ZENTROVA_FORWARD(g_xlsx, lxw_error, worksheet_write_string,
                 (lxw_worksheet * worksheet, lxw_row_t row, lxw_col_t col, const char* string, lxw_format* format),
                 (worksheet, row, col, string, format))

}  // extern "C"
