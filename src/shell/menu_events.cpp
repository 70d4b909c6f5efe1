/*
 * Routes a menu item's id to its action. A table covers the items that merely emit an event to the
 * interface; the other known ids run a session, settings or dialog operation directly. Failures
 * leave by different ways: an error event for opening and saving, a result event for compaction,
 * and a message dialog for a new portfolio and the server files. Importing servers merges a chosen
 * file into the stored lists by name and then asks the interface to reload them.
 */
#include "shell/menu_events.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "appinfo/app_info.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "base/version.h"
#include "records/payload_records.h"
#include "records/server_records.h"
#include "session/flush_scheduler.h"
#include "session/lifecycle.h"
#include "settings/server_config_store.h"
#include "settings/settings_store.h"
#include "shell/menu_model.h"
#include "shell/window_ops.h"
#include "platform/events.h"
#include "session/error_kind.h"

namespace zentrova::shell {
namespace {

auto logger() { return log::get("app_lib::app_menu"); }

// The rest of such an id is a decimal position: "menu_open_recent_2" stands for position 2 in the
// recent list.
constexpr std::string_view kOpenRecentPrefix = "menu_open_recent_";


// Menu items that only ask the interface to act, and the event each emits without payload.
struct EventItem {
  std::string_view id;
  records::Event<> event;
};
// Searched before the chain of comparisons in handle_menu_event, so an id listed here never
// reaches that chain.
constexpr EventItem kEventItems[] = {
    {"menu_open_settings", records::kOpenSettingsEvent},
    {"menu_import_quotes_csv", records::kImportQuotesCsvEvent},
    {"menu_import_transactions_csv", records::kImportTransactionsCsvEvent},
    {"menu_export_quotes_csv", records::kExportQuotesCsvEvent},
    {"menu_export_transactions_csv", records::kExportTransactionsCsvEvent},
    {"menu_export_excel", records::kExportExcelEvent},
    {"menu_portfolio_reload", records::kPortfolioReloadEvent},
};

const platform::FileFilter kJsonFilter{"JSON", {"json"}};

// An unsigned decimal number: digits only, at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_position(std::string_view text) {
  // Only one plus is removed. "+7" gives 7, while "++7" fails in the digit loop and a lone "+" is
  // empty by the next check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not guarantee a fit: 18446744073709551615 is accepted, but one more overflows
  // and gives no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Shows a failure of a menu action that has no other way to reach the user.
void show_error_dialog(session::Context& app, std::string title, std::string_view message) {
  platform::MessageDialogOptions options;
  options.title = std::move(title);
  options.message = std::string(message);
  options.level = platform::MessageLevel::error;
  options.buttons = platform::MessageButtons::ok;
  (void)app.platform().message_dialog(options);
}

// The window size is stored before the flush check, so it stays stored even when quitting is
// called off. Exit is requested only if that check returns true; otherwise the application keeps
// running.
void quit(session::Context& app) {
  persist_current_window_size(app);
  if (session::ensure_flushed_before_action(app, "closing the application")) {
    app.platform().request_exit(0);
    return;
  }
  logger()->info("menu quit cancelled by user after flush failure");
}

void open_recent(session::Context& app, std::string_view rest) {
  auto position = parse_position(rest);
  if (!position) return;
  // Stops the build where size_t is narrower than 64 bits, since the cast below could then cut a
  // large position down to a different, valid one.
  static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));
  // The id holds a position and not a path, so the lookup happens at the moment of the click. A
  // position without a path is ignored silently.
  auto path = menu_recent_path(app, static_cast<std::size_t>(*position));
  if (!path) return;
  auto opened = session::open_recent_portfolio(app, *path);
  if (!opened) {
    logger()->error("menu open recent failed: {}", opened.error());
    emit_portfolio_action_error(app, "open", opened.error());
  }
}

// Puts the work between a start event and a result event. Each outcome, error and cancellation
// included, reaches the result event, so an interface that reacted to the start also gets an end.
// A start event that cannot be sent is logged and the compaction still runs.
void compact(session::Context& app) {
  if (auto started = platform::emit(app.platform(), records::kCompactPortfolioStartedEvent); !started) {
    logger()->error("menu compact portfolio start event emit failed: {}", started.error());
  }
  records::CompactPortfolioMenuPayload payload;
  auto result = session::compact_active_portfolio(app);
  if (!result) {
    logger()->error("menu compact portfolio failed: {}", result.error());
    payload.status = records::CompactStatus::error;
    // An empty optional inside a successful result means the user cancelled. The outer failure has
    // to be ruled out first, as *result is readable only on success.
    payload.message = result.error();
  } else if (!*result) {
    logger()->info("menu compact portfolio cancelled by user");
    payload.status = records::CompactStatus::cancelled;
    payload.message = "Portfolio compaction was canceled.";
  } else {
    // The path and both sizes are filled in only here; in the other outcomes they keep the
    // payload's defaults.
    payload.status = records::CompactStatus::success;
    payload.path = (*result)->path;
    payload.before_bytes = (*result)->before_bytes;
    payload.after_bytes = (*result)->after_bytes;
  }
  if (auto emitted = platform::emit(app.platform(), records::kCompactPortfolioResultEvent, payload); !emitted) {
    logger()->error("menu compact portfolio event emit failed: {}", emitted.error());
  }
}

// Replaces the element of the same name (byte for byte) in place, or appends.
template <class Server>
void merge_by_name(std::vector<Server>& stored, const std::vector<Server>& incoming) {
  // Stored A, B merged with incoming B2 (also named B) and C gives A, B2, C: order is kept and
  // entries the file does not mention survive. The search includes entries appended earlier in
  // this loop, so if the incoming list repeats a name, the last one wins.
  for (const auto& server : incoming) {
    auto it = std::find_if(stored.begin(), stored.end(), [&](const Server& s) { return s.name == server.name; });
    if (it != stored.end()) *it = server;
    else stored.push_back(server);
  }
}

}  // namespace

void handle_menu_event(session::Context& app, std::string_view id) {
  for (const auto& item : kEventItems) {
    if (item.id == id) {
      (void)platform::emit(app.platform(), item.event);
      return;
    }
  }
  if (id == "menu_help") {
    (void)show_help_dialog_from_menu(app);
  } else if (id == "menu_about") {
    (void)show_about_dialog_from_menu(app);
  } else if (id == "menu_quit") {
    quit(app);
  } else if (id == "menu_new_portfolio") {
    if (auto created = session::new_portfolio(app); !created) {
      show_error_dialog(app, "New Portfolio Failed", created.error());
    }
  } else if (id == "menu_open_portfolio") {
    if (auto opened = session::open_portfolio(app); !opened) {
      logger()->error("menu open portfolio failed: {}", opened.error());
      emit_portfolio_action_error(app, "open", opened.error());
    }
  } else if (id.starts_with(kOpenRecentPrefix)) {
    open_recent(app, id.substr(kOpenRecentPrefix.size()));
  } else if (id == "menu_save_portfolio_as") {
    if (auto saved = session::save_portfolio_as(app); !saved) {
      logger()->error("menu save portfolio failed: {}", saved.error());
      emit_portfolio_action_error(app, "save", saved.error());
    }
  } else if (id == "menu_compact_portfolio") {
    compact(app);
  } else if (id == "menu_server_import") {
    if (auto imported = import_servers_from_file(app); !imported) {
      show_error_dialog(app, "Import Server Config Failed", imported.error());
    }
  } else if (id == "menu_server_export") {
    if (auto exported = export_servers_to_file(app); !exported) {
      show_error_dialog(app, "Export Server Config Failed", exported.error());
    }
  }
}

// A cancelled dialog returns success, so the caller shows no error. Both server lists go into one
// document of the type that import_servers_from_file reads back.
Status export_servers_to_file(session::Context& app) {
  platform::FileDialogOptions options;
  options.title = "Export Server Config";
  options.file_name = "servers.json";
  options.filters = {kJsonFilter};
  auto path = app.platform().save_file_dialog(options);
  if (!path) return {};
  records::ServerConfigFile document;
  document.quote_servers = settings::read_servers(app);
  document.import_servers = settings::read_import_servers(app);
  std::string text;
  try {
    text = records::to_pretty(document);
  } catch (const std::exception& e) {
    // Serializing can throw, while callers expect a Status, so the exception is turned into an
    // error text here.
    return fail(std::string("failed to serialize server config: ") + e.what());
  }
  if (auto written = write_file_atomic(*path, text); !written) {
    return fail("failed to write server config: " + written.error());
  }
  return {};
}

// The dialog, the reading and the parsing all come before the settings lock is taken. A slow
// choice therefore blocks no other writer, and a bad file fails before the stored lists are
// touched.
Status import_servers_from_file(session::Context& app) {
  platform::FileDialogOptions options;
  options.title = "Import Server Config";
  options.filters = {kJsonFilter};
  auto path = app.platform().open_file_dialog(options);
  if (!path) return {};
  auto bytes = read_regular_file(*path);
  if (!bytes) return fail("failed to read server config: " + bytes.error());
  // Checked before parsing, so a wrong encoding is reported as a read failure and not as invalid
  // JSON.
  if (!is_valid_utf8(*bytes)) return fail("failed to read server config: stream did not contain valid UTF-8");
  auto incoming = records::from_text<records::ServerConfigFile>(*bytes);
  if (!incoming) return fail("invalid server config JSON: " + incoming.error());
  {
    // Both lists are read, merged and written in one write under the file's lock: a failure leaves
    // both as they were, and no other writer slips in between.
    std::lock_guard lock(settings::config_file_lock());
    auto config = settings::config_store_path(app);
    if (!config) return fail(config.error());
    records::ServerConfigFile merged;
    merged.quote_servers = settings::read_servers(app);
    merged.import_servers = settings::read_import_servers(app);
    // The file's entries are the incoming side, so they replace stored ones of the same name. The
    // two lists are merged separately: a quote server never replaces an import server.
    merge_by_name(merged.quote_servers, incoming->quote_servers);
    merge_by_name(merged.import_servers, incoming->import_servers);
    // Returning here also skips the reload event, which is sent only after a successful write.
    if (auto written = settings::write_server_config_file(*config, merged); !written) return written;
  }
  (void)platform::emit(app.platform(), records::kServersReloadEvent);
  // The result of the emit is ignored because the merged lists are already written; an event that
  // does not go out does not make the import a failure.
  return {};
}

Status show_help_dialog_from_menu(session::Context& app) {
  records::HelpMenuPayload payload;
  payload.content = std::string(appinfo::help_text());
  return platform::emit(app.platform(), records::kMenuHelpEvent, payload);
}

Status show_about_dialog_from_menu(session::Context& app) {
  if (auto emitted = platform::emit(app.platform(), records::kMenuAboutEvent, appinfo::about_menu_payload()); !emitted) {
    return fail("failed to emit about menu event: " + emitted.error());
  }
  return {};
}

void emit_portfolio_action_error(session::Context& app, std::string_view action, std::string_view message) {
  const auto payload = session::action_error(action, message, false);
  // A failure to send the error event is only logged, since the function returns nothing and its
  // callers have no second way to report it.
  if (auto emitted = platform::emit(app.platform(), records::kPortfolioActionErrorEvent, payload); !emitted) {
    logger()->error("menu portfolio action error event emit failed: {}", emitted.error());
  }
}

}  // namespace zentrova::shell
