/*
 * Lists the JSON keys of the updater's replies and of its download event, in tables built on first
 * use and then shared.
 */
#include "records/update_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<UpdateCheckResult>>& RecordDesc<UpdateCheckResult>::fields() {
  using R = UpdateCheckResult;
  static const std::vector<FieldDesc<R>> f{field("rid", &R::rid),
                                           field("currentVersion", &R::current_version),
                                           field("version", &R::version),
                                           field("date", &R::date),
                                           field("body", &R::body),
                                           field("rawJson", &R::raw_json),
                                           field("selfUpdatable", &R::self_updatable)};
  return f;
}

const std::vector<FieldDesc<ReleaseFeedMetadata>>& RecordDesc<ReleaseFeedMetadata>::fields() {
  using R = ReleaseFeedMetadata;
  static const std::vector<FieldDesc<R>> f{field("version", &R::version), field("pubDate", &R::pub_date)};
  return f;
}

// The event key takes the text of the stage, while data is a free JSON object whose keys depend on
// that stage. This table does not tie the two together, so the sender must pair them, for instance
// "progress" with {"chunkLength": 4096}.
const std::vector<FieldDesc<UpdateDownloadEvent>>& RecordDesc<UpdateDownloadEvent>::fields() {
  using R = UpdateDownloadEvent;
  static const std::vector<FieldDesc<R>> f{field("event", &R::event), field("data", &R::data)};
  return f;
}

}  // namespace zentrova::records
