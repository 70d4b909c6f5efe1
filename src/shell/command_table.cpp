#include "shell/command_table.h"

#include "shell/history_commands.h"
#include "shell/io_commands.h"
#include "shell/lifecycle_commands.h"
#include "shell/portfolio_commands.h"
#include "shell/quote_commands.h"
#include "shell/settings_commands.h"

namespace zentrova::shell {

void register_commands(Dispatcher& dispatcher) {
  register_settings_commands(dispatcher);
  register_io_commands(dispatcher);
  register_history_commands(dispatcher);
  register_lifecycle_commands(dispatcher);
  register_portfolio_commands(dispatcher);
  register_quote_commands(dispatcher);
}

}  // namespace zentrova::shell
