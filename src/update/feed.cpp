/*
 * Finds, downloads and reads the release feed, then decides whether it offers this build something
 * newer. Both public readers resolve the address, fetch and parse in that order;
 * check_release_feed goes on to compare versions and records an offer in UpdaterState, while
 * read_release_feed_metadata leaves that state alone and turns errors into log lines. The
 * signature is only carried along as text here and is not verified by the check.
 */
#include "update/feed.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "quotes/quote_http.h"
#include "runtime/manifest.h"
#include "settings/http_client.h"
#include "update/semver.h"

namespace zentrova::update {
namespace {

constexpr std::string_view kTarget = "app_lib::updater";

// Returns a copy, so the result does not depend on the argument's lifetime; a text of nothing but
// white space becomes empty.
std::string trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A text field: absent or null is none; any other non-text fails.
Result<std::optional<std::string>> text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("release feed field '{}' is not a text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<std::string> update_feed_url() {
  if (auto env = runtime::runtime_env_text(std::string(kUpdateFeedUrlEnv).c_str())) {
    if (!env->starts_with("https://")) return fail(fmt::format("{} must be an https address: {}", kUpdateFeedUrlEnv, *env));
    return *env;
  }
  return "https://" + std::string(runtime::kManifestDefaultHost) + "/ztv/latest.json";
}

std::string release_archive_name(std::string_view version) {
  return fmt::format("zentrova-{}-{}.tar.xz", version, kUpdatePlatformKey);
}

Result<ReleaseFeed> parse_release_feed(std::string_view body) {
  // With exceptions turned off, malformed text comes back as a discarded value, which has to be
  // tested before any other use.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return fail("release feed is not a JSON object: not JSON");
  if (!j.is_object()) return fail("release feed is not a JSON object: " + std::string(j.type_name()));
  ReleaseFeed feed;
  auto version = text_field(j, "version");
  if (!version) return fail(version.error());
  // A version of white space alone counts as missing.
  if (!*version || trimmed(**version).empty()) return fail("release feed has no version");
  feed.version = trimmed(**version);
  auto pub_date = text_field(j, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  // A blank date is treated as absent, whereas the notes below are kept exactly as sent, even when
  // empty.
  if (*pub_date && !trimmed(**pub_date).empty()) feed.pub_date = trimmed(**pub_date);
  auto notes = text_field(j, "notes");
  if (!notes) return fail(notes.error());
  feed.notes = *notes;

  if (auto platforms = j.find("platforms"); platforms != j.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("release feed field 'platforms' is not an object");
    if (auto entry = platforms->find(kUpdatePlatformKey); entry != platforms->end() && !entry->is_null()) {
      const std::string bad = fmt::format("release feed entry {} needs an https url and a signature", kUpdatePlatformKey);
      if (!entry->is_object()) return fail(bad);
      auto url = text_field(*entry, "url");
      auto signature = text_field(*entry, "signature");
      // A field of the wrong type gets the same message as a missing one. The order matters: each
      // result is tested before it is dereferenced.
      if (!url || !*url || !(*url)->starts_with("https://") || !signature || !*signature || (*signature)->empty()) {
        return fail(bad);
      }
      ReleaseDownload download{**url, **signature, std::nullopt};
      if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
        // The size may be left out, but a present one must be a non-negative integer: 1024 passes,
        // while -1, 10.5 and "1024" fail the whole feed.
        if (!size->is_number_unsigned()) return fail("release feed field 'size' is not a byte count");
        download.size = size->get<std::uint64_t>();
      }
      feed.download = std::move(download);
    }
  }
  // Moved last, because the lookups above read from j; the fields already filled hold their own
  // copies.
  feed.raw = std::move(j);
  return feed;
}

Result<ReleaseFeed> fetch_release_feed(const quotes::Context& app, const std::string& url) {
  auto client = quotes::build_http_client(app);
  if (!client) return fail(client.error());
  settings::HttpRequestOptions options;
  // Starts from the client's own limits, so that only the body limit changes, to 1 << 20 = 1048576
  // bytes.
  settings::HttpLimits limits = client->limits();
  limits.max_body_bytes = 1 << 20;
  options.limits = limits;
  // Keeps the https rule of update_feed_url in force after a redirect as well.
  options.https_redirects_only = true;
  auto response = client->get(url, options);
  if (!response) return fail(fmt::format("release feed request failed for '{}': {}", url, response.error().message));
  if (!response->is_success()) {
    return fail(fmt::format("release feed answered HTTP {} for '{}'", response->status_text(), url));
  }
  return parse_release_feed(response->body);
}

Result<std::optional<records::UpdateCheckResult>> check_release_feed(Context& app, std::string_view current_version,
                                                                     bool self_updatable) {
  using Answer = std::optional<records::UpdateCheckResult>;
  // Parsed before the request, so an unreadable running version fails without touching the
  // network.
  auto running = parse_semver(current_version);
  if (!running) return fail(running.error());
  auto url = update_feed_url();
  if (!url) return fail(url.error());
  auto feed = fetch_release_feed(app, *url);
  if (!feed) return fail(feed.error());
  // Read before the platform entry is looked at, so a malformed feed version is an error even when
  // there is nothing to install.
  auto offered = parse_semver(feed->version);
  if (!offered) return fail(offered.error());
  auto log = log::get(kTarget);
  if (!feed->download) {
    log->info("update check: feed version {} has no {} entry", feed->version, kUpdatePlatformKey);
    return Answer();
  }
  // An equal version is no offer: 1.4.0 against 1.4.0 compares as 0 and ends here, as does an
  // older feed.
  if (compare_semver(*offered, *running) <= 0) {
    log->info("update check: feed version {} is not newer than {}", feed->version, current_version);
    return Answer();
  }
  records::UpdateCheckResult out;
  {
    UpdaterState& state = app.updater_state();
    std::lock_guard lock(state.mutex);
    // Numbering and storing share one lock, so concurrent checks get different rids. The counter
    // is raised before use, and a repeated check adds an entry without replacing the earlier one.
    out.rid = std::to_string(++state.last_rid);
    state.offers[out.rid] = OfferedUpdate{feed->version, feed->download->url, feed->download->signature,
                                          feed->download->size};
  }
  out.current_version = std::string(current_version);
  out.version = feed->version;
  out.date = feed->pub_date;
  out.body = feed->notes;
  out.raw_json = records::JsonObject{feed->raw};
  out.self_updatable = self_updatable;
  log->info("update check: version {} offered (current {}, rid {})", out.version, out.current_version, out.rid);
  return Answer(std::move(out));
}

std::optional<records::ReleaseFeedMetadata> read_release_feed_metadata(const quotes::Context& app) {
  auto log = log::get(kTarget);
  auto url = update_feed_url();
  if (!url) {
    log->warn("release feed metadata: {}", url.error());
    return std::nullopt;
  }
  auto feed = fetch_release_feed(app, *url);
  if (!feed) {
    log->warn("release feed metadata: {}", feed.error());
    return std::nullopt;
  }
  // The version is passed on as text, without being parsed or compared, and a feed with no entry
  // for this platform still answers.
  return records::ReleaseFeedMetadata{feed->version, feed->pub_date};
}

}  // namespace zentrova::update
