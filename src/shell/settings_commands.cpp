/*
 * Binds the settings commands to the settings module: each handler runs on the session context and
 * turns the outcome into a JSON reply.
 */
#include "shell/settings_commands.h"

#include "settings/app_state_ops.h"

namespace zentrova::shell {

void register_settings_commands(Dispatcher& dispatcher) {
  dispatcher.add_sync("get_settings", [](session::Context& app, const Call&) -> Result<std::string> {
    return reply_json(settings::get_settings(app));
  });
  dispatcher.add_sync("save_settings", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto s = call.arg<settings::AppSettings>("settings");
    // An argument that cannot be read ends the command before anything is stored.
    if (!s) return fail(s.error());
    auto saved = settings::save_settings(app, *s);
    if (!saved) return fail(saved.error());
    return reply_json(*saved);
  });
}

}  // namespace zentrova::shell
