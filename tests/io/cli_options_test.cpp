/*
 * Pins down how command-line arguments turn into a CliOptions value, which run mode that value
 * selects, and the exact help text. Three of the tests are tables: a row holds the arguments and
 * the expected outcome, and a loop parses them and compares the result or its error text. The mode
 * checks pass the parsed value on to cli_run_mode, so they rest on the parser too. The tests share
 * no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/cli_options.h"

namespace zentrova::io {
namespace {

using Args = std::vector<std::string>;

// Leaves the other options at their defaults, so comparing whole values also catches an option the
// parser set by mistake.
CliOptions with_file(std::string path) {
  CliOptions o;
  o.file = std::move(path);
  return o;
}

struct ParseCase {
  const char* name;
  Args args;
  CliOptions expected;
};

// Lets an expected value be written inside a table row: fill gets a default CliOptions by
// reference, so the lambda names just the fields that differ.
CliOptions make(auto&& fill) {
  CliOptions o;
  fill(o);
  return o;
}

TEST(CliOptionsParse, AcceptedCommandLines) {
  // A bare argument becomes the file when, once trimmed, it ends in .ztvdb in any case, has a name
  // before that extension and does not start with a hyphen, and no file is set yet, not even an
  // empty one. A --file value is taken as it stands and replaces an earlier file. With --FILE
  // x.ztvdb, the unknown option is ignored and x.ztvdb becomes the positional file.
  const std::vector<ParseCase> cases = {
      {"empty", {}, {}},
      {"help", {"--help"}, make([](CliOptions& o) { o.help = true; })},
      {"short help", {"-h"}, make([](CliOptions& o) { o.help = true; })},
      {"file takes the next argument whatever it is", {"--file", "--update"}, with_file("--update")},
      {"file with equals", {"--file=/p/Depot.ztvdb"}, with_file("/p/Depot.ztvdb")},
      {"file with empty equals", {"--file="}, with_file("")},
      {"value keeps later equals signs", {"--import-quotes-csv=a=b.csv"}, make([](CliOptions& o) {
         // The split is at the first equals sign, so the value is a=b.csv and not a.
         o.import_quotes_csv = "a=b.csv";
       })},
      {"all value options, both forms",
       {"--import-quotes-csv", "q.csv", "--import-transactions-csv=t.csv", "--export-quotes-csv", "-",
        "--export-transactions-csv=", "--file", "x"},
       make([](CliOptions& o) {
         o.file = "x";
         o.import_quotes_csv = "q.csv";
         o.import_transactions_csv = "t.csv";
         o.export_quotes_csv = "-";
         o.export_transactions_csv = "";
       })},
      {"flags", {"--update", "--export-quotes-csv-next-to-file"}, make([](CliOptions& o) {
         o.update = true;
         o.export_quotes_csv_next_to_file = true;
       })},
      {"later value replaces earlier",
       {"--export-quotes-csv", "a.csv", "--export-quotes-csv=b.csv"},
       make([](CliOptions& o) { o.export_quotes_csv = "b.csv"; })},
      {"positional path is trimmed, extension in any case", {"  /tmp/Depot.ZTVDB  "}, with_file("/tmp/Depot.ZTVDB")},
      {"leading hyphen is no path", {"-x.ztvdb"}, {}},
      {"dot name has no extension", {".ztvdb"}, {}},
      {"dot name in a folder has no extension", {"/data/.ztvdb"}, {}},
      {"other extension", {"Depot.ztvdb.bak"}, {}},
      {"extension of a folder only", {"Depot.ztvdb/notes"}, {}},
      {"first positional wins", {"a.ztvdb", "b.ztvdb"}, with_file("a.ztvdb")},
      {"later --file replaces positional", {"a.ztvdb", "--file", "c.ztvdb"}, with_file("c.ztvdb")},
      {"positional after --file ignored", {"--file", "c.ztvdb", "a.ztvdb"}, with_file("c.ztvdb")},
      {"positional after empty --file= ignored", {"--file=", "a.ztvdb"}, with_file("")},
      {"unknown options and flags with values ignored",
       {"--update", "--bogus", "--update=1", "--export-quotes-csv-next-to-file=1", "--help=1", "-psn_0_4711"},
       make([](CliOptions& o) { o.update = true; })},
      {"options are case-sensitive", {"--FILE", "x.ztvdb", "--Update"}, with_file("x.ztvdb")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cli_options_from_iter(c.args);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

TEST(CliOptionsParse, MissingValueEndsTheParse) {
  // An option at the end of the list has no next argument to take, and the parse fails even when
  // valid options came before. In contrast, --file= carries an empty value and is accepted.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--file"}, "missing value for --file"},
      {{"--update", "--file"}, "missing value for --file"},
      {{"--import-quotes-csv"}, "missing value for --import-quotes-csv"},
      {{"--import-transactions-csv"}, "missing value for --import-transactions-csv"},
      {{"--export-quotes-csv"}, "missing value for --export-quotes-csv"},
      {{"--file", "a.ztvdb", "--export-transactions-csv"}, "missing value for --export-transactions-csv"},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = parse_cli_options_from_iter(args);
    ASSERT_FALSE(parsed.has_value()) << error;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(CliOptionsParse, LeadingProgramPathIsSkipped) {
  const Args bare = {"--update", "Depot.ztvdb", "--export-quotes-csv=q.csv"};
  Args forwarded = bare;
  // The inserted path lacks the .ztvdb extension and must not claim the file slot: Depot.ztvdb
  // stays the positional match.
  forwarded.insert(forwarded.begin(), "/usr/lib/zentrova/zentrova");
  EXPECT_EQ(parse_cli_options_from_iter(forwarded), parse_cli_options_from_iter(bare));
}

TEST(CliOptionsParse, ProcessArgumentsAreParsedWithoutTheProgramPath) {
  const std::vector<std::string> argv = {"/usr/bin/zentrova", "--update", "--file", "/tmp/a.ztvdb"};
  auto parsed = parse_cli_options_from_process_args(argv);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *parse_cli_options_from_iter(std::span<const std::string>(argv).subspan(1)));
  // Rules out that both sides above agree merely by being default values.
  EXPECT_TRUE(parsed->update);
  // An empty list has no program path to drop and must still give the defaults.
  EXPECT_EQ(parse_cli_options_from_process_args({}), CliOptions{});
}

TEST(CliOptionsMode, DecidedByHelpAndActionOptions) {
  struct Case {
    Args args;
    CliRunMode mode;
  };
  // Choosing a file keeps the interactive mode. An action option selects command_line, even with
  // an empty value or, for the next-to-file export, without a --file. Help wins over both,
  // whatever its position.
  const std::vector<Case> cases = {
      {{}, CliRunMode::interactive},
      {{"--file", "Depot.ztvdb"}, CliRunMode::interactive},
      {{"Depot.ztvdb", "--unknown"}, CliRunMode::interactive},
      {{"--file", "Depot.ztvdb", "--export-quotes-csv-next-to-file"}, CliRunMode::command_line},
      {{"--export-quotes-csv-next-to-file"}, CliRunMode::command_line},
      {{"--update"}, CliRunMode::command_line},
      {{"--import-quotes-csv", "q.csv"}, CliRunMode::command_line},
      {{"--import-transactions-csv", "t.csv"}, CliRunMode::command_line},
      {{"--export-quotes-csv", "q.csv"}, CliRunMode::command_line},
      {{"--export-transactions-csv="}, CliRunMode::command_line},
      {{"--update", "--help"}, CliRunMode::help},
      {{"-h", "--file", "Depot.ztvdb"}, CliRunMode::help},
  };
  for (const auto& c : cases) {
    auto parsed = parse_cli_options_from_iter(c.args);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(cli_run_mode(*parsed), c.mode) << ::testing::PrintToString(c.args);
  }
}

TEST(CliHelpText, IsTheNineLinesByteForByte) {
  const std::string expected =
      "Zentrova command-line options:\n"
      "--file <path>                      Open/use the given portfolio .ztvdb file\n"
      "--update                           Refresh quotes once\n"
      "--import-quotes-csv <path>         Import quotes CSV from the provided file path\n"
      "--import-transactions-csv <path>   Import transactions CSV from the provided file path\n"
      "--export-quotes-csv <path>         Export quotes CSV directly to the given file path\n"
      "--export-transactions-csv <path>   Export transactions CSV directly to the given file path\n"
      "--export-quotes-csv-next-to-file   Export quotes CSV beside the selected --file path\n"
      "--help                             Show this help";
  EXPECT_EQ(kCliHelpText, expected);
  // Option lines pad the option to 35 characters: the --update line takes 35 + 19 + 1 line break =
  // 55 of the 640 bytes.
  EXPECT_EQ(kCliHelpText.size(), 640u);
  EXPECT_NE(kCliHelpText.back(), '\n');
}

}  // namespace
}  // namespace zentrova::io
