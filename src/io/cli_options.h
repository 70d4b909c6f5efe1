#pragma once
// The command line: options, help text, run mode, and the portfolio path chosen at launch.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentrova::io {

// The parsed command line. An option that was not given leaves its field empty. Texts are copies of
// the arguments, not trimmed or resolved, except a positional portfolio path, which is trimmed.
// Arguments are taken as bytes; no UTF-8 check is made here.
struct CliOptions {
  std::optional<std::string> file;
  bool update = false;
  std::optional<std::string> import_quotes_csv;
  std::optional<std::string> import_transactions_csv;
  std::optional<std::string> export_quotes_csv;
  std::optional<std::string> export_transactions_csv;
  bool export_quotes_csv_next_to_file = false;
  bool help = false;
  bool operator==(const CliOptions&) const = default;
};

// The help text: nine lines joined by line feeds, no line feed after the last (640 bytes).
inline constexpr std::string_view kCliHelpText =
    "Zentrova command-line options:\n"
    "--file <path>                      Open/use the given portfolio .ztvdb file\n"
    "--update                           Refresh quotes once\n"
    "--import-quotes-csv <path>         Import quotes CSV from the provided file path\n"
    "--import-transactions-csv <path>   Import transactions CSV from the provided file path\n"
    "--export-quotes-csv <path>         Export quotes CSV directly to the given file path\n"
    "--export-transactions-csv <path>   Export transactions CSV directly to the given file path\n"
    "--export-quotes-csv-next-to-file   Export quotes CSV beside the selected --file path\n"
    "--help                             Show this help";

// Parses the arguments the process was started with (main's argv: program path first, left out).
Result<CliOptions> parse_cli_options_from_process_args(std::span<const std::string> args);

// Parses every element of a list, the first one included (a forwarded list whose first element is a
// program path parses like the list without it: that element matches no rule).
//
// Each argument is compared whole and case-sensitively: "-h"/"--help", "--update" and
// "--export-quotes-csv-next-to-file" set their flags; "--file", "--import-quotes-csv",
// "--import-transactions-csv", "--export-quotes-csv" and "--export-transactions-csv" take the next
// argument whatever it looks like, or the rest after "=" in the "--option=value" form. A later value
// replaces an earlier one. Any other argument fills `file` when `file` is still empty and it is a
// portfolio path (normalize_positional_portfolio_arg); otherwise it is ignored without a message.
// Error: "missing value for --<option>" when a value option is the last argument.
Result<CliOptions> parse_cli_options_from_iter(std::span<const std::string> args);

// A bare argument that names a portfolio: trimmed, not empty, not beginning with "-", and its last
// path component has the extension "ztvdb" in any letter case (".ztvdb" alone has no extension).
// Returns the trimmed text, or nothing.
std::optional<std::string> normalize_positional_portfolio_arg(std::string_view arg);

enum class CliRunMode {
  help,          // the help flag wins over everything else
  command_line,  // an action option is present: no window, actions, exit status 0 or 1
  interactive,   // no option, or --file alone
};

// True when an action option is present: update, export next to file, or any of the four CSV paths.
bool has_cli_action(const CliOptions& options);

CliRunMode cli_run_mode(const CliOptions& options);

}  // namespace zentrova::io
