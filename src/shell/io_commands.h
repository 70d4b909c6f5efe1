#pragma once
#include "shell/dispatch.h"

namespace zentrova::shell {

// export_csv, export_excel.
void register_io_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
