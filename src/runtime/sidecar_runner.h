#pragma once
// The page-rendering sidecar: one child process per page, one JsSidecarRequest on its standard
// input, one JsSidecarResponse on its standard output. A render that passes its time limit or is
// cancelled kills the child's whole process group.
//
// Log target "app_lib::sidecar_runtime".
#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/platform.h"
#include "quotes/sidecar_call.h"
#include "records/sidecar_records.h"

namespace zentrova::runtime {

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
                                                                  const quotes::SidecarLimits& limits);

// "jsRendered sidecar timed out after 60s" (whole seconds; fractions as in "0.25s").
[[nodiscard]] std::string sidecar_timeout_text(std::chrono::milliseconds timeout);

}  // namespace zentrova::runtime
