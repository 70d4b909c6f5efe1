#pragma once
// A quote context whose page renderer a test chooses (the JavaScript runtime's sidecar runner, as in
// the program, when none is set).
#include <functional>

#include "quotes/context.h"
#include "runtime/sidecar_runner.h"
#include "support/data_folder_portfolio.h"

namespace zentrova::quotes {

struct RenderingContext : zentrova::testing::DataFolderPortfolio<Context> {
  using DataFolderPortfolio::DataFolderPortfolio;
  std::function<Result<records::JsSidecarResponse>(const records::JsSidecarRequest&, const SidecarLimits&)> renderer;
  Result<records::JsSidecarResponse> render_page(const records::JsSidecarRequest& request,
                                                 const SidecarLimits& limits) override {
    return renderer ? renderer(request, limits) : runtime::run_sidecar_child(this->platform(), request, limits);
  }
};

}  // namespace zentrova::quotes
