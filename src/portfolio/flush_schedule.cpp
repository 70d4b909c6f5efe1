#include "portfolio/flush_schedule.h"

#include "base/logging.h"

namespace zentrova::portfolio {

void schedule_portfolio_flush_after_change(platform::Platform& app, std::string_view reason) {
  // The timer and its retries are not wired in yet: committed writes stay in the write-ahead log
  // until the next explicit flush.
  (void)app;
  log::get("app_lib::db_store")->trace("schedule_portfolio_flush_after_change: requested by {}", reason);
}

}  // namespace zentrova::portfolio
