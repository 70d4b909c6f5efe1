#include "shell/update_commands.h"

#include <string>

#include "base/version.h"
#include "update/feed.h"
#include "update/self_update.h"

namespace zentrova::shell {

// Both run as tasks of the blocking pool (their command rows say so): each waits on the network.
Result<std::optional<records::UpdateCheckResult>> check_for_updates(session::Context& app) {
  const bool owned = static_cast<bool>(update::owned_install_root(update::running_executable()));
  return update::check_release_feed(app, kAppVersion, owned);
}

Status download_and_install_update(session::Context& app, std::string_view rid) {
  return update::download_and_install_update(app, rid, update::running_executable());
}

std::optional<records::ReleaseFeedMetadata> get_release_feed_metadata(session::Context& app) {
  return update::read_release_feed_metadata(app);
}

}  // namespace zentrova::shell
