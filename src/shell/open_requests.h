#pragma once
// Portfolios that reach a running program from outside: documents the desktop asks it to open (as
// "file:" URLs among the launch arguments, which is how the .desktop entry passes them) and the
// command lines of second launches. Both end in io::handle_runtime_portfolio_open_request. Nothing is
// answered to anyone: failures are error lines with the target "app_lib".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/context.h"

namespace zentrova::shell {

// A launch's arguments split in two: those beginning with "file:" (the URLs to open, in order) and the
// rest (the command line, its first entry the program path).
struct LaunchArguments {
  std::vector<std::string> urls;
  std::vector<std::string> command_line;
};
LaunchArguments split_launch_arguments(std::span<const std::string> args);

// The local file path of the first URL that names a portfolio file, or nothing. A URL qualifies when
// its path is hierarchical (it begins with "/" after the scheme, or the authority), its host is empty
// or "localhost", and the last component of its path (each segment percent-decoded) has the
// extension "ztvdb" in any letter case (a name whose only dot is its first character has none). The
// scheme is not looked at. The path is given as UTF-8 text, bytes that are not UTF-8 replaced.
std::optional<std::string> portfolio_path_from_urls(std::span<const std::string> urls);

// Opens the first qualifying URL's portfolio; no qualifying URL does nothing. A failure is logged:
// "failed to handle native portfolio open request '<path>': <error>" (for a file that does not
// exist the error is "portfolio file does not exist: <path>" and nothing else happens). Main thread.
void handle_open_document_request(session::Context& app, std::span<const std::string> urls);

// A second launch's command line (program path first) and working folder: only its portfolio file is
// used, resolved against the trimmed working folder (an empty one: this process's own), selected and
// opened. Without a file nothing happens; a command line that does not parse is logged and changes
// nothing; so does a file that does not exist ("failed to handle single-instance portfolio open
// request '<resolved>': portfolio file does not exist: <resolved>"). Main thread, between commands.
void handle_second_launch(session::Context& app, std::span<const std::string> command_line, std::string_view cwd);

}  // namespace zentrova::shell
