#pragma once
// The command table: every command the interface can call, one row per command, registered on one
// dispatcher.
#include <span>
#include <string_view>
#include <vector>

#include "shell/dispatch.h"

namespace zentrova::shell {

enum class Runs {
  sync,      // on the thread that dispatches the call
  async,     // on a worker of the asynchronous runtime
  blocking,  // asynchronous, as one task of the blocking pool (long file and network work)
};

// One command. `run` decodes the call's arguments under `keys`, in that order (the first argument
// that fails answers its "invalid args ..." text and the operation does not run), runs the operation
// and answers its reply text or its error text unchanged. Rows are built by command_row.h.
struct Command {
  using Run = Result<std::string> (*)(session::Context& app, const Call& call, std::span<const std::string_view> keys);
  std::string_view name;
  Runs runs = Runs::sync;
  std::vector<std::string_view> keys;
  Run run = nullptr;
};

// Every command built so far, grouped by family; names are unique. The rows live as long as the
// process.
std::span<const Command> command_table();

// Registers every row of command_table() on the dispatcher.
void register_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
