#pragma once
// The desktop window lives in a module of its own (GTK 3 + WebKitGTK 4.1), loaded only by window
// runs: help and command-line runs never map GTK.
#include <filesystem>
#include <memory>

#include "base/result.h"
#include "shell/frontend.h"

namespace zentrova::shell {

struct GtkFrontendOptions {
  std::filesystem::path data_dir;  // the web view's website data lives under it
  std::string title;               // the window's title until the page sets one
};

// Loads the module (lib/zentrova/ beside the program, or the build tree's copy) and builds the window's
// front end. Fails with the cause when the module is missing or GTK cannot open a display.
[[nodiscard]] Result<std::unique_ptr<Frontend>> load_gtk_frontend(const GtkFrontendOptions& options);

}  // namespace zentrova::shell
