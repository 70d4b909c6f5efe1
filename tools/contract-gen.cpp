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
// enumeration a record holds (named after the enumeration) with the list of its names and a guard,
// `OtherWord` for a word of a field that may hold another text than its enumeration's names, and the texts the page
// compares field values with (a quote result's "Cancelled"). The output depends only on the core's descriptions: the same build writes the
// same bytes.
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

// Each enumeration's union, its names and its guard; then OtherWord. A field that may hold a text no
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
    std::string union_text;
    std::string list;
    for (const auto& n : names) {
      union_text += (union_text.empty() ? "" : " | ") + records::ts_string(n);
      list += (list.empty() ? "" : ", ") + records::ts_string(n);
    }
    std::string lower = name;
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
    out += "export type " + name + " = " + union_text + ";\n";
    out += "export const " + lower + "Names: readonly " + name + "[] = [" + list + "];\n";
    out += "export const is" + name + " = guardOf(" + lower + "Names);\n\n";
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
