/*
 * Finds the active log file, reads it as text, and hands the log, web addresses and previews to
 * the platform's launcher. The log functions ask the settings locator for the path on each call
 * and pass its error on unchanged, while later failures get a prefix that names the step. An
 * address must pass the scheme check before the launcher sees it, and a preview must be written
 * before it is opened.
 */
#include "io/launch_ops.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/ascii.h"
#include "base/files.h"
#include "base/utf8.h"
#include "settings/server_config_store.h"

namespace zentrova::io {
namespace {

// Whether curl parses the text as an absolute http or https address.
bool is_web_address(std::string_view url) {
  // Cleans up the parsed address on each return path below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return false;
  const std::string text(url);
  // The flag lets curl parse schemes it cannot transfer itself, so the comparison at the end
  // decides. Text without a scheme, such as "example.com", fails here because no default scheme is
  // requested.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return false;
  // The scheme is curl's allocation, so it is copied before being freed.
  const std::string s(scheme);
  curl_free(scheme);
  return ascii_iequals(s, "http") || ascii_iequals(s, "https");
}

}  // namespace

Result<std::string> get_log_path(settings::Context& app) {
  auto path = settings::resolve_active_log_file_path(app);
  if (!path) return fail(path.error());
  return to_utf8_lossy(path->string());
}

Result<std::string> read_log_content(settings::Context& app) {
  auto path = settings::resolve_active_log_file_path(app);
  if (!path) return fail(path.error());
  std::error_code ec;
  // Only a definite "does not exist" counts as an empty log. If the check itself fails, the read
  // below goes ahead and reports the cause.
  if (!std::filesystem::exists(*path, ec) && !ec) return std::string();
  auto bytes = read_file(*path);
  if (!bytes) return fail("failed to read log file: " + bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("failed to read log file: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Status show_log_file(settings::Context& app) {
  auto path = settings::resolve_active_log_file_path(app);
  if (!path) return fail(path.error());
  if (auto opened = app.platform().open_with_default_app(path->string()); !opened) {
    return fail("failed to open log file: " + opened.error());
  }
  return {};
}

Status open_url(settings::Context& app, std::string_view url) {
  if (!is_web_address(url)) return fail("failed to open URL: only http and https addresses can be opened");
  if (auto opened = app.platform().open_with_default_app(url); !opened) return fail("failed to open URL: " + opened.error());
  return {};
}

Status open_body(settings::Context& app, std::string_view body, std::string_view mime_hint) {
  const std::string extension = mime_hint == "json" ? "json" : "html";
  auto dir = app.platform().temp_dir();
  if (!dir) return fail("failed to write preview file: " + dir.error());
  std::error_code ec;
  // An existing folder sets no error, so the code is tested and the return value is not.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("failed to write preview file: " + ec.message());
  const auto path = *dir / ("zentrova-preview." + extension);
  if (auto written = write_file_atomic(path, body); !written)
    return fail("failed to write preview file: " + written.error());
  if (auto opened = app.platform().open_with_default_app(path.string()); !opened) {
    return fail("failed to open preview file: " + opened.error());
  }
  return {};
}

}  // namespace zentrova::io
