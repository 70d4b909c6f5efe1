#pragma once
// A quote context whose page renderer a test chooses (the JavaScript runtime's sidecar runner, as in
// the program, when none is set).
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "quotes/context.h"
#include "runtime/sidecar_runner.h"
#include "support/data_folder_portfolio.h"

namespace zentrova::quotes {

struct RenderingContext : zentrova::testing::DataFolderPortfolio<Context> {
  using DataFolderPortfolio::DataFolderPortfolio;
  // Makes `file` the active portfolio (the data folder's file again when empty); any thread.
  void switch_portfolio(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(m_active_mutex);
    m_active = std::move(file);
  }
  Result<std::filesystem::path> active_portfolio_path() override {
    {
      std::lock_guard lock(m_active_mutex);
      if (m_active) return *m_active;
    }
    return DataFolderPortfolio::active_portfolio_path();
  }
  std::function<Result<records::JsSidecarResponse>(const SidecarPage&, const SidecarLimits&)> renderer;
  std::filesystem::path project_folder = runtime::build_project_folder();
  Result<records::JsSidecarResponse> render_page(const SidecarPage& page, const SidecarLimits& limits) override {
    return renderer ? renderer(page, limits) : runtime::run_sidecar_child(this->platform(), page, limits, project_folder);
  }

 private:
  std::mutex m_active_mutex;
  std::optional<std::filesystem::path> m_active;
};

}  // namespace zentrova::quotes
