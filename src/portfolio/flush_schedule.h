#pragma once
// The delayed background flush that every edit of portfolio data arranges.
#include <string_view>

#include "platform/platform.h"

namespace zentrova::portfolio {

// Arranges a background flush of the active portfolio after a successful edit; `reason` is the
// editing operation's name. An already pending flush stays pending and is not restarted. Never fails
// and never blocks on the flush itself. Callers invoke it only after their change was committed.
void schedule_portfolio_flush_after_change(platform::Platform& app, std::string_view reason);

}  // namespace zentrova::portfolio
