/*
 * Defines the field tables of the command replies, event payloads and export request, pairing each
 * key text with a pointer to the struct member that holds its value. A table is built on the first
 * call of its fields(), an initialization C++ makes thread-safe, and later calls return a
 * reference to the same vector. Each table lists all members of its struct, so a new member needs
 * an entry here too.
 */
#include "records/payload_records.h"

namespace zentrova::records {

const std::vector<FieldDesc<CsvFilePick>>& RecordDesc<CsvFilePick>::fields() {
  using R = CsvFilePick;
  // The key text is independent of the C++ name: renaming file_path changes nothing outside the
  // code, while changing "filePath" changes the record's form.
  static const std::vector<FieldDesc<R>> f{field("filePath", &R::file_path), field("fileName", &R::file_name),
                                           field("content", &R::content)};
  return f;
}

const std::vector<FieldDesc<ExportSheetPayload>>& RecordDesc<ExportSheetPayload>::fields() {
  using R = ExportSheetPayload;
  // Here columns and rows have no default, unlike the same keys of ExportPayload.
  static const std::vector<FieldDesc<R>> f{field("title", &R::title), field("columns", &R::columns),
                                           field("rows", &R::rows)};
  return f;
}

const std::vector<FieldDesc<ExportPayload>>& RecordDesc<ExportPayload>::fields() {
  using R = ExportPayload;
  // The default's type must match the member's, hence the spelled-out empty vectors. title and
  // sheets are optionals and need none.
  static const std::vector<FieldDesc<R>> f{
      field_default("columns", &R::columns, std::vector<std::string>{}),
      field_default("rows", &R::rows, std::vector<JsonObject>{}),
      field("title", &R::title),
      field("sheets", &R::sheets),
  };
  return f;
}

const std::vector<FieldDesc<CompactPortfolioResult>>& RecordDesc<CompactPortfolioResult>::fields() {
  using R = CompactPortfolioResult;
  // Both sizes are unsigned, so before minus after wraps round if the file grew, as with 100 and
  // 120.
  static const std::vector<FieldDesc<R>> f{field("path", &R::path), field("beforeBytes", &R::before_bytes),
                                           field("afterBytes", &R::after_bytes)};
  return f;
}

const std::vector<FieldDesc<CompactPortfolioMenuPayload>>& RecordDesc<CompactPortfolioMenuPayload>::fields() {
  using R = CompactPortfolioMenuPayload;
  // One record serves success, cancellation and error, so everything but status is optional. A
  // reader must check the sizes for presence, which CompactPortfolioResult does not require.
  static const std::vector<FieldDesc<R>> f{
      field("status", &R::status),          field("path", &R::path),       field("beforeBytes", &R::before_bytes),
      field("afterBytes", &R::after_bytes), field("message", &R::message),
  };
  return f;
}

const std::vector<FieldDesc<PortfolioActionErrorMenuPayload>>& RecordDesc<PortfolioActionErrorMenuPayload>::fields() {
  using R = PortfolioActionErrorMenuPayload;
  // The text goes under "message" here but under "err" in ErrorReply, though both share ErrorKind
  // and an optional path.
  static const std::vector<FieldDesc<R>> f{field("action", &R::action), field("message", &R::message),
                                           field("retryable", &R::retryable), field("kind", &R::kind),
                                           field("path", &R::path)};
  return f;
}

const std::vector<FieldDesc<ErrorReply>>& RecordDesc<ErrorReply>::fields() {
  using R = ErrorReply;
  static const std::vector<FieldDesc<R>> f{field("err", &R::err), field("kind", &R::kind), field("path", &R::path)};
  return f;
}

const std::vector<FieldDesc<HelpMenuPayload>>& RecordDesc<HelpMenuPayload>::fields() {
  using R = HelpMenuPayload;
  static const std::vector<FieldDesc<R>> f{field("content", &R::content)};
  return f;
}

const std::vector<FieldDesc<AboutMenuPayload>>& RecordDesc<AboutMenuPayload>::fields() {
  using R = AboutMenuPayload;
  // All four are plain strings, so a value that is not there can only show as an empty one, not as
  // null.
  static const std::vector<FieldDesc<R>> f{field("appName", &R::app_name), field("version", &R::version),
                                           field("buildNumber", &R::build_number), field("iconDataUrl", &R::icon_data_url)};
  return f;
}

const std::vector<FieldDesc<JsRuntimeProgressOut>>& RecordDesc<JsRuntimeProgressOut>::fields() {
  using R = JsRuntimeProgressOut;
  // percent and the byte counts are separate optionals: a step may carry some of them without the
  // others, and an absent count differs from 0.
  static const std::vector<FieldDesc<R>> f{
      field("operationId", &R::operation_id),
      field("operation", &R::operation),
      field("phase", &R::phase),
      field("percent", &R::percent),
      field("transferredBytes", &R::transferred_bytes),
      field("totalBytes", &R::total_bytes),
      field("message", &R::message),
      field("runtimeVersion", &R::runtime_version),
      field("errorCode", &R::error_code),
      field("timestamp", &R::timestamp),
  };
  return f;
}

const std::vector<FieldDesc<JsRuntimeOperationResult>>& RecordDesc<JsRuntimeOperationResult>::fields() {
  using R = JsRuntimeOperationResult;
  // status is free text, not an enum as in CompactPortfolioMenuPayload, so the compiler catches no
  // misspelled value. The text is "errorMessage" here, "message" in the progress record.
  static const std::vector<FieldDesc<R>> f{
      field("status", &R::status),
      field("operationId", &R::operation_id),
      field("runtimeVersion", &R::runtime_version),
      field("errorCode", &R::error_code),
      field("errorMessage", &R::error_message),
  };
  return f;
}

const std::vector<FieldDesc<JsRuntimeInstallRequest>>& RecordDesc<JsRuntimeInstallRequest>::fields() {
  using R = JsRuntimeInstallRequest;
  // An optional bool has three states: testing force_reinstall itself asks only whether it was
  // given, and a given false passes that test.
  static const std::vector<FieldDesc<R>> f{field("manifestUrl", &R::manifest_url),
                                           field("forceReinstall", &R::force_reinstall)};
  return f;
}

const std::vector<FieldDesc<HealthStatusResult>>& RecordDesc<HealthStatusResult>::fields() {
  using R = HealthStatusResult;
  static const std::vector<FieldDesc<R>> f{field("runtime", &R::runtime), field("appVersion", &R::app_version)};
  return f;
}

const std::vector<FieldDesc<PortfolioRepairTarget>>& RecordDesc<PortfolioRepairTarget>::fields() {
  using R = PortfolioRepairTarget;
  static const std::vector<FieldDesc<R>> f{field("path", &R::path)};
  return f;
}

const std::vector<FieldDesc<PortfolioSalvageReport>>& RecordDesc<PortfolioSalvageReport>::fields() {
  using R = PortfolioSalvageReport;
  // Each count has a left counterpart: items 40, leftItems 2 and leftBehindExact false mean 40
  // rows carried over and at least 2 lost. replaced and left_behind_exact start as true, so code
  // that fills the report must clear them where they do not hold.
  static const std::vector<FieldDesc<R>> f{
      field("path", &R::path),
      field("damagedCopy", &R::damaged_copy),
      field("replaced", &R::replaced),
      field("items", &R::items),
      field("transactions", &R::transactions),
      field("quotes", &R::quotes),
      field("recurring", &R::recurring),
      field("serverConfigs", &R::server_configs),
      field("leftItems", &R::left_items),
      field("leftTransactions", &R::left_transactions),
      field("leftQuotes", &R::left_quotes),
      field("leftRecurring", &R::left_recurring),
      field("leftServerConfigs", &R::left_server_configs),
      field("leftBehindExact", &R::left_behind_exact),
      field("findings", &R::findings),
  };
  return f;
}

}  // namespace zentrova::records
