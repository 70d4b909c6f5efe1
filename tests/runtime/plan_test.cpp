/*
 * Builds download plans from signed manifests handed out by a local TLS server, and checks what
 * the caller gets back: the components in order, the byte total, the address and its source, or
 * the error text. The fixture sets the environment so that the test key and the server's
 * certificate are accepted and no address comes in from outside. serve() signs a manifest and
 * publishes it; the call under test then fetches, reads and verifies it and picks the entry for
 * the platform. The signature test puts its documents together itself.
 */
#include "runtime/plan.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

#include "runtime/manifest_signature.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/manifest_signer.h"
#include "support/temp_dir.h"
#include "support/tls_loopback_server.h"

namespace zentrova::runtime {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

const std::string kSha(64, 'c');

// The npm artifact's 7 bytes are not part of a plan: with 50 for node and 100 for a browser, the
// expected total is 150 and npm has no component.
json node_entry(std::string platform, std::uint64_t node_bytes, json browsers) {
  return {{"runtimeVersion", "2026.2"},
          {"nodeVersion", "22.12.0"},
          {"playwrightVersion", "1.49.1"},
          {"platform", std::move(platform)},
          {"installedBytes", 1000},
          {"node",
           {{"url", "https://h.test/node.tar.xz"},
            {"sha256", kSha},
            {"downloadBytes", node_bytes},
            {"extractedBinaryPath", "node/bin/node"}}},
          {"playwrightArtifacts", std::move(browsers)},
          {"npmArtifacts", json::array({{{"name", "playwright-core"},
                                         {"version", "1.49.1"},
                                         {"url", "https://h.test/pc.tgz"},
                                         {"sha256", kSha},
                                         {"downloadBytes", 7}}})}};
}

json browser(std::string name, std::uint64_t bytes) {
  return {{"name", name},   {"revision", "1"},        {"url", "https://h.test/" + name + ".zip"},
          {"sha256", kSha}, {"downloadBytes", bytes}, {"installSubdir", name + "-1"}};
}

// Has neither a node artifact nor artifact lists, so the plan shows a single "Runtime archive"
// with the entry's own downloadBytes.
json legacy_entry(std::string platform, std::uint64_t bytes) {
  return {{"runtimeVersion", "legacy-3"},    {"nodeVersion", "20.0.0"},         {"playwrightVersion", "1.40.0"},
          {"platform", std::move(platform)}, {"url", "https://h.test/all.zip"}, {"sha256", kSha},
          {"downloadBytes", bytes},          {"installedBytes", 2000}};
}

class PlanTest : public ::testing::Test {
 protected:
  // Serves `entries` as a manifest signed by the test key at `path`.
  std::string serve(const std::string& path, json entries) {
    // The signature starts as "x" because reading refuses a blank one, and the text to sign is
    // made from the parsed manifest.
    json doc = {
        {"schemaVersion", 1}, {"publishedAt", "2026-01-01T00:00:00Z"}, {"entries", std::move(entries)}, {"signature", "x"}};
    auto parsed = parse_and_validate_manifest(doc.dump());
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    // What gets signed is the text derived from the parsed records, not the served bytes, which
    // contain the signature itself. If parsing fails, the failure is already recorded and the
    // document goes out with the placeholder.
    if (parsed) doc["signature"] = signer.sign(unsigned_manifest_text(*parsed));
    server.on(path, 200, doc.dump(), "application/json");
    return server.url(path);
  }

  static records::JsRuntimeInstallRequest request(std::optional<std::string> url, std::optional<bool> force = std::nullopt) {
    return records::JsRuntimeInstallRequest{std::move(url), force};
  }

  testing::TempDir tmp;
  zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<quotes::Context>> app{tmp.path()};
  // Order matters from here on. Members are initialised from top to bottom, so signer and server
  // must exist before key and ca read from them. Destruction runs the other way, so the variables
  // are put back before server and signer go away.
  testing::ManifestSigner signer;
  testing::TlsLoopbackServer server;
  ScopedEnv key{std::string(kManifestPubkeyEnv), signer.public_key_base64()};
  // Names the test server's CA file, so that its certificate passes the client's check.
  ScopedEnv ca{"SSL_CERT_FILE", server.ca_file().string()};
  // Keeps a proxy configured on the machine from taking requests meant for the loopback server.
  ScopedEnv no_proxy{"NO_PROXY", std::string("*")};
  ScopedEnv url_env{"ZENTROVA_JS_RUNTIME_MANIFEST_URL", std::nullopt};
  ScopedEnv base_env{"ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL", std::nullopt};
};

// The arm64 entry's 9 bytes stay out of the total, since the plan is made from the entry whose
// platform matches.
TEST_F(PlanTest, ArtifactEntryListsNodeThenBrowsers) {
  const std::string url = serve("/m.json", json::array({node_entry("linux-x64", 50, json::array({browser("chromium", 100)})),
                                                        legacy_entry("linux-arm64", 9)}));
  testing::LogCapture logs;
  auto plan = get_js_runtime_download_plan(app, request(url), "linux-x64");
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(records::to_compact(*plan),
            R"({"platform":"linux-x64","runtimeVersion":"2026.2","manifestSource":"request:manifestUrl",)"
            R"("manifestUrl":")" +
                url +
                R"(","totalDownloadBytes":150,"components":[{"name":"Node.js runtime",)"
                R"("downloadBytes":50},{"name":"Playwright chromium","downloadBytes":100}]})");
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "get_js_runtime_download_plan: manifest source='request:manifestUrl' "
                       "platform='linux-x64' url='" +
                           url + "'"));
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "js-runtime download start: op_id='n/a' phase='n/a' url='" + url + "' expected_bytes=unknown"));
}

TEST_F(PlanTest, Cases) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax - 10 plus 4 is kMax - 6, and adding 100 would wrap round to 93. The total stays at kMax
  // instead, while the components keep their own sizes.
  const std::string two_browsers = serve(
      "/two.json", json::array({node_entry("linux-x64", kMax - 10, json::array({browser("a", 4), browser("b", 100)}))}));
  const std::string legacy = serve("/legacy.json", json::array({legacy_entry("linux-x64", 123)}));
  const std::string none = serve("/none.json", json::array({legacy_entry("linux-arm64", 1)}));
  // Two entries for one platform pass validation, as serve() expects them to parse; it is the plan
  // that insists on exactly one and reports the number found.
  const std::string twice = serve("/twice.json", json::array({legacy_entry("linux-x64", 1), legacy_entry("linux-x64", 2)}));
  // Base addresses are completed for the platform.
  serve("/base/linux-x64/manifest.json", json::array({legacy_entry("linux-x64", 5)}));

  struct Case {
    std::string name;
    std::string url;
    Result<std::vector<JsRuntimeDownloadPlanComponent>> components;
    std::uint64_t total = 0;
  };
  const Case cases[] = {
      {"sizes past the 64-bit range", two_browsers,
       std::vector<JsRuntimeDownloadPlanComponent>{
           {"Node.js runtime", kMax - 10}, {"Playwright a", 4}, {"Playwright b", 100}},
       kMax},
      {"legacy entry", legacy, std::vector<JsRuntimeDownloadPlanComponent>{{"Runtime archive", 123}}, 123},
      {"base address", server.url("/base/"), std::vector<JsRuntimeDownloadPlanComponent>{{"Runtime archive", 5}}, 5},
      {"no entry", none, fail("expected exactly one manifest entry for platform 'linux-x64', found 0")},
      {"two entries", twice, fail("expected exactly one manifest entry for platform 'linux-x64', found 2")},
      {"missing manifest", server.url("/gone.json"),
       fail("HTTP 404 Not Found while downloading '" + server.url("/gone.json") + "'")},
      {"blank address", "  ", fail("manifestUrl must not be empty")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = get_js_runtime_download_plan(app, request(c.url), "linux-x64");
    if (!c.components) {
      EXPECT_EQ(plan, Result<JsRuntimeDownloadPlan>(fail(c.components.error())));
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->components, *c.components);
    EXPECT_EQ(plan->total_download_bytes, c.total);
  }
}

TEST_F(PlanTest, SignatureIsChecked) {
  // Signed by another key than the trusted ones.
  testing::ManifestSigner stranger;
  json doc = {{"schemaVersion", 1},
              {"publishedAt", "2026-01-01T00:00:00Z"},
              {"entries", json::array({legacy_entry("linux-x64", 5)})},
              {"signature", "x"}};
  auto parsed = parse_and_validate_manifest(doc.dump());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The signature covers the right text, so the refusal is due to the key alone.
  doc["signature"] = stranger.sign(unsigned_manifest_text(*parsed));
  server.on("/stranger.json", 200, doc.dump(), "application/json");
  EXPECT_EQ(get_js_runtime_download_plan(app, request(server.url("/stranger.json")), "linux-x64"),
            Result<JsRuntimeDownloadPlan>(fail("manifest signature verification failed")));

  // Signed by the trusted key, then changed.
  doc["signature"] = signer.sign(unsigned_manifest_text(*parsed));
  // The signature was made for a size of 5. With 6 the entry is still well-formed, so verification
  // is the check that has to catch the change.
  doc["entries"][0]["downloadBytes"] = 6;
  server.on("/tampered.json", 200, doc.dump(), "application/json");
  EXPECT_EQ(get_js_runtime_download_plan(app, request(server.url("/tampered.json")), "linux-x64"),
            Result<JsRuntimeDownloadPlan>(fail("manifest signature verification failed")));

  // Not a manifest at all: the reader's text.
  server.on("/junk.json", 200, "[]", "application/json");
  auto junk = get_js_runtime_download_plan(app, request(server.url("/junk.json")), "linux-x64");
  ASSERT_FALSE(junk.has_value());
  // The document is valid JSON but an array, not an object. Getting the parser's own message shows
  // that reading comes before verification, which needs the parsed records for its text.
  EXPECT_EQ(junk.error(), parse_and_validate_manifest("[]").error());
}

// The variable stays set for the three calls. A null request and one without an address both use
// it, while "unknown" gives an error in spite of it, because the platform is judged before the
// variables.
TEST_F(PlanTest, WithoutAnAddressInTheRequest) {
  const std::string url = serve("/env.json", json::array({legacy_entry("linux-x64", 77)}));
  ScopedEnv env("ZENTROVA_JS_RUNTIME_MANIFEST_URL", url);
  auto from_null = get_js_runtime_download_plan(app, std::nullopt, "linux-x64");
  ASSERT_TRUE(from_null.has_value()) << from_null.error();
  EXPECT_EQ(from_null->manifest_source, "env:ZENTROVA_JS_RUNTIME_MANIFEST_URL");
  EXPECT_EQ(from_null->manifest_url, url);
  EXPECT_EQ(from_null->total_download_bytes, 77u);
  // forceReinstall is ignored.
  EXPECT_EQ(get_js_runtime_download_plan(app, request(std::nullopt, true), "linux-x64"), from_null);
  // No address exists for a platform without runtime builds.
  EXPECT_EQ(get_js_runtime_download_plan(app, std::nullopt, "unknown"),
            Result<JsRuntimeDownloadPlan>(fail("runtime manifest URL is unavailable for this platform")));
}

}  // namespace
}  // namespace zentrova::runtime
