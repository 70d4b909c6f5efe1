#pragma once
// The built-in servers compiled into the program.
#include <string_view>

#include "records/server_records.h"

namespace zentrova::settings {

// The built-in server document as JSON text (pretty, ASCII, no final line break).
std::string_view builtin_servers_document();

// The two built-in lists, read from the document on every call (nothing cached); none of them
// carries an update time. Never fails: should the document not read, an error line (target
// "app_lib::backend_facade") and two empty lists.
records::ServerConfigFile default_server_config();

}  // namespace zentrova::settings
