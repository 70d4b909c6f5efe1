/*
 * Hands an edit's reason to the flush timer, so callers need not include the scheduler's header.
 */
#include "portfolio/flush_schedule.h"

#include "portfolio/flush_scheduler.h"

namespace zentrova::portfolio {

void schedule_portfolio_flush_after_change(platform::Platform& app, std::string_view reason) {
  start_portfolio_flush_timer(app, reason);
}

}  // namespace zentrova::portfolio
