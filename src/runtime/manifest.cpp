/*
 * Settles which address the runtime manifest is fetched from and checks the structure of what
 * comes back. An address from the caller, the environment or the built-in default passes through
 * the same completion step, so placeholders and base addresses behave alike whatever the source.
 * The checks stop at the first problem and return its text; they cover the presence of a signature
 * but leave verifying it to the signature code.
 */
#include "runtime/manifest.h"

#include <cstdlib>

#include "base/ascii.h"
#include "base/utf8.h"

namespace zentrova::runtime {
namespace {

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

// Exactly "https://" at the start, lower case, the text not trimmed.
bool is_https(std::string_view url) { return url.starts_with("https://"); }

// 64 hexadecimal digits are the 32 bytes of a SHA-256. Both cases are accepted here, so a
// comparison with a computed digest must not depend on case.
bool is_checksum(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The suffix has to begin with the closing quote: "linux-x64" with "' is missing url" gives
// manifest entry for platform 'linux-x64' is missing url.
std::string entry_msg(const std::string& platform, std::string_view suffix) {
  return "manifest entry for platform '" + platform + std::string(suffix);
}
std::string node_msg(const std::string& platform, std::string_view suffix) {
  return "manifest node artifact for platform '" + platform + std::string(suffix);
}

// Returns none when the entry passes, else the text of the first failing check. An entry has one
// of two shapes: with node data it also needs Playwright artifacts, without it the entry itself
// must name one archive.
std::optional<std::string> check_entry(const records::JsRuntimeManifestEntry& e) {
  const std::string& p = e.platform;
  if (is_blank(e.runtime_version)) return entry_msg(p, "' has empty runtimeVersion");
  if (e.installed_bytes == 0) return entry_msg(p, "' has non-positive byte sizes");
  if (!e.node) {
    if (!e.playwright_artifacts.empty()) return entry_msg(p, "' is missing node artifact metadata");
    // These three presence checks come before the values are looked at, since the lines after them
    // dereference the optionals.
    if (!e.url) return entry_msg(p, "' is missing url");
    if (!e.sha256) return entry_msg(p, "' is missing sha256");
    if (!e.download_bytes) return entry_msg(p, "' is missing downloadBytes");
    if (!is_https(*e.url)) return entry_msg(p, "' uses non-https URL");
    if (!is_checksum(*e.sha256) || *e.download_bytes == 0) return entry_msg(p, "' has invalid legacy checksum or size");
    return std::nullopt;
  }
  const auto& node = *e.node;
  if (!is_https(node.url)) return node_msg(p, "' uses non-https URL");
  if (!is_checksum(node.sha256) || node.download_bytes == 0) return node_msg(p, "' has invalid checksum or size");
  if (is_blank(node.extracted_binary_path)) return node_msg(p, "' is missing extractedBinaryPath");
  if (e.playwright_artifacts.empty()) return entry_msg(p, "' is missing Playwright artifacts");
  for (const auto& a : e.playwright_artifacts) {
    if (is_blank(a.name) || is_blank(a.revision) || is_blank(a.install_subdir))
      return "manifest Playwright artifact for platform '" + p + "' is missing required fields";
    if (!is_https(a.url) || !is_checksum(a.sha256) || a.download_bytes == 0)
      return "manifest Playwright artifact '" + a.name + "' for platform '" + p + "' has invalid URL, checksum, or size";
  }
  return std::nullopt;
}

}  // namespace

std::string default_manifest_url() {
  return "https://" + std::string(kManifestDefaultHost) + "/ztv/js-runtime/manifest.json";
}

std::optional<std::string> runtime_env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view raw(v);
  if (!is_valid_utf8(raw)) return std::nullopt;
  auto trimmed = trim_white_space(raw);
  if (trimmed.empty()) return std::nullopt;
  // Returns a copy because the text behind getenv belongs to the environment and may change or go
  // away when a variable is set.
  return std::string(trimmed);
}

Result<std::string> resolve_manifest_url_for_platform(std::string_view url, std::string_view platform_key) {
  const std::string_view text = trim_white_space(url);
  if (text.empty()) return fail("manifestUrl must not be empty");
  constexpr std::string_view kPlaceholder = "{platform}";
  if (text.find(kPlaceholder) != std::string_view::npos) {
    std::string out;
    std::string_view rest = text;
    for (auto at = rest.find(kPlaceholder); at != std::string_view::npos; at = rest.find(kPlaceholder)) {
      out.append(rest.substr(0, at)).append(platform_key);
      // Moving past the placeholder means the inserted key is not searched again, so the loop ends
      // whatever the key contains.
      rest.remove_prefix(at + kPlaceholder.size());
    }
    out.append(rest);
    return out;
  }
  // The built-in default ends this way, which is how one document serves all platforms.
  if (text.ends_with(".json")) return std::string(text);
  std::string_view base = text;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/" + std::string(platform_key) + "/manifest.json";
}

Result<ManifestUrlChoice> resolve_auto_manifest_url_with_source(std::string_view platform_key) {
  // Tested before the environment is read, so a variable cannot supply an address for a platform
  // that has no manifest.
  if (platform_key == "unknown") return ManifestUrlChoice{std::nullopt, std::string(kSourceUnsupportedPlatform)};
  std::string value;
  std::string_view source;
  // The two variables differ in precedence and label only. Both are completed by the same rules,
  // so a base ending in ".json" is used as it is.
  if (auto u = runtime_env_text("ZENTROVA_JS_RUNTIME_MANIFEST_URL")) {
    value = std::move(*u);
    source = kSourceEnvUrl;
  } else if (auto b = runtime_env_text("ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL")) {
    value = std::move(*b);
    source = kSourceEnvBaseUrl;
  } else {
    value = default_manifest_url();
    source = kSourceDefault;
  }
  auto url = resolve_manifest_url_for_platform(value, platform_key);
  if (!url) return fail(url.error());
  return ManifestUrlChoice{std::move(*url), std::string(source)};
}

bool manifest_server_configured(std::string_view platform_key) {
  auto choice = resolve_auto_manifest_url_with_source(platform_key);
  if (!choice || !choice->url) return false;
  std::string_view rest = *choice->url;
  const auto scheme_end = rest.find("://");
  if (scheme_end != std::string_view::npos) rest.remove_prefix(scheme_end + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // An IPv6 address in brackets contains colons of its own, so it is not cut at the first one.
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  while (host.ends_with('.')) host.remove_suffix(1);
  const std::string lower = ascii_lower(host);
  return !lower.empty() && lower != "invalid" && !lower.ends_with(".invalid");
}

bool on_demand_js_runtime_install_enabled() {
  auto v = runtime_env_text("ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL");
  if (!v) return true;
  for (char& c : *v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return !(*v == "0" || *v == "no" || *v == "off" || *v == "false");
}

Result<records::JsRuntimeManifest> parse_and_validate_manifest(std::string_view bytes) {
  auto manifest = records::from_text<records::JsRuntimeManifest>(bytes);
  if (!manifest) return fail("failed to parse runtime manifest JSON: " + manifest.error());
  if (manifest->schema_version != 1 && manifest->schema_version != 2)
    return fail("unsupported runtime manifest schemaVersion: " + std::to_string(manifest->schema_version));
  if (is_blank(manifest->signature)) return fail("runtime manifest missing signature");
  // All entries are checked, not just the one for this platform, so a malformed entry for another
  // platform rejects the whole manifest.
  for (const auto& entry : manifest->entries)
    if (auto err = check_entry(entry)) return fail(std::move(*err));
  return std::move(*manifest);
}

}  // namespace zentrova::runtime
