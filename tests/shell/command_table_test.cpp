/*
 * Compares the command table with a list of the commands the interface calls, then invokes its
 * rows through a dispatcher filled by register_commands, which has to come before any invoke. The
 * calls cover argument decoding, the JavaScript runtime commands and two operations that use the
 * network, with replies mostly compared as exact text. The runtime tests depend on state outside
 * the dispatcher: process environment variables, the folders set on the app and the app's
 * operation slot. They pin or change that state between calls and check that the replies follow
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <tuple>

#include "runtime/operation.h"
#include "runtime/runtime_location.h"
#include "shell/command_table.h"
#include "support/headless_app.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace zentrova::shell {

// GoogleTest finds this through argument-dependent lookup when a comparison of Runs values fails.
// That lookup does not see into the unnamed namespace below, so the function has to stay outside
// it.
void PrintTo(Runs runs, std::ostream* os) {
  *os << (runs == Runs::async ? "async" : runs == Runs::blocking ? "blocking" : "sync");
}

namespace {

using nlohmann::json;
using zentrova::testing::TempDir;

struct InterfaceCommand {
  std::string_view name;
  Runs runs;
  std::vector<std::string_view> keys;  // in decoding order
};

constexpr Runs S = Runs::sync;
constexpr Runs A = Runs::async;
constexpr Runs B = Runs::blocking;

// Every command the interface calls, with where it runs and its argument keys.
const std::vector<InterfaceCommand> kInterfaceCommands = {
    // Portfolio files.
    {"prepare_startup_portfolio", S, {}},
    {"new_portfolio", S, {}},
    {"open_portfolio", S, {}},
    {"open_recent_portfolio", S, {"filePath"}},
    {"save_portfolio_as", S, {}},
    {"compact_portfolio", S, {}},
    {"repair_portfolio", S, {"filePath"}},
    {"get_portfolio_repair_target", S, {"filePath"}},
    {"retry_portfolio_flush", S, {}},
    {"get_portfolio_path", S, {}},
    {"get_portfolio_read_only", S, {}},
    {"take_portfolio_salvage_report", S, {}},
    // Items.
    {"list_items", S, {}},
    {"save_item", S, {"item"}},
    {"delete_item", S, {"id"}},
    {"duplicate_item_with_transactions", S, {"sourceItemId"}},
    // Transactions and recurring templates.
    {"list_transactions", S, {"itemId"}},
    {"list_all_transactions_grouped", S, {}},
    {"save_transaction", S, {"tx"}},
    {"delete_transaction", S, {"id"}},
    {"save_bulk_transactions", S, {"txs"}},
    {"delete_bulk_transactions", S, {"ids"}},
    {"get_qty_and_cost", S, {"itemId"}},
    {"list_item_holdings", S, {}},
    {"apply_split_formula", S, {"payload"}},
    {"list_recurring", S, {"itemId"}},
    {"save_recurring", S, {"template"}},
    {"delete_recurring", S, {"id"}},
    {"generate_recurring_on_startup", S, {}},
    // Quotes and quote history.
    {"fetch_quotes", A, {"items", "servers"}},
    {"cancel_fetch_quotes", S, {}},
    {"get_quote_history", S, {"itemId", "from", "to"}},
    {"list_all_quotes", S, {"itemId"}},
    {"list_all_quotes_grouped", S, {}},
    {"save_quote", S, {"row"}},
    {"delete_quote", S, {"id"}},
    {"save_bulk_quotes", S, {"rows"}},
    {"delete_bulk_quotes", S, {"ids"}},
    {"replace_total_history", S, {"fromDate", "toDate", "rows"}},
    {"get_latest_prices", S, {}},
    {"get_latest_prices_for_items", S, {"itemIds"}},
    {"get_quote_metrics_grouped", S, {"timeframe"}},
    {"get_quote_metrics_grouped_for_items", S, {"timeframe", "itemIds"}},
    {"download_historical_quotes", A, {"server", "symbol", "fromDate", "toDate"}},
    {"test_historical_import_config", A, {"server", "symbol", "fromDate", "toDate"}},
    // Quote servers and import servers.
    {"list_servers", S, {}},
    {"save_server", S, {"server"}},
    {"delete_server", S, {"name"}},
    {"test_server", A, {"server", "symbol"}},
    {"list_import_servers", S, {}},
    {"save_import_server", S, {"server"}},
    {"delete_import_server", S, {"name"}},
    {"take_portfolio_server_notice", S, {}},
    {"resolve_portfolio_servers", S, {"accept"}},
    // Settings.
    {"get_settings", S, {}},
    {"save_settings", S, {"settings"}},
    // JavaScript runtime.
    {"get_js_runtime_status", S, {}},
    {"get_js_runtime_download_plan", B, {"request"}},
    {"install_js_runtime", B, {"request"}},
    {"uninstall_js_runtime", B, {}},
    {"cancel_js_runtime_install", S, {}},
    // Files, logs and texts.
    {"export_csv", S, {"payload", "suggestedName"}},
    {"export_excel", S, {"payload", "suggestedName"}},
    {"pick_csv_file", S, {"title"}},
    {"open_url", S, {"url"}},
    {"open_body", S, {"body", "mimeHint"}},
    {"get_url_content_length_head", A, {"url"}},
    {"get_log_path", S, {}},
    {"read_log_content", S, {}},
    {"show_log_file", S, {}},
    {"log_info", S, {"message"}},
    {"log_page", S, {"level", "message"}},
    {"get_help_text", S, {}},
    {"get_release_notes_text", S, {}},
    {"get_installer_license_text", S, {}},
    {"get_oss_licenses_text", S, {}},
    // Application.
    {"get_app_version", S, {}},
    {"get_build_number", S, {}},
    {"get_runtime_platform", S, {}},
    {"health_status", S, {}},
    {"open_about", S, {}},
    {"quit_app", S, {}},
    // Application updates.
    {"check_for_updates", B, {}},
    {"download_and_install_update", B, {"rid"}},
    {"get_release_feed_metadata", A, {}},
};

// Returns null when no row has the name, and the first match when several do; duplicates are
// caught by the test, not here. The pointer is usable only as long as the rows behind
// command_table() outlive this call.
const Command* find_row(std::string_view name) {
  auto table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

// The check runs both ways: the first loop finds listed commands that the table lacks or describes
// differently, the second finds table rows that the list lacks. Adding, removing or renaming a
// command therefore means changing kInterfaceCommands too.
TEST(CommandTable, MatchesTheInterfaceCommands) {
  std::set<std::string_view> interface_names;
  for (const auto& want : kInterfaceCommands) {
    SCOPED_TRACE(want.name);
    EXPECT_TRUE(interface_names.insert(want.name).second) << "listed twice";
    const Command* row = find_row(want.name);
    // Ends the test on a missing row, since the next two checks read through the pointer.
    ASSERT_NE(row, nullptr) << "missing from the table";
    // Order counts as well as content, because it decides which key a caller is told about first
    // when several are missing.
    EXPECT_EQ(row->keys, want.keys);
    EXPECT_EQ(row->runs, want.runs);
  }

  std::set<std::string_view> table_names;
  for (const Command& row : command_table()) {
    EXPECT_TRUE(table_names.insert(row.name).second) << row.name << ": two rows";
    EXPECT_TRUE(interface_names.contains(row.name)) << row.name << ": not an interface command";
  }
}

TEST(CommandTable, RegistersEveryRowWhereItRuns) {
  Dispatcher d;
  register_commands(d);
  std::vector<std::string> want;
  for (const Command& row : command_table()) {
    want.emplace_back(row.name);
    // The dispatcher only tells async from not async, so blocking rows must report true here just
    // like async ones.
    EXPECT_EQ(d.is_async(row.name), row.runs != Runs::sync) << row.name;
  }
  // The table is grouped by subject, while names() is expected in sorted order. Comparing whole
  // lists also catches a name that is lost or registered without a row.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(d.names(), want);
}

// A call that lacks an argument is answered with the first missing key in the row's order, before the
// operation runs (none of these calls touches a file, a dialog or the network).
TEST(CommandTable, ArgumentsDecodeInKeyOrderBeforeTheOperation) {
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  Dispatcher d;
  register_commands(d);
  // Builds the expected refusal. For get_quote_history and the key to, it reads: invalid args `to`
  // for command `get_quote_history`: command get_quote_history missing required key to.
  auto missing = [](std::string_view command, std::string_view key) {
    const std::string n(command), k(key);
    return Reply(
        std::unexpected("invalid args `" + k + "` for command `" + n + "`: command " + n + " missing required key " + k));
  };
  // The runtime request and the day bounds may be left out: these run with them absent.
  const std::set<std::string_view> optional_first = {"install_js_runtime", "get_js_runtime_download_plan",
                                                     "replace_total_history"};
  for (const Command& row : command_table()) {
    // A row without keys has nothing to decode, so calling it would run the operation itself, and
    // keys[0] would not exist.
    if (row.keys.empty()) continue;
    SCOPED_TRACE(row.name);
    const std::string n(row.name), k(row.keys[0]);
    if (optional_first.contains(row.name)) {
      // Only rules out a refusal for the first key. An error about a later key, or from the
      // operation itself, also passes, since the expected text names the first key alone.
      EXPECT_NE(d.invoke(app, n, CommandArgs::json(json::object())), missing(n, k));
    } else {
      EXPECT_EQ(d.invoke(app, n, CommandArgs::json(json::object())), missing(n, k));
    }
    // A bytes payload is refused at the first key even where that key is optional, so this check
    // needs no exceptions.
    EXPECT_EQ(d.invoke(app, n, CommandArgs::bytes()),
              Reply(std::unexpected("invalid args `" + k + "` for command `" + n + "`: command " + n +
                                    " expected a value for key " + k + " but the IPC call used a bytes payload")));
  }

  // Has to decode as an import server by itself; otherwise the cases that pass it would be
  // answered with an error about server and never reach the later key.
  const json server = json::parse(R"({"name":"H","numberFormat":"en-US","url":"u","format":"json","interval":"1d",)"
                                  R"("timeField":"t","priceField":"p"})");
  struct Case {
    std::string command;
    json args;
    std::string missing_key;
  };
  // Each case supplies the keys that come before the expected one. test_historical_import_config
  // lacks both fromDate and toDate, and the answer names fromDate, the earlier of the two.
  const Case cases[] = {
      {"get_quote_history", {{"itemId", "1"}, {"from", "2025-01-01T00:00:00Z"}}, "to"},
      {"get_quote_metrics_grouped_for_items", {{"timeframe", "1M"}}, "itemIds"},
      {"download_historical_quotes", {{"server", server}, {"symbol", "A"}, {"fromDate", "2025-01-01"}}, "toDate"},
      {"test_historical_import_config", {{"server", server}, {"symbol", "A"}}, "fromDate"},
      {"fetch_quotes", {{"items", json::array()}}, "servers"},
      {"export_excel", {{"payload", json::object()}}, "suggestedName"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(d.invoke(app, c.command, CommandArgs::json(c.args)), missing(c.command, c.missing_key));
  }
}

// The runtime status command answers the status record as JSON, keys in record order, and follows the
// file system from one call to the next.
TEST(CommandTable, JsRuntimeStatusAnswersTheRecord) {
  // The expected replies hold only where no development runtime resolves from the source tree.
  if (runtime::resolve_dev_runtime_node_path()) GTEST_SKIP() << "the source tree carries a development runtime";
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  // Environment variables belong to the whole process, so those that could change the status are
  // pinned here, with nullopt for one that must be unset. The guards live until the end of the
  // test and so cover both calls.
  zentrova::testing::ScopedEnv no_override("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
  zentrova::testing::ScopedEnv switch_off("ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", "no");
  // The directory is never created, so no node installed on the machine can be found. The second
  // reply relies on this for its null nodePath and nodeVersion.
  zentrova::testing::ScopedEnv no_node_on_path("PATH", (tmp / "empty").string());
  // The file does not exist, but the path is still reported: the second reply has it as
  // browserPath, next to browserFound false.
  zentrova::testing::ScopedEnv browser("ZENTROVA_SIDECAR_BROWSER", (tmp / "no-browser").string());
  // The built-in manifest address: no download server in this build.
  zentrova::testing::ScopedEnv no_manifest_url("ZENTROVA_JS_RUNTIME_MANIFEST_URL", std::nullopt);
  zentrova::testing::ScopedEnv no_manifest_base("ZENTROVA_JS_RUNTIME_MANIFEST_BASE_URL", std::nullopt);
  // Keeps the lookup inside the temporary directory, away from any runtime in the real data folder
  // of the user running the test.
  app.set_folder(platform::Folder::data, tmp / "data");
  app.set_folder(platform::Folder::resources, tmp / "resources");
  Dispatcher d;
  register_commands(d);

  const auto node = tmp.path() / "data" / "sidecar-runtime" / "current" / "node-linux" / "node";
  std::filesystem::create_directories(node.parent_path());
  // A stream creates the file without execute permission, and the status is still expected to be
  // installed: a file at this path is enough.
  std::ofstream(node) << "#!/bin/sh\n";
  // Dumped as JSON so the path is quoted and escaped the same way as in the reply.
  const std::string node_text = json(node.string()).dump();
  // For an installed user-data runtime, nodeCommand and installPath are the same file and
  // systemRuntime is null. The install feature being switched off does not hide the installation.
  EXPECT_EQ(
      d.invoke(app, "get_js_runtime_status", CommandArgs::json(json::object())),
      Reply(R"({"featureEnabled":false,"supported":true,"state":"installed","platform":"linux",)"
            R"("source":"userData","nodeCommand":)" +
            node_text + R"(,"installPath":)" + node_text + R"(,"systemRuntime":null,"downloadServerConfigured":false})"));

  // Only the file changes between the two calls. The state becomes notInstalled, the source falls
  // back to systemNode with the bare command node, and systemRuntime is now filled in.
  std::filesystem::remove(node);
  EXPECT_EQ(d.invoke(app, "get_js_runtime_status", CommandArgs::json(json::object())),
            Reply(R"({"featureEnabled":false,"supported":true,"state":"notInstalled","platform":"linux",)"
                  R"("source":"systemNode","nodeCommand":"node","installPath":null,"systemRuntime":{"nodePath":null,)"
                  R"("nodeVersion":null,"lowestNodeVersion":"18","nodeRecentEnough":false,"browserPath":)" +
                  json((tmp / "no-browser").string()).dump() +
                  R"(,"browserFound":false,"usable":false},"downloadServerConfigured":false})"));
}

// The runtime's cancel and uninstall commands answer their records; the uninstall runs on the
// blocking pool and works on the application's own data folder and operation slot.
TEST(CommandTable, JsRuntimeCancelAndUninstallAnswerTheirRecords) {
  if (runtime::resolve_dev_runtime_node_path()) GTEST_SKIP() << "the source tree carries a development runtime";
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  zentrova::testing::ScopedEnv no_override("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
  app.set_folder(platform::Folder::data, tmp / "data");
  app.set_folder(platform::Folder::resources, tmp / "resources");
  Dispatcher d;
  register_commands(d);
  const auto invoke = [&](const std::string& command) { return d.invoke(app, command, CommandArgs::json(json::object())); };
  const auto root = tmp.path() / "data" / "sidecar-runtime";

  // With no operation running, a cancel is still a normal reply, with accepted false and a null
  // id, not an error.
  EXPECT_EQ(invoke("cancel_js_runtime_install"), Reply(R"({"accepted":false,"operationId":null})"));

  // An uninstall that cannot be done is also a normal reply; the failure is inside the record, in
  // status and errorCode. The test therefore checks that there is a reply before parsing it.
  auto reply = invoke("uninstall_js_runtime");
  ASSERT_TRUE(reply) << reply.error();
  json r = json::parse(*reply);
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["errorCode"], "SR_NOT_INSTALLED");
  EXPECT_EQ(r["errorMessage"], "No user-data JS runtime installation found to uninstall");

  std::filesystem::create_directories(root / "current" / "node-linux");
  std::ofstream(root / "current" / "node-linux" / "node") << "#!/bin/sh\n";
  // Occupies the operation slot the way a running operation would. There is now something to
  // uninstall, so the refusal below can only come from the slot.
  ASSERT_TRUE(runtime::try_start_operation(app, "jsrt-7"));
  // Accepting a cancel does not free the slot: the uninstall that follows is still refused, and
  // only release_operation with the same id opens the way.
  EXPECT_EQ(invoke("cancel_js_runtime_install"), Reply(R"({"accepted":true,"operationId":"jsrt-7"})"));
  reply = invoke("uninstall_js_runtime");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(json::parse(*reply)["errorCode"], "SR_IN_USE");
  EXPECT_TRUE(runtime::release_operation(app, "jsrt-7"));

  reply = invoke("uninstall_js_runtime");
  ASSERT_TRUE(reply) << reply.error();
  r = json::parse(*reply);
  // The uninstall gets an operation id the test cannot know beforehand, so the id is taken from
  // the reply and put into the expected text. Everything else, key order included, must match
  // exactly.
  EXPECT_EQ(*reply, R"({"status":"success","operationId":)" + r["operationId"].dump() +
                        R"(,"runtimeVersion":null,"errorCode":null,"errorMessage":null})");
  // Only the current folder is removed; the sidecar-runtime folder that holds it stays.
  EXPECT_FALSE(std::filesystem::exists(root / "current"));
  EXPECT_TRUE(std::filesystem::exists(root));
}

// An operation on the blocking pool that ends by an exception answers the command's join-error text.
class ThrowingDataFolderApp : public zentrova::testing::HeadlessApp<session::Context> {
 public:
  explicit ThrowingDataFolderApp(std::filesystem::path root) : HeadlessApp(std::move(root)) {}
  // Throws where the signature offers an error Result, so the failure leaves the operation as an
  // exception and has to be turned into a reply by the code that runs it.
  Result<std::filesystem::path> data_dir() const override { throw std::runtime_error("data folder vanished"); }
};

TEST(CommandTable, UninstallTaskFailureAnswersTheJoinErrorText) {
  TempDir tmp;
  ThrowingDataFolderApp app(tmp.path());
  zentrova::testing::ScopedEnv no_override("ZENTROVA_JS_SIDECAR_NODE", std::nullopt);
  Dispatcher d;
  register_commands(d);
  // The reply is the command name, a fixed phrase and the exception's own message, so what()
  // reaches the caller unchanged.
  EXPECT_EQ(d.invoke(app, "uninstall_js_runtime", CommandArgs::json(json::object())),
            Reply(std::unexpected("uninstall_js_runtime task join error: data folder vanished")));
  // No id may remain in the slot after the exception, or later runtime operations on this app
  // would be answered as in use.
  EXPECT_EQ(runtime::active_operation_id(app), std::nullopt);
}

// The install decodes its optional request; with the on-demand install switched off every form of
// it answers the failed result (no download is tried).
TEST(CommandTable, RuntimeInstallDecodesItsRequest) {
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  Dispatcher d;
  register_commands(d);
  zentrova::testing::ScopedEnv switch_off("ZENTROVA_FEATURE_ONDEMAND_JS_RUNTIME_INSTALL", "no");
  // The request is left out, null and given in full. Getting a failed record and not an "invalid
  // args" error shows that each form decoded and reached the operation.
  for (const json& args : {json::object(), json{{"request", nullptr}},
                           json{{"request", {{"manifestUrl", "https://example.com/m.json"}, {"forceReinstall", true}}}}}) {
    SCOPED_TRACE(args.dump());
    auto r = d.invoke(app, "install_js_runtime", CommandArgs::json(args));
    ASSERT_TRUE(r) << r.error();
    const auto reply = json::parse(*r);
    EXPECT_EQ(reply["status"], "failed");
    EXPECT_EQ(reply["errorCode"], "SR_FEATURE_DISABLED");
  }

  // Arguments of the wrong type answer their "invalid args" text.
  for (const auto& [command, args, key] : {std::tuple<std::string, json, std::string>{
                                               "install_js_runtime", {{"request", {{"forceReinstall", "yes"}}}}, "request"},
                                           {"get_js_runtime_download_plan", {{"request", 5}}, "request"},
                                           {"get_url_content_length_head", {{"url", 5}}, "url"}}) {
    SCOPED_TRACE(command);
    // The install feature is still switched off here, yet a forceReinstall of "yes" is answered as
    // an argument error: decoding comes before the operation looks at the switch.
    auto r = d.invoke(app, command, CommandArgs::json(args));
    ASSERT_FALSE(r);
    // Only the start is compared. It names the top-level key, so a wrong forceReinstall is
    // reported under request; the decoder's own description of the problem follows and is left
    // open.
    EXPECT_TRUE(r.error().starts_with("invalid args `" + key + "` for command `" + command + "`: ")) << r.error();
  }
}

// The download plan and the size probe run their operations on a loopback server.
TEST(CommandTable, DownloadPlanAndSizeProbeAnswerTheirOperations) {
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  Dispatcher d;
  register_commands(d);
  zentrova::testing::LoopbackServer server;  // 404 for every path
  // Keeps a proxy set in the environment from taking these requests, which would then be answered
  // by something other than the loopback server.
  zentrova::testing::ScopedEnv no_proxy("NO_PROXY", std::string("*"));
  // Taken from the running server and reused in the expected errors, which quote the requested
  // address in full.
  const std::string url = server.url("/m.json");
  // Naming a manifest address in the request sends the plan to the loopback server. Both
  // operations turn the 404 into an error reply, each with its own wording.
  EXPECT_EQ(d.invoke(app, "get_js_runtime_download_plan", CommandArgs::json({{"request", {{"manifestUrl", url}}}})),
            Reply(std::unexpected("HTTP 404 Not Found while downloading '" + url + "'")));
  EXPECT_EQ(d.invoke(app, "get_url_content_length_head", CommandArgs::json({{"url", url}})),
            Reply(std::unexpected("HEAD request failed for '" + url + "' with status 404 Not Found")));
  // Added while the server is running, after the 404 checks. The body 1234567 is seven bytes long,
  // so the probe answers 7, a bare JSON number without quotes.
  server.on("/a.zip", zentrova::testing::LoopbackReply{200, "1234567", "application/zip"});
  EXPECT_EQ(d.invoke(app, "get_url_content_length_head", CommandArgs::json({{"url", server.url("/a.zip")}})), Reply("7"));
}

}  // namespace
}  // namespace zentrova::shell
