#include "shell/gtk/app_files.h"

namespace zentrova::shell::gtk {

// Served from the embedded table once it lands; until then every path answers a small built-in page,
// so the window, the scheme and the page bridge can be exercised.
std::optional<AppFile> serve_app_file(std::string_view) {
  return AppFile{
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Zentrova</title></head>\n"
      "<body style=\"font-family: sans-serif; margin: 2em\"><h1>Zentrova</h1>"
      "<p id=\"status\">The interface is not part of this build.</p></body></html>\n",
      "text/html"};
}

}  // namespace zentrova::shell::gtk
