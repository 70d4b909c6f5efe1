#pragma once
// The command table: every command the interface can call, registered on one dispatcher.
#include "shell/dispatch.h"

namespace zentrova::shell {

// Registers every command built so far.
void register_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
