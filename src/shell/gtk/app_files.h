#pragma once
// What the app:// scheme answers for a request path.
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::shell::gtk {

struct AppFile {
  std::string bytes;
  std::string content_type;
};

// The file for `request_path` (the path part of an app:// address), or nothing when there is none.
std::optional<AppFile> serve_app_file(std::string_view request_path);

}  // namespace zentrova::shell::gtk
