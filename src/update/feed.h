#pragma once
// The release feed: where it is, how it reads, and what a check makes of it.
//
// The feed is one JSON object: {"version", "pub_date", "notes", "platforms": {"linux-x86_64": {"url",
// "signature", "size"}}}. Only "version" is required; a feed without an entry for this platform
// offers nothing to this build.
//
// Log target "app_lib::updater".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "quotes/context.h"
#include "records/update_records.h"
#include "update/context.h"

namespace zentrova::update {

// Replaces the feed's address; it must be an https address.
inline constexpr std::string_view kUpdateFeedUrlEnv = "ZENTROVA_UPDATE_FEED_URL";
inline constexpr std::string_view kUpdatePlatformKey = "linux-x86_64";

// ZENTROVA_UPDATE_FEED_URL when set, else "https://" + the publisher's host + "/ztv/latest.json".
// Error: "ZENTROVA_UPDATE_FEED_URL must be an https address: <value>".
[[nodiscard]] Result<std::string> update_feed_url();

// The archive a release of `version` is published as: "zentrova-<version>-linux-x86_64.tar.xz".
std::string release_archive_name(std::string_view version);

struct ReleaseDownload {
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
};

struct ReleaseFeed {
  std::string version;                  // trimmed, not yet read as a version
  std::optional<std::string> pub_date;  // trimmed; none when absent or empty
  std::optional<std::string> notes;
  std::optional<ReleaseDownload> download;  // this platform's entry
  nlohmann::json raw;                       // the whole feed as read
};

// Errors: "release feed is not a JSON object: <cause>", "release feed has no version",
// "release feed field '<key>' is not <kind>", "release feed entry linux-x86_64 needs an https url and
// a signature".
[[nodiscard]] Result<ReleaseFeed> parse_release_feed(std::string_view body);

// Fetches the feed at `url` with the settings' client (proxy included). Errors: the client's, "release
// feed request failed for '<url>': <cause>", "release feed answered HTTP <status> for '<url>'", the
// parse errors above.
[[nodiscard]] Result<ReleaseFeed> fetch_release_feed(const quotes::Context& app, const std::string& url);

// The check: reads the feed and compares its version with `current_version`. Nothing when the feed has
// no entry for this platform or its version is not newer; otherwise the offer, remembered under a new
// rid for download_and_install_update. `self_updatable` is carried into the reply. Errors: the feed's
// address and fetch errors, "invalid version '<text>'" for the feed's or the running version.
[[nodiscard]] Result<std::optional<records::UpdateCheckResult>> check_release_feed(Context& app,
                                                                                   std::string_view current_version,
                                                                                   bool self_updatable);

// The feed's version and publication time, read the way the interface detects a newer build of the
// same version; none on any failure (logged at warn), never an error.
std::optional<records::ReleaseFeedMetadata> read_release_feed_metadata(const quotes::Context& app);

}  // namespace zentrova::update
