/*
 * Binds each member of AppSettings to its JSON key in one table, which the record reader and
 * writer work from, and names the subset of keys that make up the portfolio screen's layout. The
 * layout list takes its keys through member pointers, so a key is spelled in this code only once.
 * Both lists are built on first use and then shared by reference until the program ends.
 */
#include "settings/app_settings.h"

namespace zentrova::records {

// Every field reads as absent when its key is missing (the record's defaults come in only through
// the settings store); the plain members are the seven required keys.
const std::vector<FieldDesc<AppSettings>>& RecordDesc<AppSettings>::fields() {
  using R = AppSettings;
  // The order counts as well as the keys: it is the written order, and the array form has one
  // element per entry. A new member therefore needs its entry at the place where the struct
  // declares it, as `locale` is seventh in both.
  static const std::vector<FieldDesc<R>> f{
      field("proxyUseSystem", &R::proxy_use_system),
      field("proxyEnabled", &R::proxy_enabled),
      field("proxyUrl", &R::proxy_url),
      field("proxyBypass", &R::proxy_bypass),
      field("disableIntradayQuoteStorage", &R::disable_intraday_quote_storage),
      field("autoMirrorClearingTransaction", &R::auto_mirror_clearing_transaction),
      field("locale", &R::locale),
      field("lastPortfolioPath", &R::last_portfolio_path),
      field("recentPortfolios", &R::recent_portfolios),
      field("bundledServersVersion", &R::bundled_servers_version),
      field("lastHistoricalImportServerName", &R::last_historical_import_server_name),
      field("lastServerName", &R::last_server_name),
      field("portfolioColumnOrder", &R::portfolio_column_order),
      field("portfolioColumnWidthsPct", &R::portfolio_column_widths_pct),
      field("portfolioSortColumn", &R::portfolio_sort_column),
      field("portfolioSortDirection", &R::portfolio_sort_direction),
      field("portfolioPanelSplitPct", &R::portfolio_panel_split_pct),
      field("portfolioZoomPct", &R::portfolio_zoom_pct),
      field("portfolioChartDefaultRange", &R::portfolio_chart_default_range),
      field("appWindowWidth", &R::app_window_width),
      field("appWindowHeight", &R::app_window_height),
      field("macInstallerLicenseAccepted", &R::mac_installer_license_accepted),
      field("macReleaseNotesShown", &R::mac_release_notes_shown),
      field("releaseNotesShownVersion", &R::release_notes_shown_version),
  };
  return f;
}

}  // namespace zentrova::records

namespace zentrova::settings {

const std::vector<std::string_view>& layout_settings_keys() {
  using R = AppSettings;
  using records::key_of;
  // Holds views, not copies, for the rest of the program, so the text behind each key must live as
  // long.
  static const std::vector<std::string_view> keys{
      key_of(&R::portfolio_column_order),   key_of(&R::portfolio_column_widths_pct), key_of(&R::portfolio_sort_column),
      key_of(&R::portfolio_sort_direction), key_of(&R::portfolio_panel_split_pct),   key_of(&R::portfolio_zoom_pct),
  };
  return keys;
}

}  // namespace zentrova::settings
