/*
 * Maps the stored proxy settings onto the HTTP client builder's input.
 */
#include "quotes/quote_http.h"

#include "settings/settings_store.h"

namespace zentrova::quotes {

// A proxy setting not copied here does not reach the builder.
Result<settings::HttpClient> build_http_client(const Context& app) {
  const auto s = settings::read_settings(app);
  settings::ProxyChoice proxy;
  proxy.use_system = s.proxy_use_system;
  proxy.enabled = s.proxy_enabled;
  proxy.url = s.proxy_url;
  return settings::HttpClient::build(proxy);
}

}  // namespace zentrova::quotes
