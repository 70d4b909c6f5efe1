/*
 * Tries one server definition on a symbol and answers with the same record type whether it fails
 * or extracts something. Script-rendered servers go through run_js_sidecar, the others through an
 * HTTP client built for this call and extract_quote_fields.
 */
#include "quotes/server_probe.h"

#include "base/utf8.h"
#include "quotes/quote_extract.h"
#include "quotes/quote_http.h"
#include "quotes/quote_url.h"

namespace zentrova::quotes {
namespace {

records::TestServerResultOut failure_record(std::string error) {
  records::TestServerResultOut out;
  out.error = std::move(error);
  return out;
}

}  // namespace

records::TestServerResultOut probe_server(Context& app, const records::QuoteServer& server, std::string_view symbol,
                                          const ServerProbeOptions& options) {
  if (server.js_rendered) {
    SidecarLimits limits;
    // The cancel flag stays null, so a probe has only this time limit to end a slow render.
    limits.timeout = options.sidecar_timeout;
    auto response = run_js_sidecar(app, server, symbol, limits);
    if (!response) return failure_record(response.error());
    return map_sidecar_to_extraction(*response);
  }
  const std::string url = build_quote_url(server.url, symbol);
  auto client = build_http_client(app);
  if (!client) return failure_record("Failed to initialize HTTP client");
  auto response = client->get(url);
  if (!response) {
    // A body over the size limit counts as a body error; the remaining kinds are reported as
    // request errors.
    const bool body = response.error().kind == settings::HttpErrorKind::body ||
                      response.error().kind == settings::HttpErrorKind::too_large;
    return failure_record((body ? "HTTP body error: " : "HTTP request error: ") + response.error().message);
  }
  return extract_quote_fields(to_utf8_lossy(std::move(response->body)), server);
}

}  // namespace zentrova::quotes
