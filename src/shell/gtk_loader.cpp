#include "shell/gtk_loader.h"

namespace zentrova::shell {

Result<std::unique_ptr<Frontend>> load_gtk_frontend(const GtkFrontendOptions&) {
  return fail("the window module is not part of this build");
}

}  // namespace zentrova::shell
