/*
 * Builds the render request for a server and a symbol, passes it to the application's renderer,
 * and turns an error carried inside the answer into a failed result, so that callers have one
 * place to check.
 */
#include "quotes/sidecar_call.h"


#include "base/logging.h"
#include "quotes/context.h"
#include "quotes/quote_url.h"

namespace zentrova::quotes {
namespace {

constexpr std::string_view kSidecarCallLog = "app_lib::sidecar_runtime";

}  // namespace

records::JsSidecarRequest sidecar_request_for(const records::QuoteServer& server, std::string_view symbol) {
  records::JsSidecarRequest request;
  request.url = build_quote_url(server.url, symbol);
  request.html_selector = server.html_selector;
  request.regex = server.regex;
  request.number_format = server.number_format;
  return request;
}

Result<records::JsSidecarResponse> run_js_sidecar(Context& app, const records::QuoteServer& server, std::string_view symbol,
                                                  const SidecarLimits& limits) {
  // The template's date and time are filled in here, before the renderer is called, so a render
  // that starts late still asks for the time of this call.
  const SidecarPage page{sidecar_request_for(server, symbol), server.name, std::string(symbol)};
  auto response = app.render_page(page, limits);
  if (!response) return response;
  // A render can succeed while the extraction on its page failed; only this second check tells
  // them apart.
  if (response->error) {
    log::get(kSidecarCallLog)->warn("jsRendered extraction error for {} {}: {}", server.name, symbol, *response->error);
    return fail("jsRendered extraction failed: " + *response->error);
  }
  return response;
}

}  // namespace zentrova::quotes
