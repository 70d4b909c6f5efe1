/*
 * Turns two export functions of one signature into command handlers through a single factory,
 * which decodes the payload and suggested name, runs the export and replies with its text or null.
 */
#include "shell/io_commands.h"

#include "io/export_ops.h"

namespace zentrova::shell {
namespace {

using Export = Result<std::optional<std::string>> (*)(session::Context&, const records::ExportPayload&, std::string_view);

Handler export_handler(Export run) {
  return [run](session::Context& app, const Call& call) -> Result<std::string> {
    auto payload = call.arg<records::ExportPayload>("payload");
    if (!payload) return fail(payload.error());
    auto name = call.arg<std::string>("suggestedName");
    if (!name) return fail(name.error());
    auto path = run(app, *payload, *name);
    if (!path) return fail(path.error());
    // The outer Result was checked above; an empty inner optional is a success without a text.
    return *path ? reply_text(**path) : reply_null();
  };
}

}  // namespace

void register_io_commands(Dispatcher& dispatcher) {
  dispatcher.add_sync("export_csv", export_handler(&io::export_csv));
  dispatcher.add_sync("export_excel", export_handler(&io::export_excel));
}

}  // namespace zentrova::shell
