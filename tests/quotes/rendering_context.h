#pragma once
// A quote context whose page renderer a test chooses (the JavaScript runtime's sidecar runner, as in
// the program, when none is set).
#include <filesystem>
#include <functional>

#include "quotes/context.h"
#include "runtime/sidecar_runner.h"
#include "support/data_folder_portfolio.h"

namespace zentrova::quotes {

struct RenderingContext : zentrova::testing::DataFolderPortfolio<Context> {
  using DataFolderPortfolio::DataFolderPortfolio;
  std::function<Result<records::JsSidecarResponse>(const SidecarPage&, const SidecarLimits&)> renderer;
  std::filesystem::path project_folder = runtime::build_project_folder();
  Result<records::JsSidecarResponse> render_page(const SidecarPage& page, const SidecarLimits& limits) override {
    return renderer ? renderer(page, limits) : runtime::run_sidecar_child(this->platform(), page, limits, project_folder);
  }
};

}  // namespace zentrova::quotes
