// The runtime install end to end, offline: a signed manifest and real archives served over TLS on
// loopback (Node.js wrapping the system's, a browser wrapping the system's Chromium, playwright-core
// packed from the sidecar's own packages), then a real render through the installed runtime.
#include "runtime/install.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/headless_platform.h"
#include "runtime/sidecar_runner.h"
#include "support/data_folder_portfolio.h"
#include "quotes/sidecar_call.h"
#include "records/json_form.h"
#include "runtime/download.h"
#include "runtime/manifest.h"
#include "runtime/manifest_signature.h"
#include "runtime/operation.h"
#include "runtime/runtime_location.h"
#include "runtime/uninstall.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "support/manifest_signer.h"
#include "support/temp_dir.h"
#include "support/tls_loopback_server.h"

namespace zentrova::runtime {
namespace {

using nlohmann::json;
using testing::ScopedEnv;
namespace fs = std::filesystem;

// The archives, made once per process: python3 packs them from the system's programs and the
// sidecar's installed packages.
struct Fixtures {
  std::string node_tar_xz;     // "node-v22/bin/node": a wrapper of /usr/bin/node, mode 0644
  std::string browser_zip;     // "chrome-linux/chrome": a wrapper of /usr/bin/chromium leaving a mark
  std::string small_zip;       // a browser archive with one file
  std::string playwright_tgz;  // "package/…" of playwright-core
  std::string legacy_zip;      // "sidecar-runtime/node-linux/node"
  fs::path marker;             // where the browser wrapper writes
};

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const Fixtures& fixtures() {
  static const Fixtures f = [] {
    // Static as well, so the folder lasts until the process ends: the browser wrapper has the
    // marker's path written into it and appends there whenever a test runs it.
    static testing::TempDir dir;
    Fixtures f;
    f.marker = dir / "browser-ran";
    const fs::path packages = fs::path(ZENTROVA_BINARY_DIR) / "resources" / "scraper-sidecar" / "node_modules" /
                              "playwright-core";
    // Both wrappers exec their program by absolute path, so they keep working when a test replaces
    // PATH. The playwright-core folder is stored under the name "package", the layout npm archives
    // use.
    const std::string script = R"PY(
import io, os, sys, tarfile, zipfile
out, marker, packages = sys.argv[1], sys.argv[2], sys.argv[3]
def add(tar, name, data, mode):
    info = tarfile.TarInfo(name); info.size = len(data); info.mode = mode
    tar.addfile(info, io.BytesIO(data))
node = b'#!/bin/sh\nexec /usr/bin/node "$@"\n'
with tarfile.open(os.path.join(out, 'node.tar.xz'), 'w:xz') as t:
    add(t, 'node-v22/bin/node', node, 0o644)
    add(t, 'node-v22/LICENSE', b'license\n', 0o644)
chrome = ('#!/bin/sh\necho ran >> %s\nexec /usr/bin/chromium "$@"\n' % marker).encode()
def zip_with(path, files):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in files:
            zi = zipfile.ZipInfo(name); zi.external_attr = (0o100000 | mode) << 16; zi.create_system = 3
            z.writestr(zi, data, zipfile.ZIP_DEFLATED)
zip_with(os.path.join(out, 'browser.zip'), [('chrome-linux/chrome', chrome, 0o755)])
zip_with(os.path.join(out, 'small.zip'), [('readme.txt', b'small\n', 0o644)])
zip_with(os.path.join(out, 'legacy.zip'), [('sidecar-runtime/node-linux/node', node, 0o755)])
with tarfile.open(os.path.join(out, 'pw.tgz'), 'w:gz') as t:
    t.add(packages, arcname='package')
)PY";
    // The temporary stream closes at the end of the statement, so the script is on disk before
    // python3 starts.
    std::ofstream(dir / "make.py") << script;
    const std::string cmd = "python3 '" + (dir / "make.py").string() + "' '" + dir.path().string() + "' '" +
                            f.marker.string() + "' '" + packages.string() + "'";
    // ADD_FAILURE marks the test as failed without returning, as a lambda with a result needs; an
    // archive that was not written then reads as an empty string.
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "fixture script failed";
    f.node_tar_xz = slurp(dir / "node.tar.xz");
    f.browser_zip = slurp(dir / "browser.zip");
    f.small_zip = slurp(dir / "small.zip");
    f.playwright_tgz = slurp(dir / "pw.tgz");
    f.legacy_zip = slurp(dir / "legacy.zip");
    return f;
  }();
  return f;
}

struct Event {
  std::string phase;
  std::optional<double> percent;
  std::string message;
  std::optional<std::string> code;
};

class InstallTest : public ::testing::Test {
 protected:
  // A manifest entry for this platform: Node.js, three browsers (the real one second), playwright-core.
  json artifact_entry(const std::string& prefix = "") {
    // `prefix` changes the addresses alone. Hashes and sizes come from the real archives, so
    // serving other bytes under a prefix produces a mismatch.
    const auto& f = fixtures();
    auto artifact = [&](const std::string& name, const std::string& path, const std::string& bytes) {
      return json{{"name", name},
                  {"revision", "1"},
                  {"url", server.url(prefix + path)},
                  {"sha256", sha256_bytes_hex(bytes)},
                  {"downloadBytes", bytes.size()},
                  {"installSubdir", name + "-1"}};
    };
    // The order of the browsers matters, because the install test expects the percents of the
    // second of three. The npm entry declares a size of 1 and the install is still expected to
    // succeed, so that number must not be enforced.
    return {{"runtimeVersion", "2026.12"},
            {"nodeVersion", "22.0.0"},
            {"playwrightVersion", "1.64.1"},
            {"platform", std::string(kManifestPlatformKey)},
            {"installedBytes", 50'000'000},
            {"node",
             {{"url", server.url(prefix + "/node.tar.xz")},
              {"sha256", sha256_bytes_hex(f.node_tar_xz)},
              {"downloadBytes", f.node_tar_xz.size()},
              {"extractedBinaryPath", "node-v22/bin/node"}}},
            {"playwrightArtifacts",
             json::array({artifact("headless-a", "/a.zip", f.small_zip), artifact("chromium", "/browser.zip", f.browser_zip),
                          artifact("headless-c", "/c.zip", f.small_zip)})},
            {"npmArtifacts", json::array({{{"name", "playwright-core"},
                                           {"version", "1.64.1"},
                                           {"url", server.url(prefix + "/pw.tgz")},
                                           {"sha256", sha256_bytes_hex(f.playwright_tgz)},
                                           {"downloadBytes", 1}}})}};
  }

  void serve_archives() {
    const auto& f = fixtures();
    server.on("/node.tar.xz", 200, f.node_tar_xz);
    server.on("/a.zip", 200, f.small_zip);
    server.on("/browser.zip", 200, f.browser_zip);
    server.on("/c.zip", 200, f.small_zip);
    server.on("/pw.tgz", 200, f.playwright_tgz);
    server.on("/legacy.zip", 200, f.legacy_zip);
  }

  // Serves a signed manifest holding `entries` and answers its address.
  std::string serve_manifest(const std::string& path, json entries, bool tamper = false,
                             const std::string& published_at = "2026-12-01T00:00:00Z") {
    // The first signature lets the document pass the parser, since the text to sign is produced
    // from the parsed form; the signer's result then replaces it.
    json doc = {{"schemaVersion", 1}, {"publishedAt", published_at}, {"entries", std::move(entries)}, {"signature", "x"}};
    auto parsed = parse_and_validate_manifest(doc.dump());
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    if (parsed) doc["signature"] = signer.sign(unsigned_manifest_text(*parsed));
    // Changed after signing, to another well-formed date: the manifest still parses, and it is the
    // signature check that has to refuse it.
    if (tamper) doc["publishedAt"] = "2026-12-02T00:00:00Z";
    server.on(path, 200, doc.dump(), "application/json");
    return server.url(path);
  }

  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& e : app.events()) {
      if (e.name != "js-runtime-progress") continue;
      // The object is const, and nlohmann does not allow operator[] with an absent key on a const
      // object. The payload must therefore carry percent and errorCode in every event, as null
      // when there is no value.
      const auto p = json::parse(e.payload_json);
      Event ev{p["phase"], std::nullopt, p["message"], std::nullopt};
      if (!p["percent"].is_null()) ev.percent = p["percent"].get<double>();
      if (!p["errorCode"].is_null()) ev.code = p["errorCode"].get<std::string>();
      out.push_back(ev);
    }
    return out;
  }

  Result<records::JsRuntimeOperationResult> install(const std::string& url, InstallOptions options = {}) {
    // Without this, events() would mix in those of an earlier install. An expected failure comes
    // back as a value with the status "failed", so callers check the status as well as
    // has_value().
    app.clear_events();
    return install_js_runtime(app, records::JsRuntimeInstallRequest{url, false}, options);
  }

  fs::path root() const { return tmp / "data" / "sidecar-runtime"; }

  // Directory order is unspecified, hence the sort. The iterator throws when the root folder does
  // not exist, so a caller that cannot be sure checks first.
  std::vector<std::string> root_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir tmp;
  zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<Context>> app{tmp.path()};
  // Order matters from here on: the variables below take their values from the signer and the
  // server, which must already exist. On destruction the variables are restored before those two
  // go.
  testing::ManifestSigner signer;
  testing::TlsLoopbackServer server;
  ScopedEnv key{std::string(kManifestPubkeyEnv), signer.public_key_base64()};
  ScopedEnv ca{"SSL_CERT_FILE", server.ca_file().string()};
  ScopedEnv no_proxy{"NO_PROXY", std::string("*")};
  // This and the next two are cleared so that settings in the developer's own environment cannot
  // steer the tests.
  ScopedEnv no_node{"ZENTROVA_JS_SIDECAR_NODE", std::nullopt};
  ScopedEnv no_script{"ZENTROVA_JS_SIDECAR_SCRIPT", std::nullopt};
  ScopedEnv feature{"ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", std::nullopt};
};

TEST_F(InstallTest, InstallsTheRuntimeAndRendersThroughIt) {
  serve_archives();
  const std::string url = serve_manifest("/m.json", json::array({artifact_entry()}));
  auto result = install(url);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->status, "success") << records::to_compact(*result);
  EXPECT_EQ(result->runtime_version, "2026.12");

  // The steps in order, with the second of three browsers at 58, 64 (downloaded), 66 and 68.
  std::vector<std::pair<std::string, double>> steps;
  // In-flight messages such as "Downloading runtime archive (...)" pass this filter too. They do
  // no harm, because the lookup below compares whole messages.
  for (const auto& e : events()) {
    if (e.percent && (e.message.rfind("Downloading", 0) == 0 || e.message.rfind("Verifying", 0) == 0 ||
                      e.message.rfind("Extracting", 0) == 0 || e.phase == "starting" || e.phase == "activating" ||
                      e.phase == "finalizing" || e.phase == "completed" || e.message == "Runtime archive downloaded")) {
      steps.emplace_back(e.message, *e.percent);
    }
  }
  // nth counts down on matching messages alone, because && skips its right side otherwise; 0 asks
  // for the first match. The -1 for a missing message equals no expected percent, so the caller's
  // check fails too.
  auto percent_of = [&](const std::string& message, std::size_t nth = 0) -> double {
    for (const auto& [m, p] : steps)
      if (m == message && nth-- == 0) return p;
    ADD_FAILURE() << "no event " << message;
    return -1;
  };
  EXPECT_EQ(percent_of("Starting JS runtime installation"), 0);
  EXPECT_EQ(percent_of("Verifying runtime manifest signature"), 25);
  EXPECT_EQ(percent_of("Downloading Node.js runtime"), 35);
  EXPECT_EQ(percent_of("Downloading Playwright artifact: chromium"), 58);
  EXPECT_EQ(percent_of("Runtime archive downloaded", 3), 64);  // the manifest, node, headless-a, then chromium
  EXPECT_EQ(percent_of("Verifying Playwright artifact checksum: chromium"), 66);
  EXPECT_EQ(percent_of("Extracting Playwright artifact: chromium"), 68);
  EXPECT_EQ(percent_of("Downloading npm package: playwright-core"), 72);
  EXPECT_EQ(percent_of("Activating runtime"), 85);
  EXPECT_EQ(percent_of("JS runtime installed successfully"), 100);

  // The tree: only "current", holding the metadata, node 0755 with its hash, the browsers' markers.
  EXPECT_EQ(root_names(), std::vector<std::string>{"current"});
  const fs::path current = root() / "current";
  const auto metadata = json::parse(slurp(current / "runtime.json"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : metadata.items()) keys.push_back(k);
  // nlohmann's object sorts its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"installedAt", "manifestPublishedAt", "nodeSha256", "operationId", "platform"}));
  EXPECT_EQ(metadata["manifestPublishedAt"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(metadata["platform"], "linux");
  EXPECT_EQ(metadata["operationId"], result->operation_id);
  // The hash is recomputed from the installed file, so the recorded one must describe the bytes as
  // they ended up on disk.
  EXPECT_EQ(metadata["nodeSha256"], *file_sha256_hex(current / "node-linux" / "node"));
  struct stat st {};
  ASSERT_EQ(::stat((current / "node-linux" / "node").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. The archive holds 0644, so 0755
  // has to come from the installer.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* marker : {"DEPENDENCIES_VALIDATED", "INSTALLATION_COMPLETE"})
    EXPECT_TRUE(fs::exists(current / "node-linux" / "chromium" / "chromium-1" / marker)) << marker;
  EXPECT_TRUE(fs::exists(current / "node-linux" / "node_modules" / "playwright-core" / "package.json"));
  EXPECT_EQ(get_js_runtime_status(app.platform()).source, "userData");

  // A render through it: the script away from any packages of its own, the browser the runtime's.
  fs::create_directories(tmp / "script");
  fs::copy_file(fs::path(ZENTROVA_SOURCE_DIR) / "resources" / "scraper-sidecar" / "index.mjs", tmp / "script" / "index.mjs");
  ScopedEnv script("ZENTROVA_JS_SIDECAR_SCRIPT", (tmp / "script" / "index.mjs").string());
  ScopedEnv path("PATH", (tmp / "script").string());  // no system node to fall back to
  testing::LoopbackServer pages;
  testing::LoopbackReply page;
  // The page's own script puts the price in place after 400 ms. Reading the element without
  // running the script would find "loading", which the pattern below does not match.
  page.body =
      "<html><body><div id=\"px\">loading</div><script>setTimeout(function () {"
      "document.getElementById('px').textContent = '1.234,56'; }, 400);</script></body></html>";
  pages.on("/q/AAA", page);
  quotes::SidecarPage render;
  render.request.url = pages.url("/q/AAA");
  render.request.html_selector = "#px";
  // The group captures 1.234,56; in de-DE the dot groups thousands and the comma is the decimal
  // sign, which gives 1234.56.
  render.request.regex = "(?<price>[\\d.,]+)";
  render.request.number_format = "de-DE";
  render.server_name = "rendered";
  render.symbol = "AAA";
  auto rendered = run_sidecar_child(app.platform(), render, {});
  ASSERT_TRUE(rendered.has_value()) << rendered.error();
  EXPECT_EQ(rendered->price, 1234.56);
  // The wrapper packed into browser.zip writes this file, so a system browser started directly
  // would leave no mark.
  EXPECT_TRUE(fs::exists(fixtures().marker));
}

TEST_F(InstallTest, ReinstallUninstallAndTheSlot) {
  serve_archives();
  const std::string url = serve_manifest("/m.json", json::array({artifact_entry()}));
  ASSERT_EQ(install(url)->status, "success");
  // The operation id differs from one install to the next, so a changed id in runtime.json shows
  // that the folder was replaced and not kept.
  const std::string first = json::parse(slurp(root() / "current" / "runtime.json"))["operationId"];
  // A failed install leaves its staging folder; the next one removes it and replaces "current".
  fs::create_directories(root() / ".staging-jsrt-1");
  ASSERT_EQ(install(url)->status, "success");
  EXPECT_NE(json::parse(slurp(root() / "current" / "runtime.json"))["operationId"], first);
  EXPECT_EQ(root_names(), std::vector<std::string>{"current"});

  // While another operation holds the slot: refused, nothing emitted.
  ASSERT_TRUE(try_start_operation(app, "jsrt-42"));
  // A busy slot is reported as a value with an error code, not on the error side. Since install()
  // clears the events first, the empty list means that the refused call sent none.
  auto refused = install(url);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->error_code, "SR_IN_USE");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(release_operation(app, "jsrt-42"));

  auto removed = uninstall_js_runtime(app);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  EXPECT_EQ(removed->status, "success");
  EXPECT_NE(get_js_runtime_status(app.platform()).source, "userData");
}

TEST_F(InstallTest, FailuresKeepTheCurrentRuntime) {
  serve_archives();
  const std::string good = serve_manifest("/m.json", json::array({artifact_entry()}));
  ASSERT_EQ(install(good)->status, "success");
  // Holds the operation id of the good install, so equal bytes after each case show that no failed
  // run replaced the folder.
  const std::string before = slurp(root() / "current" / "runtime.json");

  server.on("/bad/node.tar.xz", 200, fixtures().node_tar_xz);
  server.on("/bad/a.zip", 200, fixtures().small_zip + "x");  // one byte too many
  server.on("/bad/browser.zip", 200, fixtures().browser_zip);
  server.on("/bad/c.zip", 200, fixtures().small_zip);
  server.on("/bad/pw.tgz", 200, fixtures().playwright_tgz);
  // Both entries receive one byte more than the original archive of n bytes. The first declares n
  // and fails on the length, which is therefore checked before the hash; the second declares n +
  // 1, passes the length check and fails on the hash.
  auto wrong_length = artifact_entry("/bad");
  auto wrong_byte = artifact_entry("/bad");
  wrong_byte["playwrightArtifacts"][0]["downloadBytes"] = fixtures().small_zip.size() + 1;
  // Its archives are intact, so the folder name alone can make it fail.
  auto escaping = artifact_entry();
  escaping["playwrightArtifacts"][1]["installSubdir"] = "../x";

  testing::LoopbackServer refused_port;  // a port that is then closed
  const std::string closed = refused_port.url("/m.json");
  struct Case {
    std::string name;
    std::string url;
    std::string code;
    std::string detail_start;
    // Whether the last event has the phase "failed". In the cases below, problems with the
    // manifest end with such an event; problems with an artifact do not and show in the returned
    // result.
    bool failed_event;
  };
  // The manifests are signed and served while this list is built, each under its own path, so the
  // loop needs just their addresses. The cases share the one runtime installed above, which works
  // as long as none of them changes it.
  const std::vector<Case> cases = {
      {"manifest 404", server.url("/missing.json"), "SR_HTTP_ERROR", "HTTP 404 Not Found", true},
      {"tampered manifest", serve_manifest("/tampered.json", json::array({artifact_entry()}), true), "SR_SIGNATURE_INVALID",
       "", true},
      {"no entry for this platform", serve_manifest("/none.json", json::array()), "SR_MANIFEST_INVALID",
       "expected exactly one manifest entry for platform '" + std::string(kManifestPlatformKey) + "', found 0", true},
      {"wrong length", serve_manifest("/len.json", json::array({wrong_length})), "SR_ARCHIVE_INVALID",
       "artifact 'headless-a' size mismatch: expected ", false},
      {"wrong byte", serve_manifest("/byte.json", json::array({wrong_byte})), "SR_CHECKSUM_MISMATCH",
       "artifact 'headless-a' checksum mismatch: expected ", false},
      {"install folder leaving the runtime", serve_manifest("/esc.json", json::array({escaping})), "SR_ARCHIVE_INVALID",
       "invalid installSubdir '../x'", false},
      // Signed, but older than the installed runtime's manifest: a replay. Times are instants:
      // 00:30+01:00 is 23:30Z of the day before, though its text sorts after midnight's.
      {"older manifest", serve_manifest("/old.json", json::array({artifact_entry()}), false, "2026-11-30T23:59:59Z"),
       "SR_MANIFEST_INVALID",
       "runtime manifest published 2026-11-30T23:59:59Z is older than the installed runtime's (2026-12-01T00:00:00Z)", true},
      {"older manifest in another zone",
       serve_manifest("/old-zone.json", json::array({artifact_entry()}), false, "2026-12-01T00:30:00+01:00"),
       "SR_MANIFEST_INVALID", "runtime manifest published 2026-12-01T00:30:00+01:00 is older than the installed runtime's",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.url);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, "failed");
    EXPECT_EQ(r->error_code, c.code);
    EXPECT_EQ(r->error_message.value_or("").rfind(c.detail_start, 0), 0u) << r->error_message.value_or("");
    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    // Compares two truth values, so an unwanted "failed" event is caught as well as a missing one.
    EXPECT_EQ(ev.back().phase == "failed", c.failed_event) << ev.back().phase;
    EXPECT_EQ(slurp(root() / "current" / "runtime.json"), before);
  }
}

TEST_F(InstallTest, AFailedPromotionRestoresThePreviousRuntime) {
  serve_archives();
  const std::string url = serve_manifest("/m.json", json::array({artifact_entry()}));
  ASSERT_EQ(install(url)->status, "success");
  const std::string before = slurp(root() / "current" / "runtime.json");
  InstallOptions options;
  // Replaces the renaming step: moving a staging folder fails with an I/O error, while other
  // renames really happen. The old runtime can therefore be set aside and, after the failed
  // promotion, moved back.
  options.rename = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (from.filename().string().rfind(".staging-", 0) == 0) ec = std::make_error_code(std::errc::io_error);
    else fs::rename(from, to, ec);
  };
  auto r = install(url, options);
  // Unlike the failures in the test above, this one comes back on the error side of the Result and
  // not as a status.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("failed to activate runtime '", 0), 0u) << r.error();
  EXPECT_EQ(slurp(root() / "current" / "runtime.json"), before);
  EXPECT_EQ(get_js_runtime_status(app.platform()).source, "userData");
}

TEST_F(InstallTest, ACancelDuringADownloadDeletesTheStagingFolder) {
  serve_archives();
  // The mutex guards both flags: `held` tells the canceller that the download is under way,
  // `released` lets the server finish its answer.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  server.on("/hold/a.zip", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    // Waiting gives up the mutex; otherwise the canceller could never take it.
    cv.wait(lock, [&] { return released; });
    res.set_content(fixtures().small_zip, "application/octet-stream");
  });
  server.on("/hold/node.tar.xz", 200, fixtures().node_tar_xz);
  auto entry = artifact_entry();
  // Only addresses change, so sizes and hashes stay right and the cancel is the one reason to
  // stop.
  entry["playwrightArtifacts"][0]["url"] = server.url("/hold/a.zip");
  entry["node"]["url"] = server.url("/hold/node.tar.xz");
  const std::string url = serve_manifest("/m.json", json::array({entry}));
  // install() blocks the test's thread, so the cancel needs one of its own. It waits until the
  // server has received the archive request, which places the cancel in the middle of a download.
  std::thread canceller([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
    // Called while the handler is still blocked: `released` is set afterwards, so the archive
    // cannot arrive before the cancel has been accepted.
    EXPECT_TRUE(cancel_js_runtime_install(app).accepted);
    released = true;
    cv.notify_all();
  });
  auto r = install(url);
  // Joined before the ASSERT below, because returning early with a joinable thread would end the
  // process.
  canceller.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, "cancelled");
  // A root folder that is missing and one that is empty both count as cleaned up. The existence
  // test must come first, since root_names() throws on a missing folder.
  EXPECT_TRUE(!fs::exists(root()) || root_names().empty()) << "left: " << root_names().size();
}

TEST_F(InstallTest, LegacyAndPackagedRoutes) {
  serve_archives();
  const auto& f = fixtures();
  // This form has one archive for the whole runtime, with address, hash and size on the entry
  // itself and no node, browser or npm parts.
  json legacy = {{"runtimeVersion", "legacy-1"},         {"nodeVersion", "20.0.0"},
                 {"playwrightVersion", "1.40.0"},        {"platform", std::string(kManifestPlatformKey)},
                 {"url", server.url("/legacy.zip")},     {"sha256", sha256_bytes_hex(f.legacy_zip)},
                 {"downloadBytes", f.legacy_zip.size()}, {"installedBytes", 1000}};
  auto r = install(serve_manifest("/legacy.json", json::array({legacy})));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, "success") << records::to_compact(*r);
  EXPECT_TRUE(fs::exists(root() / "current" / "node-linux" / "node"));  // moved up from sidecar-runtime/

  // No manifest for this platform: the runtime packaged with the application is copied.
  const fs::path packaged = tmp / "res" / "sidecar-runtime" / "node-linux";
  fs::create_directories(packaged);
  std::ofstream(packaged / "node") << "#!/bin/sh\n";
  app.set_folder(platform::Folder::resources, tmp / "res");
  InstallOptions unknown;
  unknown.platform_key = "unknown";
  app.clear_events();
  auto copied = install_js_runtime(app, std::nullopt, unknown);
  ASSERT_TRUE(copied.has_value()) << copied.error();
  EXPECT_EQ(copied->status, "success");
  // The version of a copied runtime is the first 12 hex digits of its node file's SHA-256.
  EXPECT_EQ(copied->runtime_version, file_sha256_hex(packaged / "node")->substr(0, 12));
  EXPECT_TRUE(fs::exists(root() / "current" / "node-linux" / "node"));
}

}  // namespace
}  // namespace zentrova::runtime
