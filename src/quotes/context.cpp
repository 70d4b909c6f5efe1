/*
 * Empties cached quote metrics when the portfolio layer reports changed quote data, and answers
 * page rendering with a fixed error until a derived class overrides it.
 */
#include "quotes/context.h"

#include "quotes/quote_metrics.h"

namespace zentrova::quotes {

void Context::on_quote_data_changed(std::string_view reason) { clear_quote_metrics_cache(m_metrics, reason); }

Result<records::JsSidecarResponse> Context::render_page(const SidecarPage&, const SidecarLimits&) {
  return fail(std::string(kSidecarStartFailed) + ": this application has no page renderer");
}

}  // namespace zentrova::quotes
