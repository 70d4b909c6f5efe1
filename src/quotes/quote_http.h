#pragma once
// The HTTP side of quote downloads: the configured client built from the current settings.
// Downloaded bodies are decoded with to_utf8_lossy (base/utf8.h) whatever charset the server declared.
#include "base/result.h"
#include "quotes/context.h"
#include "settings/http_client.h"

namespace zentrova::quotes {

// A new client from the current settings (read_settings): the shared User-Agent and time limits, and
// a manual proxy for every scheme when `proxyUseSystem` is off, `proxyEnabled` is on and `proxyUrl` is
// not blank; otherwise the system's proxy configuration. `proxyBypass` is not applied.
// Errors: "invalid proxy URL: " or "failed to initialize HTTP client: ", each with the client's message.
[[nodiscard]] Result<settings::HttpClient> build_http_client(const Context& app);

}  // namespace zentrova::quotes
