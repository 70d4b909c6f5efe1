#pragma once
// A context of a layer below the session whose active portfolio is "portfolio.ztvdb" in the data
// folder (the session's choice when no portfolio was opened yet), opened with the automatic recovery.
#include <filesystem>
#include <optional>
#include <string>

#include "db/store.h"
#include "portfolio/portfolio_file.h"
#include "portfolio/context.h"

namespace zentrova::testing {

template <class LayerContext>
class DataFolderPortfolio : public LayerContext {
 public:
  using LayerContext::LayerContext;

  Result<std::filesystem::path> active_portfolio_path() override {
    auto data = this->platform().data_dir();
    if (!data) return fail("failed to resolve app data dir: " + data.error());
    return *data / "portfolio.ztvdb";
  }

  db::Result<db::Connection> open_active_portfolio(std::optional<db::AutomaticRecoveryReport>* recovery_report,
                                                   db::BusyWait wait) override {
    auto path = active_portfolio_path();
    if (!path) return fail(path.error());
    db::OpenOptions options;
    options.recovery_report = recovery_report;
    options.busy_wait = wait;
    return portfolio::open_portfolio_db_at(*path, options);
  }
};

}  // namespace zentrova::testing
