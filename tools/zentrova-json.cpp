// zentrova-json RECORD [--value]
// Reads a JSON text from standard input as the named record (or "RECORD[]" for a list of them) and
// prints its compact form, its pretty form and its JSON-value form (keys in byte order), each after a
// header line; a text that does not read prints the reader's message and exits with status 1.
// With --value the input is first parsed into a generic JSON value and read from that (no positions,
// a repeated key keeps its last value), as command arguments are.
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "records/payload_records.h"
#include "records/portfolio_records.h"
#include "records/quote_records.h"
#include "records/runtime_records.h"
#include "records/server_records.h"
#include "records/sidecar_records.h"

namespace rec = zentrova::records;

namespace {

using Runner = std::function<int(const std::string& text, bool from_value)>;

// Reads and prints one record type; each table entry in main is an instance of this. The two
// branches differ only in how r gets filled, so the checks and printing below are shared. Error
// text goes to standard output like the results, and the returned number becomes the exit status.
template <class T>
int run(const std::string& text, bool from_value) {
  zentrova::Result<T> r;
  if (from_value) {
    nlohmann::json v;
    try {
      // parse throws on malformed text, so this failure is reported here with the library's
      // message; text that parses but does not fit T is reported through r below.
      v = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      std::cout << "error: " << e.what() << "\n";
      return 1;
    }
    r = rec::from_value<T>(v);
  } else {
    r = rec::from_text<T>(text);
  }
  if (!r) {
    std::cout << "error: " << r.error() << "\n";
    return 1;
  }
  // All three forms are written from the same record in memory, not from the input text, so a
  // difference between them comes from the writers.
  std::cout << "compact:\n" << rec::to_compact(*r) << "\n";
  std::cout << "pretty:\n" << rec::to_pretty(*r) << "\n";
  std::cout << "value:\n" << rec::json_to_pretty(rec::to_value(*r)) << "\n";
  return 0;
}

// Registers a record under two keys: add<rec::Transaction>(records, "Transaction") makes
// "Transaction" read one record and "Transaction[]" read a std::vector of them. A name registered
// twice silently keeps the later type.
template <class T>
void add(std::map<std::string, Runner>& m, const std::string& name) {
  m[name] = run<T>;
  m[name + "[]"] = run<std::vector<T>>;
}

}  // namespace

int main(int argc, char** argv) {
  // The map is ordered, so the usage text below lists the names in byte order whatever the order
  // of registration.
  std::map<std::string, Runner> records;
  // The string is what the command line must match exactly; nothing ties it to the type's name, so
  // keep the two in step when adding a record.
  add<rec::InvestmentItem>(records, "InvestmentItem");
  add<rec::Transaction>(records, "Transaction");
  add<rec::RecurringTransaction>(records, "RecurringTransaction");
  add<rec::GeneratedRecurringInstance>(records, "GeneratedRecurringInstance");
  add<rec::SplitApplyPayload>(records, "SplitApplyPayload");
  add<rec::QtyAndCostResult>(records, "QtyAndCostResult");
  add<rec::QuoteHistoryRowIn>(records, "QuoteHistoryRowIn");
  add<rec::QuoteHistoryRow>(records, "QuoteHistoryRow");
  add<rec::LatestPrice>(records, "LatestPrice");
  add<rec::QuoteMetricsRow>(records, "QuoteMetricsRow");
  add<rec::HistoricalQuoteRowOut>(records, "HistoricalQuoteRowOut");
  add<rec::QuoteResultOut>(records, "QuoteResultOut");
  add<rec::QuoteProgressOut>(records, "QuoteProgressOut");
  add<rec::TestServerResultOut>(records, "TestServerResultOut");
  add<rec::HistoricalImportTestResultOut>(records, "HistoricalImportTestResultOut");
  add<rec::QuoteJsonPath>(records, "QuoteJsonPath");
  add<rec::HistoricalQuoteConfig>(records, "HistoricalQuoteConfig");
  add<rec::QuoteServer>(records, "QuoteServer");
  add<rec::ImportServer>(records, "ImportServer");
  add<rec::ServerConfigFile>(records, "ServerConfigFile");
  add<rec::CsvFilePick>(records, "CsvFilePick");
  add<rec::ExportSheetPayload>(records, "ExportSheetPayload");
  add<rec::ExportPayload>(records, "ExportPayload");
  add<rec::CompactPortfolioResult>(records, "CompactPortfolioResult");
  add<rec::CompactPortfolioMenuPayload>(records, "CompactPortfolioMenuPayload");
  add<rec::PortfolioActionErrorMenuPayload>(records, "PortfolioActionErrorMenuPayload");
  add<rec::HelpMenuPayload>(records, "HelpMenuPayload");
  add<rec::AboutMenuPayload>(records, "AboutMenuPayload");
  add<rec::JsRuntimeProgressOut>(records, "JsRuntimeProgressOut");
  add<rec::JsRuntimeOperationResult>(records, "JsRuntimeOperationResult");
  add<rec::HealthStatusResult>(records, "HealthStatusResult");
  add<rec::PortfolioRepairTarget>(records, "PortfolioRepairTarget");
  add<rec::JsSidecarRequest>(records, "JsSidecarRequest");
  add<rec::JsSidecarResponse>(records, "JsSidecarResponse");
  add<rec::JsRuntimeStatus>(records, "JsRuntimeStatus");
  add<rec::JsRuntimeManifest>(records, "JsRuntimeManifest");
  add<rec::JsRuntimeManifestEntry>(records, "JsRuntimeManifestEntry");
  add<rec::JsRuntimeNodeArtifact>(records, "JsRuntimeNodeArtifact");
  add<rec::JsRuntimeBrowserArtifact>(records, "JsRuntimeBrowserArtifact");
  add<rec::JsRuntimeNpmArtifact>(records, "JsRuntimeNpmArtifact");

  std::string name;
  bool from_value = false;
  // The flag may stand before or after the name. Any other argument is taken as the name and the
  // last one wins, so a misspelled option usually ends in the usage text.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--value") from_value = true;
    else name = a;
  }
  auto it = records.find(name);
  // With no name given, the empty string matches no key and lands here too. The lookup comes
  // before standard input is read, so a wrong name fails without waiting for input.
  if (it == records.end()) {
    std::cerr << "usage: zentrova-json RECORD [--value] < input.json\nrecords:";
    for (const auto& [n, _] : records)
      if (n.back() != ']') std::cerr << " " << n;
    std::cerr << "\n(append [] for a list)\n";
    return 2;
  }
  // Stream buffer iterators keep whitespace and line breaks, so the reader gets the input
  // unchanged. The extra parentheses stop this line from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return it->second(text, from_value);
}
