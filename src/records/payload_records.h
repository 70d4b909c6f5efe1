#pragma once
// Small command replies, event payloads and the export request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_form.h"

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

struct CompactPortfolioMenuPayload {
  std::string status;
  std::optional<std::string> path;
  std::optional<std::uint64_t> before_bytes;
  std::optional<std::uint64_t> after_bytes;
  std::optional<std::string> message;
  bool operator==(const CompactPortfolioMenuPayload&) const = default;
};

struct PortfolioActionErrorMenuPayload {
  std::string action;
  std::string message;
  bool retryable = false;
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
  std::string phase;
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

// What an automatic salvage made of a damaged portfolio file when it was opened: the rows carried
// into the file now in its place, the rows left behind (at least that many when not exact) and where
// the damaged original was kept, and what the recovered rows no longer agree on (`findings`, for
// example an item whose recovered sells exceed its recovered buys).
struct PortfolioSalvageReport {
  std::string path;
  std::string damaged_copy;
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
ZENTROVA_RECORD(PortfolioActionErrorMenuPayload);
ZENTROVA_RECORD(HelpMenuPayload);
ZENTROVA_RECORD(AboutMenuPayload);
ZENTROVA_RECORD(JsRuntimeProgressOut);
ZENTROVA_RECORD(JsRuntimeOperationResult);
ZENTROVA_RECORD(JsRuntimeInstallRequest);
ZENTROVA_RECORD(HealthStatusResult);
ZENTROVA_RECORD(PortfolioRepairTarget);
ZENTROVA_RECORD(PortfolioSalvageReport);

}  // namespace zentrova::records
