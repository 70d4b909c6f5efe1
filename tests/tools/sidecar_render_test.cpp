// Script-rendered quote pages end to end: the program (zentrova-invoke) runs the real sidecar script
// with Node.js and Chromium against loopback pages whose price a script fills in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "tools/invoke_fixture.h"

namespace zentrova {
namespace {

using nlohmann::json;
using zentrova::testing::LoopbackReply;
using zentrova::testing::LoopbackServer;
using zentrova::testing::read_text;
using zentrova::testing::TempDir;
using zentrova::testing::write_text;

namespace fs = std::filesystem;

// "loading" first; the price 400 ms later, by script.
std::string filled_page(const std::string& price) {
  // The price is placed in a single-quoted script string, so it must not hold a single quote. The
  // word "loading" has no digit for the regex to match, which means a page read without running
  // its script yields no price.
  return "<html><body><div id=\"px\">loading</div><script>setTimeout(function () {"
         "document.getElementById('px').textContent = '" +
         price + "'; }, 400);</script></body></html>";
}

// With jsRendered set, the page goes through the sidecar before the selector is applied. Under
// de-DE the dot groups thousands and the comma marks decimals, so "1.234,56" reads as 1234.56; the
// regex must therefore let both characters through.
json rendered_server(const std::string& url) {
  return {{"name", "loop"},
          {"url", url},
          {"symbolSearchUrl", nullptr},
          {"info", nullptr},
          {"selectorMode", "html"},
          {"htmlSelector", "#px"},
          {"numberFormat", "de-DE"},
          {"regex", "(?<price>[\\d.,]+)"},
          {"jsonPath", nullptr},
          {"jsRendered", true},
          {"historical", nullptr},
          {"updatedAt", nullptr}};
}

json command(const std::string& name, json args) { return json{{"cmd", name}, {"args", std::move(args)}}; }

// The output of one run, with replies indexed by command and the payloads of the progress events
// kept apart.
struct Output {
  std::vector<json> replies;
  std::vector<json> progress;
};

// Keeps the order within both lists and drops events of other names, so a reply's index doesn't
// depend on how many events came before it.
Output split(const std::vector<json>& lines) {
  Output out;
  for (const auto& line : lines) {
    if (!line.contains("event")) out.replies.push_back(line);
    else if (line["event"] == "quotes:progress") out.progress.push_back(line["payload"]);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so every test has its own server and an empty
// root folder, and no quote stored by one can show up in another.
class SidecarRender : public ::testing::Test {
 protected:
  SidecarRender() {
    LoopbackReply page;
    page.body = filled_page("1.234,56");
    http.on("/q/AAA", page);
    page.body = filled_page("7,25");
    http.on("/q/BBB", page);
  }

  // save both items, test the server, refresh both, list the first item's quotes.
  Output refresh(const json& server, const std::string& env_prefix = {}) {
    // The replies are at fixed places: 0 and 1 the saves, 2 the server test, 3 the fetch, 4 the
    // stored quotes of item 10. The prefix is put in front of the program in the shell command and
    // so changes the environment of the child alone.
    return split(
        invoke(tmp / "root", tmp,
               {command("save_item", {{"item", item("10", "AAA")}}), command("save_item", {{"item", item("11", "BBB")}}),
                command("test_server", {{"server", server}, {"symbol", "AAA"}}),
                command("fetch_quotes", {{"items", {item("10", "AAA"), item("11", "BBB")}}, {"servers", {server}}}),
                command("list_all_quotes", {{"itemId", "10"}})},
               env_prefix));
  }

  LoopbackServer http;
  TempDir tmp;
};

TEST_F(SidecarRender, APriceFilledByScriptIsReadAndStored) {
  const auto out = refresh(rendered_server(http.url("/q/{symbol}")));
  // Standard error is part of the message because the output file alone may not tell why a run
  // broke off.
  ASSERT_EQ(out.replies.size(), 5u) << read_text(tmp / "out.jsonl") << read_text(tmp / "err.txt");
  const json& tested = out.replies[2]["ok"];
  ASSERT_TRUE(tested.is_object()) << out.replies[2];
  EXPECT_EQ(tested["price"], 1234.56);
  EXPECT_EQ(tested["selectorResult"], "1.234,56");
  EXPECT_EQ(tested["error"], nullptr);
  // The script source also holds the price, but between single quotes. The surrounding tag
  // characters match only the filled element, which shows that the body was taken after the script
  // had run.
  EXPECT_NE(tested["rawBody"].get<std::string>().find(">1.234,56</div>"), std::string::npos) << tested["rawBody"];

  const json& results = out.replies[3]["ok"];
  ASSERT_EQ(results.size(), 2u) << out.replies[3];
  EXPECT_EQ(results[0]["price"], 1234.56) << results[0];
  EXPECT_EQ(results[1]["price"], 7.25) << results[1];
  std::set<std::string> ids;
  for (const auto& p : out.progress) ids.insert(p["itemId"].get<std::string>());
  // The set alone would hide a repeated event, so the count is checked as well.
  EXPECT_EQ(out.progress.size(), 2u);
  EXPECT_EQ(ids, (std::set<std::string>{"10", "11"}));
  ASSERT_EQ(out.replies[4]["ok"].size(), 1u) << out.replies[4];
  EXPECT_EQ(out.replies[4]["ok"][0]["price"], 1234.56);
}

TEST_F(SidecarRender, WithoutNodeNothingIsStored) {
  // An empty folder as the whole PATH leaves no node to be found. The shell still finds env
  // through its own PATH, since the new value is an argument of env, and env starts the program by
  // its full path.
  fs::create_directories(tmp / "empty");
  const auto out = refresh(rendered_server(http.url("/q/{symbol}")),
                           "env -u ZENTROVA_JS_SIDECAR_NODE PATH='" + (tmp / "empty").string() + "'");
  ASSERT_EQ(out.replies.size(), 5u) << read_text(tmp / "out.jsonl");
  // With the variable unset the runtime falls back to the bare name "node", looked up in PATH. The
  // checks compare this beginning and leave the rest of the message open.
  const std::string start =
      "failed to start jsRendered sidecar with node=\"node\": no Node.js runtime: \"node\" was not found";
  const std::string tested = out.replies[2]["ok"]["error"].get<std::string>();
  EXPECT_EQ(tested.rfind(start, 0), 0u) << tested;
  for (const auto& r : out.replies[3]["ok"]) {
    EXPECT_EQ(r["error"].get<std::string>().rfind(start, 0), 0u) << r;
  }
  // Both items failed with the start error, and a failed fetch leaves no row behind.
  EXPECT_EQ(out.replies[4]["ok"], json::array());
}

TEST_F(SidecarRender, AnErrorPageHoldingANumberStoresNothing) {
  // The body would give 99.5 if it were read, so a missing price shows that the status decides
  // before the content does.
  LoopbackReply unavailable;
  unavailable.status = 503;
  unavailable.body = filled_page("99,5");
  http.on("/down/AAA", unavailable);
  http.on("/down/BBB", unavailable);
  const auto out = refresh(rendered_server(http.url("/down/{symbol}")));
  ASSERT_EQ(out.replies.size(), 5u) << read_text(tmp / "out.jsonl");
  EXPECT_EQ(out.replies[2]["ok"]["price"], nullptr);
  // The server test and the fetch both go without a price, and the fetch names the HTTP status as
  // the reason for the item.
  EXPECT_EQ(out.replies[3]["ok"][0]["error"], "jsRendered extraction failed: HTTP status 503 Service Unavailable")
      << out.replies[3];
  EXPECT_EQ(out.replies[4]["ok"], json::array());
}

TEST_F(SidecarRender, AnInstalledRuntimeFolderIsUsed) {
  // A runtime laid out as an install lays it out: node, its packages, a browser (a wrapper of the
  // system's that leaves a mark); the script away from any packages of its own.
  const fs::path node_dir = tmp / "rt" / "node-linux";
  // The browser is not named in the environment below; it has to be found at this place beside the
  // node executable.
  const fs::path browser = node_dir / "chromium" / "chromium-1" / "chrome-linux" / "chrome";
  fs::create_directories(browser.parent_path());
  fs::create_symlink("/usr/bin/node", node_dir / "node");
  fs::create_directory_symlink(fs::path(ZENTROVA_BINARY_DIR) / "resources" / "scraper-sidecar" / "node_modules",
                               node_dir / "node_modules");
  const fs::path marker = tmp / "browser-ran";
  // exec replaces the shell with the real browser and "$@" hands on its arguments unchanged, so
  // the caller deals with Chromium itself. The paths are absolute because the child runs without a
  // usable PATH.
  write_text(browser, "#!/bin/sh\necho ran >> '" + marker.string() + "'\nexec /usr/bin/chromium \"$@\"\n");
  // The wrapper is started as a program and needs the execute permission.
  fs::permissions(browser, fs::perms::owner_all);
  fs::create_directories(tmp / "script");
  fs::copy_file(fs::path(ZENTROVA_SOURCE_DIR) / "resources" / "scraper-sidecar" / "index.mjs", tmp / "script" / "index.mjs");

  // The two variables name node and the script, and PATH points to a folder that doesn't exist, so
  // neither node nor a browser can be picked up by name.
  const auto out = refresh(rendered_server(http.url("/q/{symbol}")),
                           "ZENTROVA_JS_SIDECAR_NODE='" + (node_dir / "node").string() + "' ZENTROVA_JS_SIDECAR_SCRIPT='" +
                               (tmp / "script" / "index.mjs").string() + "' PATH=/nonexistent");
  ASSERT_EQ(out.replies.size(), 5u) << read_text(tmp / "out.jsonl");
  EXPECT_EQ(out.replies[2]["ok"]["price"], 1234.56) << out.replies[2];
  // The price alone would not tell which browser ran; the mark is written by the wrapper.
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace zentrova
