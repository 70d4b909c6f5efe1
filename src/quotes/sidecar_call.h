#pragma once
// Reading a script-rendered quote page through the page-rendering sidecar: one child process per
// page, one JsSidecarRequest on its standard input, one JsSidecarResponse on its standard output.
//
// Every call is bounded: it ends after the time limit (60 s unless the caller sets another) or as
// soon as the caller's cancel flag is set, and the child's whole process group is killed then.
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

// Runs the sidecar for one request and reads its answer (which may carry an `error`). Errors, each a
// text of its own: a runtime that cannot be started ("failed to start jsRendered sidecar: ..."), a
// missing script, a non-zero exit, empty or unreadable output, the time limit ("jsRendered sidecar
// timed out after 60s"), cancellation ("jsRendered sidecar cancelled").
//
// The runtime used: the Node.js executable named by ZENTROVA_JS_SIDECAR_NODE, else "node" on the
// PATH; the script named by ZENTROVA_JS_SIDECAR_SCRIPT, else "scraper-sidecar/index.mjs" in the
// resource folder.
[[nodiscard]] Result<records::JsSidecarResponse> run_sidecar_child(const platform::Platform& platform,
                                                                  const records::JsSidecarRequest& request,
                                                                  const SidecarLimits& limits);

// The request for a server and a symbol: the URL template filled (build_quote_url), the selector,
// the pattern and the number format; no selector mode and no JSONPath block.
[[nodiscard]] records::JsSidecarRequest sidecar_request_for(const records::QuoteServer& server, std::string_view symbol);

// Renders the server's page for a symbol through the application's renderer (Context::render_page). An answer that carries an
// `error` is logged as a warning and fails with "jsRendered extraction failed: " + that error, so a
// successful result never carries one; every other failure is the runner's text unchanged.
[[nodiscard]] Result<records::JsSidecarResponse> run_js_sidecar(Context& app,
                                                               const records::QuoteServer& server,
                                                               std::string_view symbol,
                                                               const SidecarLimits& limits = {});

// "jsRendered sidecar timed out after 60s" (whole seconds; fractions as in "0.25s").
[[nodiscard]] std::string sidecar_timeout_text(std::chrono::milliseconds timeout);

}  // namespace zentrova::quotes
