#pragma once
// The application as the portfolio operations see it: the settings layer's context plus the two
// after-effects of a committed change that belong to layers above this one.
#include <string_view>

#include "settings/context.h"

namespace zentrova::portfolio {

class Context : public settings::Context {
 public:
  using settings::Context::Context;

  // After a committed change that can alter the quote metrics (transactions, generated recurring
  // instances, an activation): the quote layer forgets its cached metrics. `reason` names the
  // operation, for the log. Nothing here; any thread; must not throw or block.
  virtual void on_quote_data_changed(std::string_view reason) {}

  // After a committed change of the active portfolio's data: the session arranges the delayed
  // background flush. Nothing here; any thread; never fails, never blocks on a flush.
  virtual void on_portfolio_changed(std::string_view reason) {}
};

// The after-effects above, under the names the editing operations use. Callers invoke them only
// after their change was committed.
inline void clear_quote_metrics_cache(Context& app, std::string_view reason) { app.on_quote_data_changed(reason); }
inline void schedule_portfolio_flush_after_change(Context& app, std::string_view reason) {
  app.on_portfolio_changed(reason);
}

}  // namespace zentrova::portfolio
