#pragma once
// The settings commands: get_settings and save_settings.
#include "shell/dispatch.h"

namespace zentrova::shell {

// get_settings (no arguments; any arguments, a byte body included, are ignored) answers the
// settings; save_settings ("settings": AppSettings) stores them and answers them as given.
void register_settings_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
