/*
 * Works out what a runtime install would download for one platform, and how much, while fetching
 * nothing but the manifest itself. The manifest URL comes from the request or from automatic
 * selection; the manifest is then downloaded, parsed and checked against its signature before its
 * single entry for the platform is turned into named components and a total. Each step returns its
 * error at once, so a plan exists only if all of them succeeded. The field tables at the top pair
 * the plan's members with their record names.
 */
#include "runtime/plan.h"

#include <limits>

#include "base/logging.h"
#include "runtime/download.h"
#include "runtime/manifest_signature.h"

namespace zentrova::records {

const std::vector<FieldDesc<runtime::JsRuntimeDownloadPlanComponent>>&
RecordDesc<runtime::JsRuntimeDownloadPlanComponent>::fields() {
  using R = runtime::JsRuntimeDownloadPlanComponent;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<FieldDesc<R>> f{field("name", &R::name), field("downloadBytes", &R::download_bytes)};
  return f;
}

const std::vector<FieldDesc<runtime::JsRuntimeDownloadPlan>>& RecordDesc<runtime::JsRuntimeDownloadPlan>::fields() {
  using R = runtime::JsRuntimeDownloadPlan;
  static const std::vector<FieldDesc<R>> f{field("platform", &R::platform),
                                           field("runtimeVersion", &R::runtime_version),
                                           field("manifestSource", &R::manifest_source),
                                           field("manifestUrl", &R::manifest_url),
                                           field("totalDownloadBytes", &R::total_download_bytes),
                                           field("components", &R::components)};
  return f;
}

}  // namespace zentrova::records

namespace zentrova::runtime {
namespace {

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares before adding because the unsigned sum would wrap around. With b = 2, any a above
  // kMax - 2 yields kMax, while a = kMax - 2 still adds up exactly.
  return a > kMax - b ? kMax : a + b;
}

}  // namespace

Result<JsRuntimeDownloadPlan> get_js_runtime_download_plan(const quotes::Context& app,
                                                           const std::optional<records::JsRuntimeInstallRequest>& request,
                                                           std::string_view platform_key) {
  std::string url;
  std::string source;
  // A URL in the request takes precedence, and if it cannot be resolved the call fails instead of
  // falling back to automatic selection.
  if (request && request->manifest_url) {
    auto completed = resolve_manifest_url_for_platform(*request->manifest_url, platform_key);
    if (!completed) return fail(completed.error());
    url = std::move(*completed);
    source = kSourceRequest;
  } else {
    auto choice = resolve_auto_manifest_url_with_source(platform_key);
    if (!choice) return fail(choice.error());
    // Selection can succeed and still find no URL, which is a separate case from its failure
    // above.
    if (!choice->url) return fail("runtime manifest URL is unavailable for this platform");
    url = std::move(*choice->url);
    source = std::move(choice->source);
  }
  log::get("app_lib::sidecar_runtime")
      ->info("get_js_runtime_download_plan: manifest source='{}' platform='{}' url='{}'", source, platform_key, url);

  DownloadContext context;
  context.url = url;
  auto bytes = download_bytes_with_progress(app, context);
  if (!bytes) return fail(bytes.error().message);
  // Parsing has to come first because the signed text is rebuilt from the parsed values; no entry
  // is read until the signature has been accepted.
  auto manifest = parse_and_validate_manifest(*bytes);
  if (!manifest) return fail(manifest.error());
  if (auto verified = verify_manifest_signature(*manifest); !verified) return fail(verified.error());

  // Points into the manifest's own list, so the manifest must outlive every use of it below.
  const records::JsRuntimeManifestEntry* entry = nullptr;
  std::size_t matches = 0;
  for (const auto& e : manifest->entries) {
    if (e.platform != platform_key) continue;
    // Counts on after the first hit so that duplicate entries are refused and the error can give
    // their number. Past the check below, the entry pointer is not null.
    ++matches;
    entry = &e;
  }
  if (matches != 1) {
    return fail("expected exactly one manifest entry for platform '" + std::string(platform_key) + "', found " +
                std::to_string(matches));
  }

  JsRuntimeDownloadPlan plan;
  plan.platform = std::string(platform_key);
  plan.runtime_version = entry->runtime_version;
  plan.manifest_source = std::move(source);
  plan.manifest_url = std::move(url);
  // An entry with a Node part is listed piece by piece, and its own archive size is ignored.
  // Otherwise the whole runtime is one archive, and a size the manifest leaves out counts as 0.
  if (entry->node) {
    plan.components.push_back({"Node.js runtime", entry->node->download_bytes});
    for (const auto& a : entry->playwright_artifacts) plan.components.push_back({"Playwright " + a.name, a.download_bytes});
  } else {
    plan.components.push_back({"Runtime archive", entry->download_bytes.value_or(0)});
  }
  // Sizes of 30, 100 and 20 bytes total 150; a sum too large for 64 bits stays at the maximum.
  for (const auto& c : plan.components)
    plan.total_download_bytes = add_saturating(plan.total_download_bytes, c.download_bytes);
  return plan;
}

}  // namespace zentrova::runtime
