// contract-gen: writes the page's contract with the core, a TypeScript module, from the core itself.
//
//   contract-gen <out.ts>            writes the module (replaced by rename once complete)
//   contract-gen --check <file.ts>   status 0 when the file holds what would be written; else one
//                                    line naming the command that refreshes it, and status 1
//
// The module holds an interface per record the commands and events carry (from the records' field
// lists: each record as the core writes it, and "<Name>In" where the core reads it with keys that may
// be left out), the map of the commands (from the command table's rows: argument keys and types,
// reply type), the map of every event to its payload (null for none), the reply of a failed command
// (ErrorReply: its text, its kind as the union ErrorKind, the file it names), a union type per
// enumeration a record holds or the page exchanges otherwise (records/words.h), named after the
// enumeration, with the list of its names, a guard and an object of its words as typed constants,
// `OtherWord` for a word of a field that may hold another text than its enumeration's names, and the texts the page
// compares field values with (a quote result's "Cancelled"), the keys of every record as a value,
// and the settings keys of the layout. The output depends only on the core's descriptions: the same build writes the
// same bytes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "portfolio/portfolio_file.h"
#include "extract/page_limits.h"
#include "portfolio/item_ops.h"
#include "quotes/context.h"
#include "records/json_form.h"
#include "records/payload_records.h"
#include "records/words.h"
#include "settings/app_settings.h"
#include "shell/command_table.h"

namespace {

using namespace zentrova;

// Texts of the core the page compares a record's field with, by the page's name for them; the
// page shows the rest of an error's text after a prefix named here. Errors are told apart by their
// kind (ErrorReply), never by these.
const std::vector<std::pair<std::string_view, std::string_view>>& error_texts() {
  static const std::vector<std::pair<std::string_view, std::string_view>> texts = {
      {"cancelled", extract::kExtractCancelled},
      {"legacySchemaPrefix", portfolio::kLegacySchemaPrefix},
      {"portfolioBusyPrefix", portfolio::kPortfolioBusyPrefix},
      {"readOnlyLead", portfolio::kReadOnlyLead},
      {"sidecarStartFailed", quotes::kSidecarStartFailed},
  };
  return texts;
}

// `word` as a key of an object literal: bare when it is an identifier, else quoted.
std::string ts_key(std::string_view word) {
  const auto identifier_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  const bool bare = !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) &&
                    std::all_of(word.begin(), word.end(), identifier_char);
  return bare ? std::string(word) : records::ts_string(word);
}

// The generated text keeps the interface's formatting rules (Prettier, 160 columns): a list that does
// not fit on its line is written one item a line.
constexpr std::size_t kLineWidth = 160;

// `indent` + `open` + the items + `close` on one line when it fits, else one item a line (each with a
// comma) between `open` and `close`. `pad` is written inside the brackets of the one-line form.
std::string wrapped(const std::string& indent, const std::string& open, const std::vector<std::string>& items,
                    const std::string& close, const std::string& pad = "") {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
  std::string line = indent + open + pad + joined + pad + close;
  if (line.size() <= kLineWidth) return line + "\n";
  std::string out = indent + open + "\n";
  for (const auto& item : items) out += indent + "  " + item + ",\n";
  return out + indent + close + "\n";
}

// A union type `head` of `texts`: on one line, on the line after `head`, or one text a line.
std::string union_line(const std::string& head, const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& t : texts) joined += (joined.empty() ? "" : " | ") + t;
  if (head.size() + 1 + joined.size() + 1 <= kLineWidth) return head + " " + joined + ";\n";
  if (2 + joined.size() + 1 <= kLineWidth) return head + "\n  " + joined + ";\n";
  std::string out = head;
  for (const auto& t : texts) out += "\n  | " + t;
  return out + ";\n";
}

// Each enumeration's union, its names, its guard and its words as typed constants (`TransactionType.buy`,
// `Timeframe['6m']`, for code and templates alike); then OtherWord. A field that may hold a text no
// name of its enumeration has (a word another program stored) is typed `<Union> | OtherWord`: the page
// narrows it with the guard, and comparing it with a text outside the union does not compile.
std::string unions_text(const records::Declarations& decls) {
  std::string out =
      "// The guard of a union whose names are `names`.\n"
      "function guardOf<T extends string>(names: readonly T[]): (word: string) => word is T {\n"
      "  const texts: readonly string[] = names;\n"
      "  return (word: string): word is T => texts.includes(word);\n"
      "}\n\n";
  for (const auto& [name, names] : decls.unions()) {
    std::vector<std::string> texts;
    std::vector<std::string> words;
    for (const auto& n : names) {
      texts.push_back(records::ts_string(n));
      words.push_back(ts_key(n) + ": " + records::ts_string(n));
    }
    std::string lower = name;
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    out += union_line("export type " + name + " =", texts);
    out += wrapped("", "export const " + lower + "Names: readonly " + name + "[] = [", texts, "];");
    out += "export const is" + name + " = guardOf(" + lower + "Names);\n";
    out += wrapped("", "export const " + name + " = {", words, "} as const;", " ") + "\n";
  }
  out +=
      "// A word no name of its enumeration has, as a stored row may hold it (kept and shown as it is). Its\n"
      "// static form matches no real text on purpose: a field typed `<Union> | " +
      std::string(records::kOtherWordType) +
      "` narrows with the union's\n"
      "// guard, and a comparison with a text outside the union does not compile.\n"
      "export type " +
      std::string(records::kOtherWordType) + " = `\\u0000${string}`;\n\n";
  return out;
}

// The keys of every interface, as a value: a record built by hand (a test's fixture) is checked
// against them while it runs, so a renamed field fails where the types alone are not checked.
std::string record_keys_text(const records::Declarations& decls) {
  std::string out =
      "// The keys of each record, in the order the core writes them (a `<Name>In` form's keys may be left out).\n"
      "export const recordKeys = {\n";
  for (const auto& [name, body] : decls.interfaces()) {
    std::vector<std::string> keys;
    std::size_t at = 0;
    while ((at = body.find("\n  ", at)) != std::string::npos) {
      at += 3;
      const std::size_t end = body.find_first_of("?:", at);
      keys.push_back(records::ts_string(std::string_view(body).substr(at, end - at)));
    }
    out += wrapped("  ", name + ": [", keys, "],");
  }
  return out + "} as const;\n\n";
}

std::string contract_text() {
  records::Declarations decls;
  std::string commands = "export interface Commands {\n";
  for (const shell::Command& row : shell::command_table()) {
    const shell::CommandShape shape = row.shape(decls, row.keys);
    std::string args = "Record<string, never>";
    if (!shape.args.empty()) {
      args = "{ ";
      for (std::size_t i = 0; i < shape.args.size(); ++i) args += (i ? "; " : "") + shape.args[i];
      args += " }";
    }
    commands += "  " + std::string(row.name) + ": { args: " + args + "; reply: " + shape.reply + " };\n";
  }
  commands += "}\n";

  std::string events = "export interface Events {\n";
  for (const shell::EventRow& row : shell::event_table()) {
    events += "  " + records::ts_string(row.name) + ": " + row.payload_shape(decls, records::Form::written) + ";\n";
  }
  events += "}\n";

  (void)records::Codec<records::ErrorReply>::shape(decls, records::Form::written);
  records::for_each_word_list(
      [&](auto word) { (void)records::Codec<decltype(word)>::shape(decls, records::Form::written); });

  std::vector<std::string> layout_keys;
  for (const std::string_view key : settings::layout_settings_keys()) layout_keys.push_back(records::ts_string(key));

  std::string errors = "export const errorTexts = {\n";
  for (const auto& [name, text] : error_texts())
    errors += "  " + std::string(name) + ": " + records::ts_string(text) + ",\n";
  errors += "} as const;\n";

  std::string out =
      "// The page's contract with the core, written by tools/contract-gen.cpp from the core's records and\n"
      "// command table: do not edit; `make contract` writes it again.\n"
      "//\n"
      "// A record is an interface of its JSON form as the core writes it (every key present; a value that\n"
      "// may be none is `| null`); where the core reads a record whose keys may be left out, `<Name>In` is\n"
      "// that form (those keys `?:`). Commands maps each command to its arguments and its reply, Events\n"
      "// each event the core sends to its payload (null for none); a failed command answers ErrorReply.\n"
      "// An enumeration a record holds is a union of its names, a type named after the enumeration, with\n"
      "// the list of its names and a guard that narrows a text to it.\n\n";
  out += unions_text(decls);
  for (const auto& [name, body] : decls.interfaces()) out += "export interface " + name + " " + body + "\n\n";
  out += commands + "\n" + events + "\n";
  out += record_keys_text(decls);
  out += "// The settings keys of the portfolio screen's layout, which Reset All stores as not set.\n";
  out += wrapped("", "export const layoutSettingsKeys = [", layout_keys,
                 "] as const satisfies readonly (keyof AppSettings)[];");
  out += "\n";
  out += "// Texts of the core the page compares a field with, or shows the rest of.\n" + errors;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const std::string text = contract_text();
  if (args.size() == 2 && args[0] == "--check") {
    auto current = read_file(std::filesystem::path(args[1]));
    if (current && *current == text) return 0;
    std::fprintf(stderr,
                 "contract-gen: %s is not the contract of this core; write it again with `make contract` "
                 "(or build/tools/contract-gen %s) and commit it\n",
                 std::string(args[1]).c_str(), std::string(args[1]).c_str());
    return 1;
  }
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: contract-gen <out.ts> | contract-gen --check <file.ts>\n");
    return 2;
  }
  if (auto written = write_file_atomic(std::filesystem::path(args[0]), text); !written) {
    std::fprintf(stderr, "contract-gen: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
