#include "quotes/context.h"

#include "quotes/quote_metrics.h"

namespace zentrova::quotes {

void Context::on_quote_data_changed(std::string_view reason) { clear_quote_metrics_cache(m_metrics, reason); }

Result<records::JsSidecarResponse> Context::render_page(const records::JsSidecarRequest& request,
                                                        const SidecarLimits& limits) {
  return run_sidecar_child(platform(), request, limits);
}

}  // namespace zentrova::quotes
