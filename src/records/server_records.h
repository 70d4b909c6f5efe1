#pragma once
// Quote servers, import servers and the server configuration document.
#include <concepts>
#include <optional>
#include <string>
#include <vector>

#include "records/json_form.h"

namespace zentrova::records {

enum class QuoteSelectorMode { html, json_path };

ZENTROVA_ENUM(QuoteSelectorMode, "html", "jsonPath");

struct QuoteJsonPath {
  std::string price;
  std::optional<std::string> open;
  std::optional<std::string> low;
  std::optional<std::string> high;
  std::optional<std::string> volume;
  bool operator==(const QuoteJsonPath&) const = default;
};

struct HistoricalQuoteConfig {
  bool enabled = false;
  std::optional<std::string> info;
  std::string url;
  std::string format;
  std::string interval;
  std::string time_field;
  std::string price_field;
  std::optional<std::string> open_field;
  std::optional<std::string> low_field;
  std::optional<std::string> high_field;
  std::optional<std::string> volume_field;
  bool operator==(const HistoricalQuoteConfig&) const = default;
};

struct QuoteServer {
  std::string name;
  std::string url;
  std::optional<std::string> symbol_search_url;
  std::optional<std::string> info;
  QuoteSelectorMode selector_mode = QuoteSelectorMode::html;
  std::optional<std::string> html_selector;
  std::string number_format;
  std::string regex;
  std::optional<QuoteJsonPath> json_path;
  bool js_rendered = false;
  std::optional<HistoricalQuoteConfig> historical;
  std::optional<std::string> updated_at;
  bool operator==(const QuoteServer&) const = default;
};

struct ImportServer {
  std::string name;
  std::optional<std::string> info;
  std::optional<std::string> symbol_search_url;
  std::optional<std::string> symbol_type;
  std::string number_format;
  std::string url;
  std::string format;
  std::string interval;
  std::string time_field;
  std::string price_field;
  std::optional<std::string> open_field;
  std::optional<std::string> low_field;
  std::optional<std::string> high_field;
  std::optional<std::string> volume_field;
  std::optional<std::string> updated_at;
  bool operator==(const ImportServer&) const = default;
};

// Whether two servers are equal in every field but `updated_at`: the test by which a stored copy of
// a built-in or a portfolio file's server counts as changed.
template <class Server>
  requires std::same_as<Server, QuoteServer> || std::same_as<Server, ImportServer>
[[nodiscard]] bool same_but_update_time(Server a, Server b) {
  a.updated_at.reset();
  b.updated_at.reset();
  return a == b;
}

struct ServerConfigFile {
  std::vector<QuoteServer> quote_servers;
  std::vector<ImportServer> import_servers;
  bool operator==(const ServerConfigFile&) const = default;
};

// One field in which a portfolio file's copy of a server differs from the user's server: the field's
// JSON key, and the two values as their JSON texts (a text as itself, an absent value as "").
struct ServerFieldDifference {
  std::string field;
  std::string yours;
  std::string file;
  bool operator==(const ServerFieldDifference&) const = default;
};

// Which list a server belongs to: the quote servers or the (historical) import servers.
enum class ServerListKind { quote, import_list };
ZENTROVA_ENUM(ServerListKind, "quote", "import");

// A server a portfolio file brought along, offered to the user: one the user lacks
// (`previous_address` absent), or a newer copy of the user's server of that name (`previous_address`
// is the user's address, `differences` every field in which the copy differs but its update time).

struct PortfolioServerChange {
  ServerListKind kind = ServerListKind::quote;
  std::string name;
  std::string address;
  std::optional<std::string> previous_address;
  std::vector<ServerFieldDifference> differences;
  bool operator==(const PortfolioServerChange&) const = default;
};

// What the last activation offers of the portfolio file's servers, for the interface to ask about;
// `refused` tells why a file's servers were not offered at all.
struct PortfolioServerNotice {
  std::vector<PortfolioServerChange> added;
  std::vector<PortfolioServerChange> replacements;
  std::optional<std::string> refused;
  bool operator==(const PortfolioServerNotice&) const = default;
};

ZENTROVA_RECORD(QuoteJsonPath);
ZENTROVA_RECORD(HistoricalQuoteConfig);
ZENTROVA_RECORD(QuoteServer);
ZENTROVA_RECORD(ImportServer);
ZENTROVA_RECORD(ServerConfigFile);
ZENTROVA_RECORD(ServerFieldDifference);
ZENTROVA_RECORD(PortfolioServerChange);
ZENTROVA_RECORD(PortfolioServerNotice);

}  // namespace zentrova::records
