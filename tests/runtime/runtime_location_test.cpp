/*
 * Tests how a Node.js runtime is located and reported, using throwaway folders, fake `node`
 * scripts and scoped environment variables in place of a real installation. The fixture points a
 * headless platform at a temp data folder and a temp resource folder; each test plants runtimes
 * there, then compares the reported status or resolved path with what it planted. Expected
 * precedence is the environment override, then user data, then the bundled copy, with the system's
 * `node` as the last resort. Environment variables are shared by the whole process, so their
 * overrides have to be in place before the status is asked for. Further tests cover the status's
 * JSON form and the probe of the system's own node and browser.
 */
#include "runtime/runtime_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>

#include "platform/headless_platform.h"
#include "records/json_form.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;
using platform::Folder;
using platform::HeadlessPlatform;
using testing::ScopedEnv;
using testing::TempDir;

// A fake runtime: an executable `node` script (never run here), with the browser and package folders.
fs::path make_runtime(const fs::path& node_folder) {
  // Creating the subfolders also creates `node_folder` itself, which the stream below needs
  // because it does not make missing parents.
  fs::create_directories(node_folder / "chromium");
  fs::create_directories(node_folder / "node_modules");
  const fs::path node = node_folder / "node";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before its permissions change.
  std::ofstream(node) << "#!/bin/sh\necho fake-node\n";
  // A newly written file has no execute bit; `add` grants the owner's bits and leaves the others
  // as they were.
  fs::permissions(node, fs::perms::owner_all, fs::perm_options::add);
  return node;
}

// A platform whose data and resource folders are fresh temp folders, with no runtime override.
struct RuntimeFixture {
  // Declared first because the members below are initialised from it; it is also destroyed last,
  // after everything that uses its path.
  TempDir tmp;
  HeadlessPlatform app{tmp.path()};
  // Cleared because an override set in the developer's shell would win over the folders a test
  // plants.
  ScopedEnv no_override{"ZENTROVA_JS_SIDECAR_NODE", std::nullopt};
  ScopedEnv switch_unset{"ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", std::nullopt};
  fs::path data = tmp / "data";
  fs::path resources = tmp / "resources";

  RuntimeFixture() {
    fs::create_directories(data);
    fs::create_directories(resources);
    app.set_folder(Folder::data, data);
    app.set_folder(Folder::resources, resources);
  }
  // The user-data layout has a `current` level that the bundled layout lacks, so the two paths are
  // not interchangeable.
  fs::path user_data_node_folder() const { return data / "sidecar-runtime" / "current" / "node-linux"; }
  fs::path bundled_node_folder() const { return resources / "sidecar-runtime" / "node-linux"; }
};

// The development runtime lives in the source tree; a checkout that carries one changes the last step.
bool dev_runtime_present() { return resolve_dev_runtime_node_path().has_value(); }

// Each row plants some mix of runtimes and names the one that must win. The skip is needed because
// a development runtime would be found in the rows that expect nothing.
TEST(RuntimeLocation, LookUpOrderFirstHitWins) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  struct Case {
    std::string name;
    std::optional<std::string> override_value;
    bool user_data = false;
    // Creates `current/chromium` but no `node`, showing that the folder alone does not count as a
    // runtime.
    bool user_data_current_without_node = false;
    bool bundled = false;
    std::string state, source;
    std::string expected_command;  // "<userData>" / "<bundled>" stand for the fake runtimes' paths
  };
  // The override paths are not created by the test, yet their rows expect "installed": an override
  // is taken at its word. For example, "  \t/no/such/node \n" must come back as "/no/such/node",
  // while "   \t " trims to nothing and the lookup moves on to the bundled runtime.
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, false, false, false, "notInstalled", "systemNode", "node"},
      {"user data only", std::nullopt, true, false, false, "installed", "userData", "<userData>"},
      {"bundled only", std::nullopt, false, false, true, "installed", "bundled", "<bundled>"},
      {"user data beats bundled", std::nullopt, true, false, true, "installed", "userData", "<userData>"},
      {"override beats both", "/opt/custom/node", true, false, true, "installed", "envOverride", "/opt/custom/node"},
      {"override is trimmed, not tested", "  \t/no/such/node \n", false, false, false, "installed", "envOverride",
       "/no/such/node"},
      {"bare command name override", "nodejs", false, false, false, "installed", "envOverride", "nodejs"},
      {"blank override is unset", "   \t ", false, false, true, "installed", "bundled", "<bundled>"},
      {"empty override is unset", "", false, false, false, "notInstalled", "systemNode", "node"},
      {"current without node falls through", std::nullopt, false, true, true, "installed", "bundled", "<bundled>"},
      {"current without node, nothing else", std::nullopt, false, true, false, "notInstalled", "systemNode", "node"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    // Optional so that rows without an override leave the variable unset. Being declared after
    // `f`, it is destroyed first, so the two overrides of the same variable unwind in reverse
    // order.
    std::optional<ScopedEnv> env;
    if (c.override_value) env.emplace("ZENTROVA_JS_SIDECAR_NODE", *c.override_value);
    std::string user_node, bundled_node;
    if (c.user_data) user_node = make_runtime(f.user_data_node_folder()).string();
    if (c.user_data_current_without_node) fs::create_directories(f.data / "sidecar-runtime" / "current" / "chromium");
    if (c.bundled) bundled_node = make_runtime(f.bundled_node_folder()).string();
    // The placeholders are swapped for real paths here because the temp folder differs for every
    // row; any other text is compared as it stands.
    std::string expected = c.expected_command == "<userData>"  ? user_node
                           : c.expected_command == "<bundled>" ? bundled_node
                                                               : c.expected_command;

    const auto status = get_js_runtime_status(f.app);
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.source, c.source);
    EXPECT_EQ(status.node_command, expected);
    EXPECT_TRUE(status.supported);
    EXPECT_TRUE(status.feature_enabled);
    EXPECT_EQ(status.platform, "linux");
    const auto path = resolve_js_sidecar_node_command_path(f.app);
    EXPECT_EQ(status.system_runtime.has_value(), c.source == "systemNode") << "probed only when it is the one in use";
    // The status still offers the bare command "node" in this case, but neither an install path
    // nor a resolved path, so callers can tell a located runtime from a hoped-for one.
    if (c.source == "systemNode") {
      EXPECT_EQ(status.install_path, std::nullopt);
      EXPECT_EQ(path, std::nullopt) << "no fallback to the system node";
    } else {
      EXPECT_EQ(status.install_path, expected);
      // Guards the dereference below; a failure here leaves the whole test, so later rows do not
      // run.
      ASSERT_TRUE(path);
      EXPECT_EQ(path->string(), expected);
    }
  }
}

// Needs no skip for a development runtime, since each resolver is asked directly rather than
// through the whole lookup.
TEST(RuntimeLocation, SingleResolversReportOnlyTheirOwnRuntime) {
  RuntimeFixture f;
  EXPECT_EQ(resolve_user_data_runtime_node_path(f.app), std::nullopt);
  EXPECT_EQ(resolve_bundled_runtime_node_path(f.app), std::nullopt);
  const auto bundled = make_runtime(f.bundled_node_folder());
  EXPECT_EQ(resolve_user_data_runtime_node_path(f.app), std::nullopt);
  EXPECT_EQ(resolve_bundled_runtime_node_path(f.app), bundled);
  const auto user = make_runtime(f.user_data_node_folder());
  EXPECT_EQ(resolve_user_data_runtime_node_path(f.app), user);

  // A dangling link counts as absent; a link to an existing file counts.
  fs::remove(user);
  // The link sits where `node` is expected, but its target does not exist until the write below
  // creates it.
  fs::create_symlink(f.tmp / "missing-node", user);
  EXPECT_EQ(resolve_user_data_runtime_node_path(f.app), std::nullopt);
  std::ofstream(f.tmp / "missing-node") << "x";
  // The expected path is the link, not its target. The target was written without an execute bit,
  // so existence is enough for this resolver.
  EXPECT_EQ(resolve_user_data_runtime_node_path(f.app), user);
}

// The same platform object is asked three times while runtimes come and go, so a result cached
// from an earlier call would fail here.
TEST(RuntimeLocation, StatusFollowsTheFileSystemBetweenCalls) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  RuntimeFixture f;
  make_runtime(f.bundled_node_folder());
  EXPECT_EQ(get_js_runtime_status(f.app).source, "bundled");
  make_runtime(f.user_data_node_folder());
  EXPECT_EQ(get_js_runtime_status(f.app).source, "userData");
  fs::remove_all(f.data / "sidecar-runtime" / "current");
  EXPECT_EQ(get_js_runtime_status(f.app).source, "bundled");
}

TEST(RuntimeLocation, FeatureSwitchChangesOnlyFeatureEnabled) {
  RuntimeFixture f;
  const auto node = make_runtime(f.user_data_node_folder());
  // The padding and capital letter check that the switch is trimmed and compared without regard to
  // case.
  ScopedEnv off("ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", " Off ");
  // Both manifest variables are cleared so that the last field of the expected status, the
  // configured download server, is false whatever the outer environment holds.
  ScopedEnv no_manifest_url("ZENTROVA_JS_RUNTIME_MANIFEST_URL", std::nullopt);
  ScopedEnv no_manifest_base("ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL", std::nullopt);
  const auto status = get_js_runtime_status(f.app);
  EXPECT_EQ(status, (records::JsRuntimeStatus{false, true, "installed", "linux", "userData", node.string(), node.string(),
                                              std::nullopt, false}));
  // A manifest server named in the environment is one to install from.
  ScopedEnv loopback("ZENTROVA_JS_RUNTIME_MANIFEST_URL", "http://127.0.0.1:9/manifest.json");
  // The feature switch is still off here, so this field does not depend on it.
  EXPECT_TRUE(get_js_runtime_status(f.app).download_server_configured);
}

TEST(RuntimeLocation, UnresolvableFoldersCountAsAbsent) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  RuntimeFixture f;
  // This runtime really exists on disk; the status must pass over it because its folder can no
  // longer be resolved.
  make_runtime(f.user_data_node_folder());
  const auto bundled = make_runtime(f.bundled_node_folder());
  f.app.fail_folder(Folder::data, "no home folder");
  // The root lookup reports the platform's reason behind a prefix, whereas the status below
  // swallows the failure and falls through to the next location.
  EXPECT_EQ(user_data_runtime_root(f.app), Result<fs::path>(fail("failed to resolve app data dir: no home folder")));
  EXPECT_EQ(get_js_runtime_status(f.app).node_command, bundled.string());

  f.app.fail_folder(Folder::resources, "no resources");
  const auto status = get_js_runtime_status(f.app);
  EXPECT_EQ(status.source, "systemNode");
  EXPECT_EQ(status.state, "notInstalled");
}

TEST(RuntimeLocation, UserDataRootIsNotCreated) {
  RuntimeFixture f;
  EXPECT_EQ(user_data_runtime_root(f.app), Result<fs::path>(f.data / "sidecar-runtime"));
  EXPECT_FALSE(fs::exists(f.data / "sidecar-runtime"));
}

TEST(RuntimeLocation, StatusJsonKeysInOrderWithNullInstallPath) {
  // The last two fields are left to their defaults, which the expected text shows as a null system
  // runtime and a true download server flag.
  records::JsRuntimeStatus s{true, true, "notInstalled", "linux", "systemNode", "node", std::nullopt};
  // Comparing text rather than parsed JSON pins the key order, and shows that absent values are
  // written as null instead of being dropped.
  EXPECT_EQ(records::to_compact(s), R"({"featureEnabled":true,"supported":true,"state":"notInstalled","platform":"linux",)"
                                    R"("source":"systemNode","nodeCommand":"node","installPath":null,"systemRuntime":null,)"
                                    R"("downloadServerConfigured":true})");
  s.system_runtime = records::JsSystemRuntime{"/usr/bin/node", "20.19.2", "20", true, "/usr/bin/chromium", true, true};
  const std::string text = records::to_compact(s);
  EXPECT_EQ(text,
            R"({"featureEnabled":true,"supported":true,"state":"notInstalled","platform":"linux",)"
            R"("source":"systemNode","nodeCommand":"node","installPath":null,"systemRuntime":{"nodePath":"/usr/bin/node",)"
            R"("nodeVersion":"20.19.2","lowestNodeVersion":"20","nodeRecentEnough":true,"browserPath":"/usr/bin/chromium",)"
            R"("browserFound":true,"usable":true},"downloadServerConfigured":true})");
  EXPECT_EQ(records::from_text<records::JsRuntimeStatus>(text), Result<records::JsRuntimeStatus>(s));
  // A status written before the system's runtime and the download server were reported still reads.
  const auto older = records::from_text<records::JsRuntimeStatus>(
      R"({"featureEnabled":true,"supported":true,"state":"notInstalled","platform":"linux",)"
      R"("source":"systemNode","nodeCommand":"node","installPath":null})");
  ASSERT_TRUE(older.has_value()) << older.error();
  EXPECT_EQ(older->system_runtime, std::nullopt);
  EXPECT_TRUE(older->download_server_configured);
  s.download_server_configured = false;
  // The leading comma and closing brace check that the key comes last and that false is written
  // out.
  EXPECT_NE(records::to_compact(s).find(R"(,"downloadServerConfigured":false})"), std::string::npos);
}

void fake_executable(const fs::path& file) {
  std::ofstream(file) << "#!/bin/sh\n";
  // Replaces the mode outright, unlike the `add` used for the runtime script.
  fs::permissions(file, fs::perms::owner_all);
}

// An executable script `node` in `folder` that prints `out` for --version and exits with `code`.
void fake_node(const fs::path& folder, const std::string& out, int code = 0, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(folder);
  // `out` lands inside single quotes in the script, so it must not contain one. `printf '%s'` adds
  // no newline, which lets a row choose whether the version ends with one.
  std::ofstream(folder / "node") << "#!/bin/sh\nprintf '%s' '" << out << "'\nexit " << code << "\n";
  fs::permissions(folder / "node", perms);
}

TEST(RuntimeLocation, SystemRuntimeIsTheFirstNodeOnThePathWithItsVersionAndTheBrowser) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& a, const fs::path& b)> make;  // two search-path folders a, b
    bool browser = true;
    std::optional<std::string> node_in;  // "a" or "b"
    std::optional<std::string> version;
    bool recent_enough = false;
    bool usable = false;
  };
  // The major version is held against 18: 18.20.4 passes and 16.20.2 does not. A runtime is usable
  // when its node is recent enough and the browser exists. The "failing --version" row prints a
  // good version but exits with 1, so no version may be reported, though the node's path still is.
  const Case cases[] = {
      {"usable", [](auto&, auto& b) { fake_node(b, "v20.19.2\n"); }, true, "b", "20.19.2", true, true},
      {"a later major", [](auto& a, auto&) { fake_node(a, "v22.11.0"); }, true, "a", "22.11.0", true, true},
      {"the lowest major (a stock system's)", [](auto& a, auto&) { fake_node(a, "v18.20.4\n"); }, true, "a", "18.20.4", true,
       true},
      {"too old", [](auto& a, auto&) { fake_node(a, "v16.20.2\n"); }, true, "a", "16.20.2", false, false},
      {"the first on the path wins, even too old",
       [](auto& a, auto& b) {
         fake_node(a, "v16.20.2\n");
         fake_node(b, "v20.19.2\n");
       },
       true, "a", "16.20.2", false, false},
      {"a node that is not executable is passed over",
       [](auto& a, auto& b) {
         fake_node(a, "v22.0.0\n", 0, fs::perms::owner_read);
         fake_node(b, "v20.0.0\n");
       },
       true, "b", "20.0.0", true, true},
      {"a folder named node is passed over",
       [](auto& a, auto& b) {
         // A folder normally carries execute bits too, so a check of permissions alone would take
         // it for a program.
         fs::create_directories(a / "node");
         fake_node(b, "v20.1.0\n");
       },
       true, "b", "20.1.0", true, true},
      {"missing", [](auto&, auto&) {}, true, std::nullopt, std::nullopt, false, false},
      {"no version", [](auto& a, auto&) { fake_node(a, "hello\n"); }, true, "a", std::nullopt, false, false},
      {"failing --version", [](auto& a, auto&) { fake_node(a, "v20.19.2\n", 1); }, true, "a", std::nullopt, false, false},
      {"no browser", [](auto& a, auto&) { fake_node(a, "v20.19.2\n"); }, false, "a", "20.19.2", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path a = tmp / "a", b = tmp / "b", browser = tmp / "chromium";
    fs::create_directories(a);
    fs::create_directories(b);
    c.make(a, b);
    if (c.browser) fake_executable(browser);

    // The middle entry names a folder that does not exist; rows that expect the node in `b` prove
    // the search carries on past it.
    const auto r = probe_system_runtime((a.string() + ":" + (tmp / "none").string() + ":" + b.string()), browser);
    std::optional<std::string> expected_node;
    if (c.node_in) expected_node = ((*c.node_in == "a" ? a : b) / "node").string();
    EXPECT_EQ(r.node_path, expected_node);
    EXPECT_EQ(r.node_version, c.version);
    EXPECT_EQ(r.lowest_node_version, "18");
    EXPECT_EQ(r.node_recent_enough, c.recent_enough);
    // The browser's path is reported even when nothing is there; `browser_found` tells the two
    // cases apart.
    EXPECT_EQ(r.browser_path, browser.string());
    EXPECT_EQ(r.browser_found, c.browser);
    EXPECT_EQ(r.usable, c.usable);
  }
}

// The status probes the process's PATH and the browser the sidecar would launch; a runtime folder
// found first leaves the system's runtime unprobed.
TEST(RuntimeLocation, StatusReportsTheSystemRuntimeFromTheEnvironment) {
  if (dev_runtime_present()) GTEST_SKIP() << "the source tree carries a development runtime";
  RuntimeFixture f;
  fake_node(f.tmp / "bin", "v20.19.2\n");
  fake_executable(f.tmp / "chrome");
  // Narrowed to one folder so that a node installed on the machine cannot be picked up; the fake
  // script still starts because it names /bin/sh in full.
  ScopedEnv path("PATH", (f.tmp / "bin").string());
  ScopedEnv browser("ZENTROVA_SIDECAR_BROWSER", (f.tmp / "chrome").string());
  auto status = get_js_runtime_status(f.app);
  EXPECT_EQ(status.state, "notInstalled");
  EXPECT_EQ(status.source, "systemNode");
  EXPECT_EQ(status.node_command, "node");
  ASSERT_TRUE(status.system_runtime);
  EXPECT_EQ(status.system_runtime->node_path, (f.tmp / "bin" / "node").string());
  EXPECT_EQ(status.system_runtime->browser_path, (f.tmp / "chrome").string());
  EXPECT_TRUE(status.system_runtime->usable);
  {
    ScopedEnv no_browser("ZENTROVA_SIDECAR_BROWSER", std::nullopt);
    // With the variable unset the default path is reported. Just the text is compared, so the
    // machine need not have a browser there.
    EXPECT_EQ(get_js_runtime_status(f.app).system_runtime->browser_path, "/usr/bin/chromium");
  }
  make_runtime(f.bundled_node_folder());
  EXPECT_EQ(get_js_runtime_status(f.app).system_runtime, std::nullopt);
}

TEST(RuntimeLocation, PathTextReplacesInvalidUtf8) {
  RuntimeFixture f;
  // The byte 0xFF cannot occur in UTF-8, but Linux accepts it in a file name.
  const fs::path odd = f.tmp / "data-\xff";
  fs::create_directories(odd);
  f.app.set_folder(Folder::data, odd);
  make_runtime(odd / "sidecar-runtime" / "current" / "node-linux");
  const auto status = get_js_runtime_status(f.app);
  EXPECT_EQ(status.source, "userData");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The runtime is still found
  // under its real name, so the substitution affects the reported text and not the lookup.
  EXPECT_NE(status.node_command.find("data-\xEF\xBF\xBD/sidecar-runtime"), std::string::npos) << status.node_command;
  EXPECT_EQ(status.install_path, status.node_command);
}

}  // namespace
}  // namespace zentrova::runtime
