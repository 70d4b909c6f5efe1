#pragma once
// The self-updater's commands: the check, the install of an offered update, and the release feed's
// metadata. They act on the running program's own installation; the check and the install are
// registered to run on the blocking pool, as they wait on downloads.
#include <optional>
#include <string_view>

#include "base/result.h"
#include "records/update_records.h"
#include "session/context.h"

namespace zentrova::shell {

// Null when nothing newer is offered for this platform, else the offer; `selfUpdatable` tells whether
// this installation is the updater's own. Errors: the feed's (update/feed.h).
[[nodiscard]] Result<std::optional<records::UpdateCheckResult>> check_for_updates(session::Context& app);

// Installs the offer named by `rid`, sending "updater:download" events; the new
// version runs from the next start. Errors: update/self_update.h.
[[nodiscard]] Status download_and_install_update(session::Context& app, std::string_view rid);

// The feed's {version, pubDate}, or null when it cannot be read; never an error.
std::optional<records::ReleaseFeedMetadata> get_release_feed_metadata(session::Context& app);

}  // namespace zentrova::shell
