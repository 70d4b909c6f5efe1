#pragma once
// The download plan the interface shows before an install: what the signed manifest's entry for
// this platform would download, and how large each download is. Writes nothing, takes no operation
// slot and sends no progress events, so it may run beside an install or uninstall.
//
// Log target "app_lib::sidecar_runtime".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quotes/context.h"
#include "records/json_form.h"
#include "records/payload_records.h"
#include "runtime/manifest.h"

namespace zentrova::runtime {

struct JsRuntimeDownloadPlanComponent {
  std::string name;  // "Node.js runtime", "Playwright <artifact name>" or "Runtime archive"
  std::uint64_t download_bytes = 0;
  bool operator==(const JsRuntimeDownloadPlanComponent&) const = default;
};

struct JsRuntimeDownloadPlan {
  std::string platform;           // the manifest platform key
  std::string runtime_version;
  std::string manifest_source;    // the address's source label ("request:manifestUrl", …)
  std::string manifest_url;       // the completed address
  std::uint64_t total_download_bytes = 0;  // held at the largest value instead of overflowing
  std::vector<JsRuntimeDownloadPlanComponent> components;
  bool operator==(const JsRuntimeDownloadPlan&) const = default;
};

// Resolves the manifest address (the request's `manifestUrl` completed for `platform_key`, else the
// automatic choice; `forceReinstall` is ignored), downloads the manifest without events, validates
// and verifies it, selects the one entry for `platform_key` and lists its downloads: an artifact
// entry's Node.js archive then its browser archives in manifest order (npm packages are neither
// listed nor counted), or a legacy entry's single archive. Errors are the texts of the steps
// unchanged, "runtime manifest URL is unavailable for this platform", and "expected exactly one
// manifest entry for platform '<key>', found <n>". Blocks the calling thread for the download.
[[nodiscard]] Result<JsRuntimeDownloadPlan> get_js_runtime_download_plan(
    const quotes::Context& app, const std::optional<records::JsRuntimeInstallRequest>& request,
    std::string_view platform_key = kManifestPlatformKey);

}  // namespace zentrova::runtime

namespace zentrova::records {
ZENTROVA_RECORD(runtime::JsRuntimeDownloadPlanComponent);
ZENTROVA_RECORD(runtime::JsRuntimeDownloadPlan);
}  // namespace zentrova::records
