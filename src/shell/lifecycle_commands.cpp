/*
 * Exposes the portfolio file operations as synchronous commands. Each handler decodes a file path
 * where it needs one, runs one operation and maps the outcome to an error, a text, a JSON record
 * or null. Operations that may end without a result return an optional inside a Result, and null
 * reports that ending without treating it as a failure. The two repair commands work on the path
 * they are given and do not use the session context.
 */
#include "shell/lifecycle_commands.h"

#include "session/flush_scheduler.h"
#include "session/lifecycle.h"
#include "portfolio/portfolio_ops.h"
#include "session/startup_plan.h"

namespace zentrova::shell {
namespace {

namespace pf = session;

// A path, or null when the user cancelled.
Result<std::string> optional_path_reply(const Result<std::optional<std::string>>& r) {
  // The failure check must come first, because reading *r needs a value. After it, *r is the
  // optional and **r the path.
  if (!r) return fail(r.error());
  return *r ? reply_text(**r) : reply_null();
}

}  // namespace

void register_lifecycle_commands(Dispatcher& d) {
  d.add_sync("prepare_startup_portfolio", [](session::Context& app, const Call&) -> Result<std::string> {
    auto plan = pf::prepare_startup_portfolio(app);
    if (!plan) return fail(plan.error());
    return reply_json(*plan);
  });
  d.add_sync("new_portfolio", [](session::Context& app, const Call&) -> Result<std::string> {
    return optional_path_reply(pf::new_portfolio(app));
  });
  d.add_sync("open_portfolio", [](session::Context& app, const Call&) -> Result<std::string> {
    return optional_path_reply(pf::open_portfolio(app));
  });
  d.add_sync("open_recent_portfolio", [](session::Context& app, const Call& call) -> Result<std::string> {
    auto path = call.arg<std::string>("filePath");
    if (!path) return fail(path.error());
    return optional_path_reply(pf::open_recent_portfolio(app, *path));
  });
  d.add_sync("save_portfolio_as", [](session::Context& app, const Call&) -> Result<std::string> {
    return optional_path_reply(pf::save_portfolio_as(app));
  });
  d.add_sync("compact_portfolio", [](session::Context& app, const Call&) -> Result<std::string> {
    // Has the same three outcomes as optional_path_reply, but the value is a record, so it is
    // written as JSON instead of text.
    auto result = pf::compact_active_portfolio(app);
    if (!result) return fail(result.error());
    return *result ? reply_json(**result) : reply_null();
  });
  d.add_sync("get_portfolio_path", [](session::Context& app, const Call&) -> Result<std::string> {
    auto path = pf::get_portfolio_path(app);
    if (!path) return fail(path.error());
    return reply_text(*path);
  });
  d.add_sync("repair_portfolio", [](session::Context&, const Call& call) -> Result<std::string> {
    auto path = call.arg<std::string>("filePath");
    if (!path) return fail(path.error());
    auto repaired = portfolio::repair_portfolio(*path);
    if (!repaired) return fail(repaired.error());
    return reply_text(*repaired);
  });
  d.add_sync("get_portfolio_repair_target", [](session::Context&, const Call& call) -> Result<std::string> {
    auto path = call.arg<std::string>("filePath");
    if (!path) return fail(path.error());
    auto target = portfolio::get_portfolio_repair_target(*path);
    if (!target) return fail(target.error());
    // The target is wrapped in a record and sent as JSON, unlike the reply of repair_portfolio,
    // which is plain text.
    return reply_json(records::PortfolioRepairTarget{*target});
  });
  d.add_sync("retry_portfolio_flush", [](session::Context& app, const Call&) -> Result<std::string> {
    auto flushed = pf::retry_portfolio_flush(app);
    if (!flushed) return fail(flushed.error());
    return reply_null();
  });
}

}  // namespace zentrova::shell
