/*
 * Turns the process arguments into a CliOptions value and derives the run mode from it. The
 * process entry point drops the program path and passes the rest to the list parser, which tries
 * the plain flags first, then the table of value options, then the positional portfolio path. The
 * mode functions only read the finished struct, so parsing has to come first. Nothing is kept
 * between calls.
 */
#include "io/cli_options.h"

#include <array>
#include <mutex>
#include <utility>

#include "base/ascii.h"
#include "base/files.h"
#include "io/csv_text.h"

namespace zentrova::io {
namespace {

struct ValueOption {
  std::string_view name;
  std::optional<std::string> CliOptions::*field;
};

constexpr std::array<ValueOption, 5> kValueOptions{{
    {"--file", &CliOptions::file},
    {"--import-quotes-csv", &CliOptions::import_quotes_csv},
    {"--import-transactions-csv", &CliOptions::import_transactions_csv},
    {"--export-quotes-csv", &CliOptions::export_quotes_csv},
    {"--export-transactions-csv", &CliOptions::export_transactions_csv},
}};

}  // namespace

Result<CliOptions> parse_cli_options_from_process_args(std::span<const std::string> args) {
  // An empty list has no program path to drop, and subspan(1) on an empty span is undefined
  // behaviour.
  if (args.empty()) return CliOptions{};
  return parse_cli_options_from_iter(args.subspan(1));
}

Result<CliOptions> parse_cli_options_from_iter(std::span<const std::string> args) {
  CliOptions options;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      ++i;
      continue;
    }
    if (arg == "--update") {
      options.update = true;
      ++i;
      continue;
    }
    if (arg == "--export-quotes-csv-next-to-file") {
      options.export_quotes_csv_next_to_file = true;
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& option : kValueOptions) {
      if (arg == option.name) {
        // The next argument is consumed unseen: "--file --update" sets file to "--update" and
        // leaves update false.
        if (i + 1 >= args.size()) return fail("missing value for " + std::string(option.name));
        options.*option.field = args[i + 1];
        i += 2;
        matched = true;
        break;
      }
      // The "=" test keeps "--export-quotes-csv" from matching longer names that begin with it.
      // "--file=" stores an empty but present string.
      if (arg.size() > option.name.size() && arg.starts_with(option.name) && arg[option.name.size()] == '=') {
        options.*option.field = arg.substr(option.name.size() + 1);
        ++i;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // A present file blocks positional paths, but a later --file still replaces one: "a.ztvdb
    // --file b.ztvdb" ends with b.ztvdb.
    if (!options.file) {
      if (auto path = normalize_positional_portfolio_arg(arg)) options.file = std::move(*path);
    }
    ++i;
  }
  return options;
}

std::optional<std::string> normalize_positional_portfolio_arg(std::string_view arg) {
  const std::string_view trimmed = trim_white_space(arg);
  if (trimmed.empty() || trimmed.front() == '-') return std::nullopt;
  // Trailing slashes are dropped for the extension check only; "/data/Depot.ztvdb/" is accepted
  // and returned with its slash.
  std::string_view path = trimmed;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  static constexpr std::string_view kExtension = "ztvdb";
  if (!ascii_iequals(extension, kExtension)) return std::nullopt;
  return std::string(trimmed);
}

bool has_cli_action(const CliOptions& options) {
  // Presence counts, not content, so "--export-quotes-csv=" is an action too.
  return options.update || options.export_quotes_csv_next_to_file || options.import_quotes_csv.has_value() ||
         options.import_transactions_csv.has_value() || options.export_quotes_csv.has_value() ||
         options.export_transactions_csv.has_value();
}

CliRunMode cli_run_mode(const CliOptions& options) {
  if (options.help) return CliRunMode::help;
  if (has_cli_action(options)) return CliRunMode::command_line;
  return CliRunMode::interactive;
}

}  // namespace zentrova::io
