#pragma once
// The published runtime manifest: where it is fetched from, the switch that turns the on-demand
// runtime install off, and the structural checks a downloaded manifest passes before anything in it
// is used. Every call reads the environment afresh; nothing is cached. Thread-safe.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "records/runtime_records.h"

namespace zentrova::runtime {

// The manifest platform key of this build: "linux-x64", "linux-arm64", or "unknown" (no manifest).
inline constexpr std::string_view kManifestPlatformKey =
#if defined(__x86_64__)
    "linux-x64";
#elif defined(__aarch64__)
    "linux-arm64";
#else
    "unknown";
#endif

// The publisher's host. A name under ".invalid" until the publisher has one, so the default address
// never reaches a real server.
inline constexpr std::string_view kManifestDefaultHost = "runtime.zentrova.invalid";
// "https://" + host + "/ztv/js-runtime/manifest.json": one manifest for every platform.
[[nodiscard]] std::string default_manifest_url();

// Source labels of a resolved manifest address.
inline constexpr std::string_view kSourceRequest = "request:manifestUrl";
inline constexpr std::string_view kSourceEnvUrl = "env:ZENTROVA_JS_RUNTIME_MANIFEST_URL";
inline constexpr std::string_view kSourceEnvBaseUrl = "env:ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL";
inline constexpr std::string_view kSourceDefault = "default:JS_RUNTIME_MANIFEST_DEFAULT_BASE_URL";
inline constexpr std::string_view kSourceUnsupportedPlatform = "localFallbackUnsupportedPlatform";

// An environment variable as text: unset when missing, not valid UTF-8, or blank; else trimmed.
[[nodiscard]] std::optional<std::string> runtime_env_text(const char* name);

// Completes a manifest address for `platform_key`, after trimming: every "{platform}" is replaced; a
// text ending in ".json" is used as it is; any other text is a base: trailing slashes removed, then
// "/<platform>/manifest.json" appended. The scheme is not checked. Error: "manifestUrl must not be
// empty" for a blank text.
[[nodiscard]] Result<std::string> resolve_manifest_url_for_platform(std::string_view url, std::string_view platform_key);

struct ManifestUrlChoice {
  std::optional<std::string> url;  // none only with kSourceUnsupportedPlatform
  std::string source;
  bool operator==(const ManifestUrlChoice&) const = default;
};

// The address when the caller names none, first match wins: platform "unknown" (no address),
// ZENTROVA_JS_RUNTIME_MANIFEST_URL, ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL, the built-in default; each
// completed as above.
[[nodiscard]] Result<ManifestUrlChoice> resolve_auto_manifest_url_with_source(std::string_view platform_key);

// Whether an install has a manifest server to ask: the automatic address (above) exists and names
// a host that is not under ".invalid" (the built-in default's while the publisher has none). The
// on-demand install stays usable against an address set in the environment.
[[nodiscard]] bool manifest_server_configured(std::string_view platform_key);

// ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL: off only for "0", "no", "off" or "false" (ASCII case
// ignored, trimmed); on when unset or anything else.
[[nodiscard]] bool on_demand_js_runtime_install_enabled();

// Reads the downloaded document strictly (unknown keys ignored, repeated keys, missing fields and bad
// types rejected) and checks its structure; the first failing check's text is the error. Entries are
// not matched against the running platform and the signature is not verified here.
[[nodiscard]] Result<records::JsRuntimeManifest> parse_and_validate_manifest(std::string_view bytes);

}  // namespace zentrova::runtime
