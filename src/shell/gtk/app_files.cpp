/*
 * Looks the request path up in the web assets and passes a miss on as an empty optional.
 */
#include "shell/gtk/app_files.h"

#include "webassets/webassets.h"

namespace zentrova::shell::gtk {

std::optional<AppFile> serve_app_file(std::string_view request_path) {
  auto served = webassets::serve(request_path);
  if (!served) return std::nullopt;
  return AppFile{std::move(served->bytes), std::string(served->content_type)};
}

}  // namespace zentrova::shell::gtk
