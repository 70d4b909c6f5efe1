#pragma once
// Words the page and the core exchange outside an enumerated field of a record: each list is
// declared once here, the core reads and writes its names from it, and the page's contract holds it
// as a union with a typed constant per word (tools/contract-gen.cpp), so a renamed word fails the
// page's type check wherever the page spells the old one.
#include "records/json_form.h"

namespace zentrova::records {

// A timeframe of the portfolio table's metrics ("timeframe" of get_quote_metrics_grouped).
enum class Timeframe { week, month, months3, months6, year, years2, years5, max };
// A range of the price chart, as the settings keep the one a chart opens with.
enum class ChartRange { day, week, month, year, years5, max };
// The direction of the portfolio table's sort, as the settings keep it.
enum class SortDirection { asc, desc };
// A column of the portfolio table, as the settings keep their order and widths.
enum class PortfolioColumn {
  name,
  category,
  timestamp,
  previous_pct,
  price,
  gain_loss_pct,
  quantity,
  invested_value,
  plus_minus_investment,
  total_invest_pct
};
// The body format of a historical import server (its "format", letter case aside).
enum class ImportFormat { json, csv };
// A call of the page to its window (beside the command table).
enum class WindowCall { title, background_color, ready, chart_drawn };
// A step of the runtime install or uninstall ("phase" of the event "js-runtime-progress").
enum class RuntimePhase {
  starting,
  downloading_manifest,
  verifying_signature,
  downloading_archive,
  verifying_checksum,
  extracting,
  activating,
  removing_runtime,
  removing_backup,
  finalizing,
  completed,
  failed,
  cancelled
};

ZENTROVA_ENUM(Timeframe, "1w", "1m", "3m", "6m", "1y", "2y", "5y", "max");
ZENTROVA_ENUM(ChartRange, "1D", "1W", "1M", "1Y", "5Y", "Max");
ZENTROVA_ENUM(SortDirection, "asc", "desc");
ZENTROVA_ENUM(PortfolioColumn, "name", "category", "timestamp", "previousPct", "price", "gainLossPct", "quantity",
              "investedValue", "plusMinusInvestment", "totalInvestPct");
ZENTROVA_ENUM(ImportFormat, "json", "csv");
ZENTROVA_ENUM(WindowCall, "window/title", "window/background-color", "window/ready", "window/chart-drawn");
ZENTROVA_ENUM(RuntimePhase, "starting", "downloading_manifest", "verifying_signature", "downloading_archive",
              "verifying_checksum", "extracting", "activating", "removing_runtime", "removing_backup", "finalizing",
              "completed", "failed", "cancelled");

// Calls f(E{}) for each enumeration above.
template <class F>
void for_each_word_list(F&& f) {
  f(Timeframe{});
  f(ChartRange{});
  f(SortDirection{});
  f(PortfolioColumn{});
  f(ImportFormat{});
  f(WindowCall{});
  f(RuntimePhase{});
}

}  // namespace zentrova::records
