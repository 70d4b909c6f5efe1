#pragma once
// The command table: every command the interface can call, one row per command, registered on one
// dispatcher.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_form.h"
#include "shell/dispatch.h"

namespace zentrova::shell {

enum class Runs {
  sync,      // on the thread that dispatches the call
  async,     // on a worker of the asynchronous runtime
  blocking,  // asynchronous, as one task of the blocking pool (long file and network work)
};

// A command's arguments ("key: Type", or "key?: Type" for one that may be left out, in key order) and
// its reply's type, in TypeScript notation.
struct CommandShape {
  std::vector<std::string> args;
  std::string reply;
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
  // Describes the row; the records it names are added to the declarations.
  CommandShape (*shape)(records::Declarations& decls, std::span<const std::string_view> keys) = nullptr;
};

// An event the core sends the page, with its payload's shape ("null" for none).
struct EventRow {
  std::string_view name;
  std::string (*payload_shape)(records::Declarations& decls, records::Form form) = nullptr;
};

// Every event the core sends the page (records/events.h).
std::span<const EventRow> event_table();

// Every command built so far, grouped by family; names are unique. The rows live as long as the
// process.
std::span<const Command> command_table();

// Registers every row of command_table() on the dispatcher.
void register_commands(Dispatcher& dispatcher);

}  // namespace zentrova::shell
