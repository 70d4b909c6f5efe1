/*
 * Sorts launch arguments into file URLs and a command line, and opens the portfolio that either of
 * them names. URLs pass through local_path_of and has_portfolio_extension, and the first one that
 * satisfies both is opened. A second launch's command line is parsed instead, its file is checked,
 * recorded as the selection and then opened. The handlers return nothing to their caller, so the
 * log is where their failures show.
 */
#include "shell/open_requests.h"

#include "base/ascii.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "io/cli_ops.h"
#include "io/cli_options.h"

namespace zentrova::shell {
namespace {

constexpr std::string_view kPortfolioExtension = "ztvdb";

// The value 0 to 15 of a hex digit in either case, or -1, which lets percent_decode tell a real
// digit from other text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the "%" is at 1, 1 + 2 is not below 3, and it
    // is copied as it stands. "%41" passes and gives 4 * 16 + 1 = 65, the letter "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The file path of one URL, or nothing when it does not name a local file.
std::optional<std::string> local_path_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // The query and fragment are cut off before decoding, so an encoded "%3F" in a file name
  // survives as a "?" in the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // User information ends at the last "@" and a port starts at the first ":" after it, so
    // "me@localhost:80" is reduced to "localhost". A bracketed host keeps its colons and is then
    // refused as not local.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
    if (!host.empty() && !ascii_iequals(host, "localhost")) return std::nullopt;
  }
  if (!rest.starts_with('/')) return std::nullopt;  // opaque, or an authority without a path
  std::string path;
  rest.remove_prefix(1);
  // Each pass appends a "/" and one decoded segment, the last one included: "/a//b%20c" becomes
  // "/a//b c", and a trailing slash is kept.
  for (;;) {
    auto slash = rest.find('/');
    path += '/';
    path += percent_decode(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

bool has_portfolio_extension(std::string_view path) {
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
  // name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  return is_valid_utf8(ext) && ascii_iequals(ext, kPortfolioExtension);
}

}  // namespace

LaunchArguments split_launch_arguments(std::span<const std::string> args) {
  LaunchArguments out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The program path is never a URL, whatever it is called.
    if (i > 0 && args[i].starts_with("file:")) {
      out.urls.push_back(args[i]);
    } else {
      out.command_line.push_back(args[i]);
    }
  }
  return out;
}

std::optional<std::string> portfolio_path_from_urls(std::span<const std::string> urls) {
  for (const auto& url : urls) {
    auto path = local_path_of(url);
    if (path && has_portfolio_extension(*path)) return to_utf8_lossy(std::move(*path));
  }
  return std::nullopt;
}

void handle_open_document_request(session::Context& app, std::span<const std::string> urls) {
  auto path = portfolio_path_from_urls(urls);
  if (!path) return;
  if (auto opened = io::handle_runtime_portfolio_open_request(app, *path); !opened) {
    log::get("app_lib")->error("failed to handle native portfolio open request '{}': {}", *path, opened.error());
  }
}

void handle_second_launch(session::Context& app, std::span<const std::string> command_line, std::string_view cwd) {
  auto options = io::parse_cli_options_from_iter(command_line);
  if (!options) {
    log::get("app_lib")->error("failed to parse single-instance launch arguments: {}", options.error());
    return;
  }
  if (!options->file) return;
  const std::string& file = *options->file;
  std::string_view base = trim_white_space(cwd);
  std::optional<std::string_view> base_dir;
  // A folder of nothing but white space leaves base_dir unset instead of passing an empty path on.
  if (!base.empty()) base_dir = base;
  // A file that does not exist is refused before the selection records it.
  if (auto resolved = io::resolve_cli_portfolio_path(file, base_dir); resolved) {
    if (auto present = io::require_existing_portfolio_file(*resolved); !present) {
      log::get("app_lib")->error("failed to handle single-instance portfolio open request '{}': {}", *resolved,
                                 present.error());
      return;
    }
  }
  auto selected = io::apply_cli_file_selection_with_base_dir(app, file, base_dir);
  if (!selected) {
    log::get("app_lib")->error("failed to apply single-instance portfolio selection '{}': {}", file, selected.error());
    return;
  }
  // Opens the path that the selection answered, not the one resolved for the check above.
  if (auto opened = io::handle_runtime_portfolio_open_request(app, *selected); !opened) {
    log::get("app_lib")->error("failed to handle single-instance portfolio open request '{}': {}", *selected,
                               opened.error());
  }
}

}  // namespace zentrova::shell
