#pragma once
// The probe of a quote server that the server editor runs (its "test_server" command): one download
// (or sidecar render) of a server's page for a symbol and one extraction, answered whole. Nothing is
// stored, emitted or logged; the stored server lists are not consulted, and no refresh run's slots,
// ids or cancellation apply.
#include <chrono>
#include <string_view>

#include "quotes/context.h"
#include "quotes/sidecar_call.h"
#include "records/quote_records.h"
#include "records/server_records.h"

namespace zentrova::quotes {

struct ServerProbeOptions {
  std::chrono::milliseconds sidecar_timeout = kSidecarTimeout;
};

// Answers every outcome in the record. A failure before the extraction gives `bodyLength` 0, an empty
// `rawBody`, the text in `error` and nothing else: the sidecar runner's text unchanged, "Failed to
// initialize HTTP client", "HTTP request error: " or "HTTP body error: " + the client's description.
// Otherwise the extraction's record of the body decoded as UTF-8; the status is not examined, so an
// error page is extracted like any other page.
[[nodiscard]] records::TestServerResultOut probe_server(Context& app, const records::QuoteServer& server,
                                                        std::string_view symbol, const ServerProbeOptions& options = {});

}  // namespace zentrova::quotes
