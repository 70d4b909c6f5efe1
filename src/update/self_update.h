#pragma once
// Replacing this installation by a newer release: which installations may replace themselves, and
// the download, verification, unpacking and swap of one release.
//
// An installation is the updater's own when all of these hold (checked before any request):
//   - the program's real path is <root>/bin/zentrova;
//   - <root>/zentrova-install.json is {"owner":"self-updater","platform":"linux-x86_64"} (only the
//     release archive carries it);
//   - <root> and its parent folder belong to the user running the program and are writable by it;
//   - <root> holds nothing beyond the release layout (bin, lib, share and the marker).
//
// The install downloads the archive over https into a new file beside <root>, hashing it as it
// arrives, verifies its signature, unpacks it (its top is the release layout) into a new sibling
// folder, checks the unpacked program and marker, then swaps by two renames: <root> becomes
// <root>.previous (removed at the next start) and the unpacked folder becomes <root>. Any failure
// leaves <root> as it was and removes the downloaded file and the unpacked folder.
//
// Log target "app_lib::updater".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/update_records.h"
#include "update/context.h"
#include "update/release_signature.h"

namespace zentrova::update {

inline constexpr std::string_view kInstallMarkerName = "zentrova-install.json";
// The real path of the running program (/proc/self/exe); empty when it cannot be read.
std::filesystem::path running_executable();

// The installation's root when it is the updater's own (above). Error: "this installation is not
// managed by the self-updater: " and the first rule it breaks.
[[nodiscard]] Result<std::filesystem::path> owned_install_root(const std::filesystem::path& executable);

// Removes <root>.previous left by an earlier update of an owned installation; does nothing otherwise.
// Failures are logged, never returned.
void remove_previous_install(const std::filesystem::path& executable);

// Receives each download event: "started" {"contentLength": n or null}, "progress" {"chunkLength": n}
// (bytes since the previous event, at least every 256 KiB and at the end), "finished" {}.
using DownloadEventSink = std::function<void(records::UpdateDownloadStage event, const nlohmann::json& data)>;

// Downloads `offer` over https into a new file named `file_prefix` and six random characters,
// hashing it as it arrives, and verifies its signature with the given trusted keys. Answers the
// verified file, which the caller removes; after a failure no file stays. Errors: "update download
// must use https: <url>", the signature's parse and verification errors, "failed to create the update
// download beside '<folder>': <cause>", "update download failed for '<url>': <cause>", "update download
// answered HTTP <status> for '<url>'", "failed to write the update download: <cause>".
[[nodiscard]] Result<std::filesystem::path> download_verified_release(const quotes::Context& app, const OfferedUpdate& offer,
                                                                      const std::filesystem::path& file_prefix,
                                                                      const std::vector<ReleasePublicKey>& keys,
                                                                      const DownloadEventSink& sink);

// Downloads, verifies, unpacks and swaps `offer` into `root` (an owned root) with the given trusted
// keys; "finished" is sent once the download verified. Errors: download_verified_release's, "failed
// to unpack the update: <cause>", "the update archive has no <what>", "failed to replace '<root>':
// <cause>". <root> is unchanged after any of them.
[[nodiscard]] Status install_release(const quotes::Context& app, const OfferedUpdate& offer,
                                     const std::filesystem::path& root, const std::vector<ReleasePublicKey>& keys,
                                     const DownloadEventSink& sink);

// The command: the offer named by `rid` for the installation of `executable`, its events sent as
// "updater:download" {event, data}. Refused before any request when the rid names no offer ("no
// update offered under rid '<rid>'"), another install runs ("an update is already being installed"),
// the installation is not owned, or the keys or signature do not read.
[[nodiscard]] Status download_and_install_update(Context& app, std::string_view rid,
                                                 const std::filesystem::path& executable);

}  // namespace zentrova::update
