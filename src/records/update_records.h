#pragma once
// The self-updater's replies (written only): an offered update and the release feed's metadata.
#include <optional>
#include <string>

#include "records/json_form.h"

namespace zentrova::records {

// The reply of check_for_updates when a newer release exists. `rid` names the offer for
// download_and_install_update; `rawJson` is the feed as read; `selfUpdatable` tells whether this
// installation may replace itself.
struct UpdateCheckResult {
  std::string rid;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  JsonObject raw_json;
  bool self_updatable = false;
  bool operator==(const UpdateCheckResult&) const = default;
};

// The reply of get_release_feed_metadata.
struct ReleaseFeedMetadata {
  std::string version;
  std::optional<std::string> pub_date;
  bool operator==(const ReleaseFeedMetadata&) const = default;
};

ZENTROVA_RECORD(UpdateCheckResult);
ZENTROVA_RECORD(ReleaseFeedMetadata);

}  // namespace zentrova::records
