/*
 * Calls command rows directly, with no dispatcher in between. Small operations with different
 * parameter and return types are wrapped by sync_row, and the tests drive the resulting rows
 * through run, for decoding and replies, and through shape, for their descriptions. Both tests
 * pair rows with expectations by position, so the order of the row list matters. A global run
 * counter, reset before each decoding case, tells whether a reply came from the operation or from
 * decoding alone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "records/server_records.h"
#include "shell/command_row.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace zentrova::shell {
namespace {

using nlohmann::json;
using zentrova::testing::TempDir;

// Stand-in operations of the shapes the table holds; each counts its runs.
int g_runs = 0;

// The context takes no key: the row names two keys, which fill first and rest. The context types
// differ between these operations, and two have none, yet the same app serves every row.
std::string join(quotes::Context&, std::string_view first, std::vector<std::string> rest) {
  ++g_runs;
  std::string out(first);
  for (const auto& r : rest) out += "|" + r;
  return out;
}

// A missing key and an explicit null both arrive as an empty optional. The run is counted before
// that check, so a call without a server still counts as one.
std::optional<std::string> server_name(const std::optional<records::ImportServer>& server) {
  ++g_runs;
  if (!server) return std::nullopt;
  return server->name;
}

// An empty reason is success, written as null. Any other text becomes the error reply as it
// stands, without the "invalid args" prefix that marks a decoding failure.
Status refuse_when(const settings::Context&, std::string_view why) {
  ++g_runs;
  if (why.empty()) return {};
  return fail(std::string(why));
}

bool is_empty(session::Context&, const std::string& text) {
  ++g_runs;
  return text.empty();
}

// Success is written as the bare list, so "x" answers ["x","x"]; the Result wrapper leaves no
// trace in the reply.
Result<std::vector<std::string>> split_or_fail(portfolio::Context&, std::string_view text) {
  ++g_runs;
  if (text == "bad") return fail("cannot split bad");
  return std::vector<std::string>{std::string(text), std::string(text)};
}

// With a single entry the reply text does not depend on the map's iteration order. The quote in
// the value has to come out escaped.
std::unordered_map<std::string, std::vector<std::string>> group_one(std::string_view key) {
  ++g_runs;
  return {{std::string(key), {"a\"b"}}};
}

// Case::row and the want array below rely on this order, so inserting a row in the middle shifts
// the expectations of those after it.
std::vector<Command> stand_in_rows() {
  return {
      sync_row<&join>("join", "first", "rest"),          sync_row<&server_name>("server_name", "server"),
      sync_row<&refuse_when>("refuse_when", "why"),      sync_row<&is_empty>("is_empty", "text"),
      sync_row<&split_or_fail>("split_or_fail", "text"), sync_row<&group_one>("group_one", "key"),
  };
}

// Replies are compared as exact text. Keys decode in order and the first failure decides the
// reply: {"first":1} also lacks rest, but the error names first.
TEST(CommandRow, DecodesEachKeyIntoItsParameterAndWritesTheResultByItsType) {
  TempDir tmp;
  zentrova::testing::HeadlessApp<session::Context> app(tmp.path());
  const std::vector<Command> rows = stand_in_rows();
  // Leaves out info, which the read form of the record allows, and still decodes.
  const std::string server = R"({"name":"H","numberFormat":"en-US","url":"u","format":"json","interval":"1d",)"
                             R"("timeField":"t","priceField":"p"})";
  struct Case {
    std::size_t row;
    std::optional<std::string> args;  // nullopt: a raw byte body
    Reply want;
    // False when decoding must refuse the call before the operation is entered.
    bool runs;
  };
  auto err = [](std::string t) { return Reply(std::unexpected(std::move(t))); };
  const Case cases[] = {
      {0, R"({"first":"a\"b","rest":["c","d"],"extra":1})", Reply(R"("a\"b|c|d")"), true},
      {0, "{}", err("invalid args `first` for command `join`: command join missing required key first"), false},
      {0, R"({"first":1})", err("invalid args `first` for command `join`: invalid type: integer `1`, expected a string"),
       false},
      {0, R"({"first":"a","rest":"c"})",
       err("invalid args `rest` for command `join`: invalid type: string \"c\", expected a sequence"), false},
      {0, std::nullopt,
       err("invalid args `first` for command `join`: command join expected a value for key first but the IPC call "
           "used a bytes payload"),
       false},
      {1, "{}", Reply("null"), true},
      {1, R"({"server":null})", Reply("null"), true},
      {1, R"({"server":)" + server + "}", Reply(R"("H")"), true},
      {1, R"({"server":{"name":"H"}})", err("invalid args `server` for command `server_name`: missing field `numberFormat`"),
       false},
      {1, std::nullopt,
       err("invalid args `server` for command `server_name`: command server_name expected a value for key server but "
           "the IPC call used a bytes payload"),
       false},
      {2, R"({"why":""})", Reply("null"), true},
      {2, R"({"why":"Server not found"})", err("Server not found"), true},
      {3, R"({"text":""})", Reply("true"), true},
      {3, R"({"text":"x"})", Reply("false"), true},
      {4, R"({"text":"x"})", Reply(R"(["x","x"])"), true},
      {4, R"({"text":"bad"})", err("cannot split bad"), true},
      {5, R"({"key":"7"})", Reply(R"({"7":["a\"b"]})"), true},
  };
  for (const auto& c : cases) {
    const Command& row = rows[c.row];
    SCOPED_TRACE(std::string(row.name) + " " + c.args.value_or("<bytes>"));
    g_runs = 0;
    // A bytes payload has no keys to look up, so even the optional server parameter is refused,
    // while {} merely leaves it empty.
    const Call call(std::string(row.name), c.args ? CommandArgs::json(json::parse(*c.args)) : CommandArgs::bytes());
    EXPECT_EQ(row.run(app, call, row.keys), c.want);
    EXPECT_EQ(g_runs, c.runs ? 1 : 0) << "the operation runs only when every argument decoded";
  }
}

// Each row describes its arguments and reply by the rules its adapter decodes and writes them with:
// an optional parameter may be left out, a Status answers null, a text map is a Record, and a record
// argument is the form the core reads (its own declaration when keys may be left out).
TEST(CommandRow, DescribesItsArgumentsAndReplyByTheSameRules) {
  const std::vector<Command> rows = stand_in_rows();
  struct Case {
    std::vector<std::string> args;
    std::string reply;
  };
  // One entry for each row of stand_in_rows(), in the same order; the loop is bounded by the rows,
  // so a new row needs an entry here.
  const Case want[] = {
      {{"first: string", "rest: string[]"}, "string"},
      {{"server?: ImportServerIn | null"}, "string | null"},
      {{"why: string"}, "null"},
      {{"text: string"}, "boolean"},
      {{"text: string"}, "string[]"},
      {{"key: string"}, "Record<string, string[]>"},
  };
  // Shared by all rows, so the declarations they add are still there to check after the loop.
  records::Declarations decls;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(std::string(rows[i].name));
    const CommandShape shape = rows[i].shape(decls, rows[i].keys);
    EXPECT_EQ(shape.args, want[i].args);
    EXPECT_EQ(shape.reply, want[i].reply);
  }
  // Only the read form was asked for; the written form is declared beside it.
  ASSERT_TRUE(decls.interfaces().contains("ImportServerIn"));
  // A server that is read may omit info; the written form declares the key as present, with null
  // for no value.
  EXPECT_NE(decls.interfaces().at("ImportServerIn").find("  info?: string | null;\n"), std::string::npos);
  EXPECT_NE(decls.interfaces().at("ImportServer").find("  info: string | null;\n"), std::string::npos);
}

}  // namespace
}  // namespace zentrova::shell
