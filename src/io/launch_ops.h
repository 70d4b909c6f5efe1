#pragma once
// The log file as the interface sees it, and opening addresses, the log file and text previews with
// the user's default application (the platform's launcher). Synchronous; main thread.
#include <string>
#include <string_view>

#include "base/result.h"
#include "settings/context.h"

namespace zentrova::io {

// The active log file's path as text (invalid UTF-8 replaced). Error: the locator's, unchanged.
[[nodiscard]] Result<std::string> get_log_path(settings::Context& app);

// The whole text of the active log file; an empty text when it does not exist yet. Errors: the
// locator's, unchanged; "failed to read log file: " + the cause (text that is not UTF-8 included).
[[nodiscard]] Result<std::string> read_log_content(settings::Context& app);

// Opens the active log file. Errors: the locator's; "failed to open log file: " + the launcher's message.
[[nodiscard]] Status show_log_file(settings::Context& app);

// Opens a web address, handed to the launcher unchanged. Only http and https addresses are opened
// (the scheme in any letter case): a definition shared by others must not open local files or start
// programs. Errors: "failed to open URL: only http and https addresses can be opened";
// "failed to open URL: " + the launcher's message.
[[nodiscard]] Status open_url(settings::Context& app, std::string_view url);

// Writes `body` to "zentrova-preview.json" (mime_hint exactly "json") or "zentrova-preview.html"
// (any other hint) in the temporary folder, replacing an earlier preview, and opens it. Errors:
// "failed to write preview file: " + cause (nothing opened then); "failed to open preview file: " +
// the launcher's message (the written preview stays).
[[nodiscard]] Status open_body(settings::Context& app, std::string_view body, std::string_view mime_hint);

}  // namespace zentrova::io
