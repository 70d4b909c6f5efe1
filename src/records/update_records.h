#pragma once
// The self-updater's replies (written only): an offered update and the release feed's metadata.
#include <optional>
#include <string>

#include "records/event.h"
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

// A step of an update's download: "started" (data: contentLength, the length the server announced or
// null), "progress" (data: chunkLength, the bytes received since the last step), "finished" (data: {}).
enum class UpdateDownloadStage { started, progress, finished };
ZENTROVA_ENUM(UpdateDownloadStage, "started", "progress", "finished");

struct UpdateDownloadEvent {
  UpdateDownloadStage event = UpdateDownloadStage::started;
  JsonObject data;
  bool operator==(const UpdateDownloadEvent&) const = default;
};

ZENTROVA_RECORD(UpdateCheckResult);
ZENTROVA_RECORD(ReleaseFeedMetadata);
ZENTROVA_RECORD(UpdateDownloadEvent);

inline constexpr Event<UpdateDownloadEvent> kUpdateDownloadEvent{"updater:download"};

}  // namespace zentrova::records
