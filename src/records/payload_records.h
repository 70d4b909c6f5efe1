#pragma once
// Small command replies, event payloads and the export request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/event.h"
#include "records/json_form.h"
#include "records/words.h"

namespace zentrova::records {

struct CsvFilePick {
  std::string file_path;
  std::string file_name;
  std::string content;
  bool operator==(const CsvFilePick&) const = default;
};

struct ExportSheetPayload {
  std::optional<std::string> title;
  std::vector<std::string> columns;
  std::vector<JsonObject> rows;
  bool operator==(const ExportSheetPayload&) const = default;
};

struct ExportPayload {
  std::vector<std::string> columns;
  std::vector<JsonObject> rows;
  std::optional<std::string> title;
  std::optional<std::vector<ExportSheetPayload>> sheets;
  bool operator==(const ExportPayload&) const = default;
};

struct CompactPortfolioResult {
  std::string path;
  std::uint64_t before_bytes = 0;
  std::uint64_t after_bytes = 0;
  bool operator==(const CompactPortfolioResult&) const = default;
};

// How a compaction from the menu ended.
enum class CompactStatus { success, cancelled, error };
ZENTROVA_ENUM(CompactStatus, "success", "cancelled", "error");

struct CompactPortfolioMenuPayload {
  CompactStatus status = CompactStatus::success;
  std::optional<std::string> path;
  std::optional<std::uint64_t> before_bytes;
  std::optional<std::uint64_t> after_bytes;
  std::optional<std::string> message;
  bool operator==(const CompactPortfolioMenuPayload&) const = default;
};

// What an error of a command or an action is, for the page to branch on; its text is for people.
//   busy           another program holds the portfolio file (nothing is damaged)
//   damaged        the portfolio file is damaged (a repair may help)
//   missingFile    the portfolio file does not exist
//   legacySchema   the portfolio file has a schema this version no longer opens
//   cancelled      the user cancelled the work
//   readOnly       the portfolio file cannot be written where it lies: it is open for reading, a write
//                  was refused (nothing is damaged)
//   other          any other failure
enum class ErrorKind { other, busy, damaged, missing_file, legacy_schema, cancelled, read_only };
ZENTROVA_ENUM(ErrorKind, "other", "busy", "damaged", "missingFile", "legacySchema", "cancelled", "readOnly");

// A failed command's reply: the text, its kind, and the portfolio file it names (when it names one).
struct ErrorReply {
  std::string err;
  ErrorKind kind = ErrorKind::other;
  std::optional<std::string> path;
  bool operator==(const ErrorReply&) const = default;
};

struct PortfolioActionErrorMenuPayload {
  std::string action;
  std::string message;
  bool retryable = false;
  ErrorKind kind = ErrorKind::other;
  std::optional<std::string> path;
  bool operator==(const PortfolioActionErrorMenuPayload&) const = default;
};

struct HelpMenuPayload {
  std::string content;
  bool operator==(const HelpMenuPayload&) const = default;
};

struct AboutMenuPayload {
  std::string app_name;
  std::string version;
  std::string build_number;
  std::string icon_data_url;
  bool operator==(const AboutMenuPayload&) const = default;
};

struct JsRuntimeProgressOut {
  std::string operation_id;
  std::string operation;
  Word<RuntimePhase> phase;
  std::optional<double> percent;
  std::optional<std::uint64_t> transferred_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::string message;
  std::optional<std::string> runtime_version;
  std::optional<std::string> error_code;
  std::string timestamp;
  bool operator==(const JsRuntimeProgressOut&) const = default;
};

struct JsRuntimeOperationResult {
  std::string status;
  std::string operation_id;
  std::optional<std::string> runtime_version;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  bool operator==(const JsRuntimeOperationResult&) const = default;
};

// The argument of the runtime install and download-plan commands; both keys may be missing or null.
struct JsRuntimeInstallRequest {
  std::optional<std::string> manifest_url;
  std::optional<bool> force_reinstall;
  bool operator==(const JsRuntimeInstallRequest&) const = default;
};

struct HealthStatusResult {
  std::string runtime;
  std::string app_version;
  bool operator==(const HealthStatusResult&) const = default;
};

struct PortfolioRepairTarget {
  std::string path;
  bool operator==(const PortfolioRepairTarget&) const = default;
};

// What a salvage made of a damaged portfolio file: the rows carried into the file at `path`, the
// rows left behind (at least that many when not exact), and what the recovered rows no longer agree
// on (`findings`, for example an item whose recovered sells exceed its recovered buys). `replaced`:
// the damaged file was replaced in place when it was opened and kept aside as `damaged_copy`; false
// after a repair into a new file, which left the damaged file `damaged_copy` as it was.
struct PortfolioSalvageReport {
  std::string path;
  std::string damaged_copy;
  bool replaced = true;
  std::uint64_t items = 0;
  std::uint64_t transactions = 0;
  std::uint64_t quotes = 0;
  std::uint64_t recurring = 0;
  std::uint64_t server_configs = 0;
  std::uint64_t left_items = 0;
  std::uint64_t left_transactions = 0;
  std::uint64_t left_quotes = 0;
  std::uint64_t left_recurring = 0;
  std::uint64_t left_server_configs = 0;
  bool left_behind_exact = true;
  std::vector<std::string> findings;
  bool operator==(const PortfolioSalvageReport&) const = default;
};

ZENTROVA_RECORD(CsvFilePick);
ZENTROVA_RECORD(ExportSheetPayload);
ZENTROVA_RECORD(ExportPayload);
ZENTROVA_RECORD(CompactPortfolioResult);
ZENTROVA_RECORD(CompactPortfolioMenuPayload);
ZENTROVA_RECORD(ErrorReply);
ZENTROVA_RECORD(PortfolioActionErrorMenuPayload);
ZENTROVA_RECORD(HelpMenuPayload);
ZENTROVA_RECORD(AboutMenuPayload);
ZENTROVA_RECORD(JsRuntimeProgressOut);
ZENTROVA_RECORD(JsRuntimeOperationResult);
ZENTROVA_RECORD(JsRuntimeInstallRequest);
ZENTROVA_RECORD(HealthStatusResult);
ZENTROVA_RECORD(PortfolioRepairTarget);
ZENTROVA_RECORD(PortfolioSalvageReport);

// The events of the menu bar and of the portfolio's lifecycle, and the runtime's progress.
inline constexpr Event<AboutMenuPayload> kMenuAboutEvent{"menu:about"};
inline constexpr Event<HelpMenuPayload> kMenuHelpEvent{"menu:help"};
inline constexpr Event<> kCompactPortfolioStartedEvent{"menu:compact-portfolio-started"};
inline constexpr Event<CompactPortfolioMenuPayload> kCompactPortfolioResultEvent{"menu:compact-portfolio-result"};
inline constexpr Event<PortfolioActionErrorMenuPayload> kPortfolioActionErrorEvent{"menu:portfolio-action-error"};
// The active portfolio changed (opened, created, saved as, recovered).
inline constexpr Event<> kPortfolioChangedEvent{"menu:portfolio-changed"};
// The page reads the portfolio again.
inline constexpr Event<> kPortfolioReloadEvent{"menu:portfolio-reload"};
// The quote and import server lists changed.
inline constexpr Event<> kServersReloadEvent{"menu:servers-reload"};
// Menu items the page acts on.
inline constexpr Event<> kOpenSettingsEvent{"menu:open-settings"};
inline constexpr Event<> kImportQuotesCsvEvent{"menu:import-quotes-csv"};
inline constexpr Event<> kImportTransactionsCsvEvent{"menu:import-transactions-csv"};
inline constexpr Event<> kExportQuotesCsvEvent{"menu:export-quotes-csv"};
inline constexpr Event<> kExportTransactionsCsvEvent{"menu:export-transactions-csv"};
inline constexpr Event<> kExportExcelEvent{"menu:export-excel"};
// A step of the runtime's install or uninstall.
inline constexpr Event<JsRuntimeProgressOut> kJsRuntimeProgressEvent{"js-runtime-progress"};

}  // namespace zentrova::records
