#pragma once
// Reading a script-rendered quote page: the request for a server and a symbol, and the answer of the
// application's page renderer (quotes::Context::render_page; the JavaScript runtime's sidecar runner
// in this program, runtime/sidecar_runner.h).
//
// Every render is bounded: it ends after the time limit (60 s unless the caller sets another) or as
// soon as the caller's cancel flag is set.
//
// Log target "app_lib::sidecar_runtime".
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/platform.h"
#include "records/server_records.h"
#include "records/sidecar_records.h"

namespace zentrova::quotes {

class Context;

inline constexpr std::chrono::milliseconds kSidecarTimeout{60'000};

struct SidecarLimits {
  std::chrono::milliseconds timeout = kSidecarTimeout;
  const std::atomic<bool>* cancelled = nullptr;  // set: the render is stopped at once
};

// One page to render: the request, and the server's name and the symbol for messages.
struct SidecarPage {
  records::JsSidecarRequest request;
  std::string server_name;
  std::string symbol;
};

// The request for a server and a symbol: the URL template filled (build_quote_url), the selector,
// the pattern and the number format; no selector mode and no JSONPath block.
[[nodiscard]] records::JsSidecarRequest sidecar_request_for(const records::QuoteServer& server, std::string_view symbol);

// Renders the server's page for a symbol through the application's renderer (Context::render_page). An answer that carries an
// `error` is logged as a warning and fails with "jsRendered extraction failed: " + that error, so a
// successful result never carries one; every other failure is the runner's text unchanged.
[[nodiscard]] Result<records::JsSidecarResponse> run_js_sidecar(Context& app, const records::QuoteServer& server,
                                                                std::string_view symbol, const SidecarLimits& limits = {});

}  // namespace zentrova::quotes
