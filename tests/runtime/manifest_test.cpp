/*
 * Checks how a manifest address is chosen, how the install switch reads its environment variable,
 * and how manifest text becomes records or is refused. The address tests set the two address
 * variables and compare the address together with the label that tells where it came from. The
 * validation tests start from the one valid document built by fixture(), edit it, dump it to text
 * and pass it to parse_and_validate_manifest. Expected errors are literal texts, so a change in
 * wording or in the order of the checks shows up here.
 */
#include "runtime/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// Has 64 hex digits, the length a checksum must have. Cases below cut it to 63, extend it to 65 or
// end it in "g", and expect a refusal.
const std::string kSha(64, 'a');

TEST(ManifestUrl, Completion) {
  struct Case {
    std::string input, platform;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"https://h/m/{platform}/x-{platform}.json", "linux-x64", "https://h/m/linux-x64/x-linux-x64.json"},
      {"https://h/{platform}", "linux-arm64", "https://h/linux-arm64"},
      {"  https://h/all.json \n", "linux-x64", "https://h/all.json"},
      {"https://h/all.JSON", "linux-x64", "https://h/all.JSON/linux-x64/manifest.json"},
      {"https://h/base///", "linux-x64", "https://h/base/linux-x64/manifest.json"},
      {"https://h/base", "linux-x64", "https://h/base/linux-x64/manifest.json"},
      {"ftp://h/base", "linux-x64", "ftp://h/base/linux-x64/manifest.json"},  // the scheme is the download's concern
      {"/", "linux-x64", "/linux-x64/manifest.json"},
      {"", "linux-x64", fail("manifestUrl must not be empty")},
      {" \t\n", "linux-x64", fail("manifestUrl must not be empty")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(resolve_manifest_url_for_platform(c.input, c.platform), c.expected);
  }
}

// Precedence is platform, then URL variable, then base variable, then the built-in address. The
// source is compared too, because it tells routes apart that the address alone may not.
TEST(ManifestUrl, AutomaticResolutionFirstMatchWins) {
  const std::string kDefault = "https://runtime.zentrova.invalid/ztv/js-runtime/manifest.json";
  EXPECT_EQ(default_manifest_url(), kDefault);
  struct Case {
    std::string name;
    std::optional<std::string> url_var, base_var;
    std::string platform;
    // An unsupported platform yields a choice without an address rather than a failure, so a
    // caller has to look at the address before using it; the source says why it is absent.
    Result<ManifestUrlChoice> expected;
  };
  const Case cases[] = {
      {"unknown platform ignores the variables", "https://a/m.json", "https://b", "unknown",
       ManifestUrlChoice{std::nullopt, "localFallbackUnsupportedPlatform"}},
      {"default", std::nullopt, std::nullopt, "linux-x64",
       ManifestUrlChoice{kDefault, "default:JS_RUNTIME_MANIFEST_DEFAULT_BASE_URL"}},
      {"url variable beats base", " https://a/m.json ", "https://b", "linux-x64",
       ManifestUrlChoice{"https://a/m.json", "env:ZENTROVA_JS_RUNTIME_MANIFEST_URL"}},
      {"url variable completed like a base", "https://a/dir/", std::nullopt, "linux-arm64",
       ManifestUrlChoice{"https://a/dir/linux-arm64/manifest.json", "env:ZENTROVA_JS_RUNTIME_MANIFEST_URL"}},
      {"blank url variable is unset", "  ", "https://b/", "linux-x64",
       ManifestUrlChoice{"https://b/linux-x64/manifest.json", "env:ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL"}},
      {"base variable with placeholder", std::nullopt, "https://b/{platform}.json", "linux-x64",
       ManifestUrlChoice{"https://b/linux-x64.json", "env:ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL"}},
      {"invalid UTF-8 counts as unset", "https://a/\xff.json", std::nullopt, "linux-x64",
       ManifestUrlChoice{kDefault, "default:JS_RUNTIME_MANIFEST_DEFAULT_BASE_URL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set up anew in each round, also when the row leaves one out, so a value
    // from the surrounding shell cannot decide a row. The objects live until the end of the round,
    // past the comparison.
    ScopedEnv url("ZENTROVA_JS_RUNTIME_MANIFEST_URL", c.url_var);
    ScopedEnv base("ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL", c.base_var);
    EXPECT_EQ(resolve_auto_manifest_url_with_source(c.platform), c.expected);
  }
}

TEST(ManifestUrl, ServerConfiguredOnlyForAHostOutsideInvalid) {
  struct Case {
    std::optional<std::string> url_var;
    std::string platform;
    bool configured;
  };
  const Case cases[] = {
      {std::nullopt, "linux-x64", false},  // the built-in default, under .invalid
      {"https://runtime.example.INVALID./m.json", "linux-x64", false},
      {"https://user@mirror.invalid:8443/m.json", "linux-x64", false},
      {"http://127.0.0.1:8080/{platform}.json", "linux-x64", true},
      {"https://invalid.example.org/m.json", "linux-x64", true},
      {"https://[::1]:9/m.json", "linux-x64", true},
      {"file:///m.json", "linux-x64", false},  // no host
      {"https://a.example.org/m.json", "unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url_var.value_or("<unset>") + " " + c.platform);
    ScopedEnv url("ZENTROVA_JS_RUNTIME_MANIFEST_URL", c.url_var);
    ScopedEnv base("ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL", std::nullopt);
    EXPECT_EQ(manifest_server_configured(c.platform), c.configured);
  }
}

TEST(ManifestUrl, PlatformKeyOfThisBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(kManifestPlatformKey, "linux-x64");
#elif defined(__aarch64__)
  EXPECT_EQ(kManifestPlatformKey, "linux-arm64");
#else
  EXPECT_EQ(kManifestPlatformKey, "unknown");
#endif
}

// The value is trimmed, its case ignored, and then it is compared as a whole: " False\t" switches
// off, while "of" and "0 0" do not. Unset, blank and unrecognised values leave the feature on.
TEST(FeatureSwitch, OffOnlyForTheFourWords) {
  const std::pair<std::optional<std::string>, bool> cases[] =
      {
          {std::nullopt, true}, {"", true},          {"   ", true},   {"0", false}, {"no", false},
          {"OFF", false},       {" False\t", false}, {"nO", false},   {"1", true},  {"yes", true},
          {"of", true},         {"0 0", true},       {"falsе", true},  // Cyrillic "е": not ASCII, stays on
          {"disabled", true},
      };
  for (const auto& [value, enabled] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    ScopedEnv env("ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", value);
    EXPECT_EQ(on_demand_js_runtime_install_enabled(), enabled);
  }
}

// A valid manifest with one artifact entry and one legacy entry.
json fixture() {
  // Several values show what is let through: the browser checksum is upper-case hex, the npm
  // artifact has an http address, a checksum that is not hex and a size of 0, and futureKey is a
  // key the records have no field for. Tidying them up would drop that coverage.
  json artifact_entry = {
      {"runtimeVersion", "2.1.0"},
      {"nodeVersion", "22.3.0"},
      {"playwrightVersion", "1.45.0"},
      {"platform", "linux-x64"},
      {"installedBytes", 400000000},
      {"node",
       {{"url", "https://cdn.example/node.tar.xz"},
        {"sha256", kSha},
        {"downloadBytes", 30000000},
        {"extractedBinaryPath", "node-v22/bin/node"}}},
      {"playwrightArtifacts", json::array({{{"name", "chromium-headless-shell"},
                                            {"revision", "1124"},
                                            {"url", "https://cdn.example/chromium.zip"},
                                            {"sha256", std::string(64, 'F')},
                                            {"downloadBytes", 90000000},
                                            {"installSubdir", "chromium_headless_shell-1124"}}})},
      {"npmArtifacts", json::array({{{"name", "playwright-core"},
                                     {"version", "1.45.0"},
                                     {"url", "http://registry.example/pc.tgz"},
                                     {"sha256", "not checked here"},
                                     {"downloadBytes", 0}}})},
      {"futureKey", {1, 2}},
  };
  // Describes a single archive through url, sha256 and downloadBytes at entry level. With node
  // null and no artifact lists it is checked as a legacy entry; adding a browser list is enough to
  // change that, as a case further down shows.
  json legacy_entry = {
      {"runtimeVersion", "1.0.0"},
      {"nodeVersion", "20.0.0"},
      {"playwrightVersion", "1.40.0"},
      {"platform", "linux-arm64"},
      {"url", "https://cdn.example/all.tar.gz"},
      {"sha256", kSha},
      {"downloadBytes", 5},
      {"installedBytes", 10},
      {"node", nullptr},
  };
  // Tests reach the entries by position: 0 is the artifact entry, 1 the legacy entry. The
  // signature need only be non-blank, because parse_and_validate_manifest does not compare it with
  // the content.
  return {{"schemaVersion", 2},
          {"publishedAt", "2026-01-02T03:04:05Z"},
          {"entries", json::array({artifact_entry, legacy_entry})},
          {"signature", "c2lnbmF0dXJl"}};
}

TEST(ManifestValidation, FixtureReadsIntoRecords) {
  auto m = parse_and_validate_manifest(fixture().dump(2));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schema_version, 2u);
  EXPECT_EQ(m->published_at, "2026-01-02T03:04:05Z");
  ASSERT_EQ(m->entries.size(), 2u);
  const auto& a = m->entries[0];
  ASSERT_TRUE(a.node);
  EXPECT_EQ(a.node->extracted_binary_path, "node-v22/bin/node");
  EXPECT_EQ(a.node->download_bytes, 30000000u);
  ASSERT_EQ(a.playwright_artifacts.size(), 1u);
  EXPECT_EQ(a.playwright_artifacts[0].install_subdir, "chromium_headless_shell-1124");
  ASSERT_EQ(a.npm_artifacts.size(), 1u);
  EXPECT_EQ(a.npm_artifacts[0].name, "playwright-core");
  EXPECT_EQ(a.url, std::nullopt);
  const auto& l = m->entries[1];
  EXPECT_EQ(l.node, std::nullopt);
  EXPECT_EQ(l.url, "https://cdn.example/all.tar.gz");
  EXPECT_EQ(l.download_bytes, 5u);
  // A missing list reads as an empty one, whereas an explicit null in its place is a reading error
  // in the next test.
  EXPECT_TRUE(l.playwright_artifacts.empty());
  EXPECT_TRUE(l.npm_artifacts.empty());
}

// Each case edits the fixture; the expected text is the whole error, or its start for reader errors.
TEST(ManifestValidation, ChecksInOrderWithTheirTexts) {
  using Edit = std::function<void(json&)>;
  struct Case {
    std::string name;
    Edit edit;
    std::string error;
    bool prefix_only = false;
  };
  const std::string pf = "failed to parse runtime manifest JSON: ";
  const std::string E = "manifest entry for platform 'linux-x64";
  const std::string L = "manifest entry for platform 'linux-arm64";
  const std::string N = "manifest node artifact for platform 'linux-x64";
  // These return references into the document, so an edit changes the case's own copy. operator[]
  // on a non-const json adds a missing key, so a misspelt name would not fail here but would leave
  // the intended field untouched.
  json& (*art)(json&) = [](json& m) -> json& { return m["entries"][0]; };
  json& (*leg)(json&) = [](json& m) -> json& { return m["entries"][1]; };
  json& (*pw)(json&) = [](json& m) -> json& { return m["entries"][0]["playwrightArtifacts"][0]; };
  // Rows follow the order of the checks. Where a row puts in two faults, the expected text belongs
  // to the check that runs first, so swapping the two checks breaks the row. Among the reading
  // rows, 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number can hold.
  const Case cases[] = {
      // Reading.
      {"missing signature key", [](json& m) { m.erase("signature"); }, pf + "missing field `signature`", true},
      {"missing installedBytes", [&](json& m) { art(m).erase("installedBytes"); }, pf + "missing field `installedBytes`",
       true},
      {"null artifact list", [&](json& m) { art(m)["npmArtifacts"] = nullptr; }, pf, true},
      {"fraction where an integer is expected", [&](json& m) { art(m)["installedBytes"] = 1.5; }, pf, true},
      {"negative size", [&](json& m) { art(m)["node"]["downloadBytes"] = -1; }, pf, true},
      {"schemaVersion beyond u32", [](json& m) { m["schemaVersion"] = 4294967296ull; }, pf, true},
      {"string as number", [&](json& m) { leg(m)["downloadBytes"] = "5"; }, pf, true},
      // Top level, in order.
      {"schemaVersion 3 before blank signature",
       [](json& m) {
         m["schemaVersion"] = 3;
         m["signature"] = " ";
       },
       "unsupported runtime manifest schemaVersion: 3"},
      {"schemaVersion 0", [](json& m) { m["schemaVersion"] = 0; }, "unsupported runtime manifest schemaVersion: 0"},
      {"blank signature before entries",
       [&](json& m) {
         m["signature"] = "\t\n";
         art(m)["runtimeVersion"] = "";
       },
       "runtime manifest missing signature"},
      // Any entry.
      {"blank runtimeVersion before sizes",
       [&](json& m) {
         art(m)["runtimeVersion"] = "  ";
         art(m)["installedBytes"] = 0;
       },
       E + "' has empty runtimeVersion"},
      {"installedBytes 0", [&](json& m) { leg(m)["installedBytes"] = 0; }, L + "' has non-positive byte sizes"},
      {"first failing entry wins",
       [&](json& m) {
         // Within an entry the version check precedes the size check, yet the size fault is
         // reported: entry 0 goes through its checks before entry 1 is looked at. Running one
         // check over the whole list at a time would report the legacy entry instead.
         art(m)["installedBytes"] = 0;
         leg(m)["runtimeVersion"] = "";
       },
       E + "' has non-positive byte sizes"},
      // Legacy entry.
      {"legacy with browser archives before missing url",
       [&](json& m) {
         // A browser list without a node artifact makes this an artifact entry that lacks its
         // node, so the missing url is not what gets reported.
         leg(m)["playwrightArtifacts"] = art(m)["playwrightArtifacts"];
         leg(m).erase("url");
       },
       L + "' is missing node artifact metadata"},
      {"legacy without url", [&](json& m) { leg(m)["url"] = nullptr; }, L + "' is missing url"},
      {"legacy without sha256", [&](json& m) { leg(m).erase("sha256"); }, L + "' is missing sha256"},
      {"legacy without downloadBytes before non-https",
       [&](json& m) {
         // Presence of the legacy fields is settled before their values are looked at, so the http
         // address is not reported yet.
         leg(m).erase("downloadBytes");
         leg(m)["url"] = "http://x";
       },
       L + "' is missing downloadBytes"},
      {"legacy non-https before checksum",
       [&](json& m) {
         leg(m)["url"] = "HTTPS://cdn.example/a";
         leg(m)["sha256"] = "x";
       },
       L + "' uses non-https URL"},
      {"legacy url with leading space", [&](json& m) { leg(m)["url"] = " https://cdn.example/a"; },
       L + "' uses non-https URL"},
      {"legacy short checksum", [&](json& m) { leg(m)["sha256"] = std::string(63, 'a'); },
       L + "' has invalid legacy checksum or size"},
      {"legacy non-hex checksum", [&](json& m) { leg(m)["sha256"] = std::string(63, 'a') + "g"; },
       L + "' has invalid legacy checksum or size"},
      {"legacy zero download size", [&](json& m) { leg(m)["downloadBytes"] = 0; },
       L + "' has invalid legacy checksum or size"},
      // Artifact entry.
      {"node non-https before checksum",
       [&](json& m) {
         art(m)["node"]["url"] = "http://cdn.example/node";
         art(m)["node"]["sha256"] = "";
       },
       N + "' uses non-https URL"},
      {"node bad checksum", [&](json& m) { art(m)["node"]["sha256"] = kSha + "0"; }, N + "' has invalid checksum or size"},
      {"node zero size before binary path",
       [&](json& m) {
         art(m)["node"]["downloadBytes"] = 0;
         art(m)["node"]["extractedBinaryPath"] = "";
       },
       N + "' has invalid checksum or size"},
      {"node blank binary path before browser list",
       [&](json& m) {
         art(m)["node"]["extractedBinaryPath"] = " ";
         art(m).erase("playwrightArtifacts");
       },
       N + "' is missing extractedBinaryPath"},
      {"no browser archives", [&](json& m) { art(m)["playwrightArtifacts"] = json::array(); },
       E + "' is missing Playwright artifacts"},
      {"browser blank revision before bad url",
       [&](json& m) {
         pw(m)["revision"] = "";
         pw(m)["url"] = "http://x";
       },
       "manifest Playwright artifact for platform 'linux-x64' is missing required fields"},
      {"browser blank installSubdir", [&](json& m) { pw(m)["installSubdir"] = "\n"; },
       "manifest Playwright artifact for platform 'linux-x64' is missing required fields"},
      {"browser non-https", [&](json& m) { pw(m)["url"] = "http://x"; },
       "manifest Playwright artifact 'chromium-headless-shell' for platform 'linux-x64' has invalid URL, checksum, or size"},
      {"browser zero size", [&](json& m) { pw(m)["downloadBytes"] = 0; },
       "manifest Playwright artifact 'chromium-headless-shell' for platform 'linux-x64' has invalid URL, checksum, or size"},
      {"platform text used unchanged",
       [&](json& m) {
         // The quote and the outer blanks come back in the message as they were: the platform is
         // neither trimmed nor escaped.
         art(m)["platform"] = " odd'p ";
         art(m)["installedBytes"] = 0;
       },
       "manifest entry for platform ' odd'p ' has non-positive byte sizes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json m = fixture();
    c.edit(m);
    auto r = parse_and_validate_manifest(m.dump());
    // Stops the whole test when an edited document is accepted, as there is no error text to read
    // then; later rows do not run.
    ASSERT_FALSE(r);
    if (c.prefix_only) EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }
}

// Marks the limits of validation. Code that receives an accepted manifest cannot assume that it
// has an entry for its platform, or any entry, that publishedAt holds text, or that npm artifacts
// have https addresses.
TEST(ManifestValidation, WhatPassesUnchecked) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
  };
  const Case cases[] = {
      {"no entries", [](json& m) { m["entries"] = json::array(); }},
      {"schemaVersion 1", [](json& m) { m["schemaVersion"] = 1; }},
      {"no entry for this platform", [](json& m) { m["entries"][0]["platform"] = "elsewhere"; }},
      {"legacy keys on an artifact entry", [](json& m) { m["entries"][0]["url"] = "http://anything"; }},
      {"npm artifacts unchecked", [](json& m) { m["entries"][0]["npmArtifacts"][0]["url"] = "file:///x"; }},
      {"artifact lists missing on a legacy entry", [](json& m) { m["entries"][1].erase("npmArtifacts"); }},
      {"blank publishedAt", [](json& m) { m["publishedAt"] = ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json m = fixture();
    c.edit(m);
    auto r = parse_and_validate_manifest(m.dump());
    EXPECT_TRUE(r) << r.error();
  }
}

TEST(ManifestValidation, TextLevelReadErrors) {
  // Kept as text because a json object holds a key once. A repeated signature can be made by
  // cutting off the closing brace and appending to the text.
  const std::string good = fixture().dump();
  const std::string pf = "failed to parse runtime manifest JSON: ";
  // Trailing text, a repeated key and broken syntax are reader errors with a position.
  for (const std::string& text :
       {good + " x", good.substr(0, good.size() - 1) + R"(,"signature":"again"})", std::string("{"), std::string("")}) {
    SCOPED_TRACE(text.substr(0, 40));
    auto r = parse_and_validate_manifest(text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(pf)) << r.error();
  }
  // The loop compares the common start of the message. Here the repeated key must be named, which
  // shows that the reader refuses the second value instead of letting it replace the first.
  auto dup = parse_and_validate_manifest(good.substr(0, good.size() - 1) + R"(,"signature":"again"})");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("duplicate field `signature`"), std::string::npos) << dup.error();
  EXPECT_TRUE(parse_and_validate_manifest(" \n" + good + "\n\t "));
}

}  // namespace
}  // namespace zentrova::runtime
