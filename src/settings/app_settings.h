#pragma once
// AppSettings: the application settings shared by all portfolios, with their JSON form.
//
// Written form: all 24 keys in declaration order, absent values as null, the width map in byte
// order of its keys, a non-finite number as null. Read form: an object (keys exact, unknown keys
// ignored; the seven required keys checked in declaration order after every present value fits) or
// an array of exactly 24 elements. Counts are unsigned 32-bit integers written without fraction.
// Reading through records::from_value / from_text; see default_app_settings() for the defaults,
// which only the settings store lays under stored values (a reader sets missing optionals absent).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json_form.h"
#include "records/words.h"

namespace zentrova::settings {

// A value-initialised AppSettings holds the defaults of the plain fields and every optional field
// absent: the state a reader starts from. The default record is default_app_settings().
struct AppSettings {
  bool proxy_use_system = true;
  bool proxy_enabled = false;
  std::string proxy_url;
  std::string proxy_bypass = "localhost,127.0.0.1";
  bool disable_intraday_quote_storage = true;
  bool auto_mirror_clearing_transaction = true;
  std::string locale;
  std::optional<std::string> last_portfolio_path;
  std::optional<std::vector<std::string>> recent_portfolios;
  std::optional<std::string> bundled_servers_version;
  std::optional<std::string> last_historical_import_server_name;
  std::optional<std::string> last_server_name;
  std::optional<std::vector<std::string>> portfolio_column_order;
  std::optional<std::map<std::string, double>> portfolio_column_widths_pct;
  std::optional<std::string> portfolio_sort_column;
  std::optional<std::string> portfolio_sort_direction;
  std::optional<double> portfolio_panel_split_pct;
  std::optional<std::uint32_t> portfolio_zoom_pct;
  std::optional<std::string> portfolio_chart_default_range;
  std::optional<std::uint32_t> app_window_width;
  std::optional<std::uint32_t> app_window_height;
  std::optional<bool> mac_installer_license_accepted;
  std::optional<bool> mac_release_notes_shown;
  std::optional<std::string> release_notes_shown_version;

  // All 24 fields; numbers by value, an absent optional differs from every present value.
  bool operator==(const AppSettings&) const = default;
};

// The default record, built afresh on each call: the plain fields' defaults, `recentPortfolios`
// present and empty, `portfolioChartDefaultRange` "1Y", every other optional field absent.
inline AppSettings default_app_settings() {
  AppSettings s;
  s.recent_portfolios = std::vector<std::string>{};
  s.portfolio_chart_default_range = std::string(records::name_of(records::ChartRange::year));
  return s;
}

// The seven keys an object must hold, in the order they are checked.
inline constexpr std::string_view kRequiredSettingsKeys[] = {"proxyUseSystem",
                                                             "proxyEnabled",
                                                             "proxyUrl",
                                                             "proxyBypass",
                                                             "disableIntradayQuoteStorage",
                                                             "autoMirrorClearingTransaction",
                                                             "locale"};

// The keys of the portfolio screen's layout (column order and widths, sort, split, zoom), which
// Reset All stores as not set; the page's contract lists them from here.
const std::vector<std::string_view>& layout_settings_keys();

}  // namespace zentrova::settings

namespace zentrova::records {
using settings::AppSettings;
ZENTROVA_RECORD(AppSettings);
}  // namespace zentrova::records
