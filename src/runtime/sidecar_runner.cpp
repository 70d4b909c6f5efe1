#include "runtime/sidecar_runner.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/child_process.h"
#include "base/utf8.h"
#include "records/json_form.h"

namespace zentrova::runtime {
namespace {


constexpr std::string_view kStartFailure = "failed to start jsRendered sidecar";

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  auto path = env_text("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string tail(std::string_view text, std::size_t max) {
  text = trim_white_space(text);
  if (text.size() > max) text = text.substr(text.size() - max);
  return std::string(text);
}

}  // namespace

std::string sidecar_timeout_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    seconds += "." + frac;
  }
  return "jsRendered sidecar timed out after " + seconds + "s";
}

Result<records::JsSidecarResponse> run_sidecar_child(const platform::Platform& platform, const records::JsSidecarRequest& request,
                                                     const quotes::SidecarLimits& limits) {
  std::optional<std::filesystem::path> node;
  if (auto named = env_text("ZENTROVA_JS_SIDECAR_NODE")) node = *named;
  else node = find_on_path("node");
  if (!node) return fail(std::string(kStartFailure) + ": no JavaScript runtime found");

  std::filesystem::path script;
  if (auto named = env_text("ZENTROVA_JS_SIDECAR_SCRIPT")) {
    script = *named;
  } else {
    auto resources = platform.resource_dir();
    if (!resources) return fail("jsRendered sidecar script not found: " + resources.error());
    script = *resources / "scraper-sidecar" / "index.mjs";
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec)) return fail("jsRendered sidecar script not found: " + script.string());

  ChildCommand command;
  command.argv = {node->string(), script.string()};
  command.stdin_text = records::to_compact(request);
  ChildLimits child_limits;
  child_limits.timeout = limits.timeout;
  child_limits.cancelled = limits.cancelled;
  auto run = run_child_process(command, child_limits);
  if (!run) return fail(std::string(kStartFailure) + ": " + node->string() + ": " + run.error());

  switch (run->end) {
    case ChildEnd::timed_out: return fail(sidecar_timeout_text(limits.timeout));
    case ChildEnd::cancelled: return fail("jsRendered sidecar cancelled");
    case ChildEnd::output_too_large: return fail("jsRendered sidecar output is too large");
    case ChildEnd::signalled:
      return fail("jsRendered sidecar was killed by signal " + std::to_string(run->exit_code) + ": " + tail(run->err, 500));
    case ChildEnd::exited: break;
  }
  if (run->exit_code != 0)
    return fail("jsRendered sidecar exited with status " + std::to_string(run->exit_code) + ": " + tail(run->err, 500));
  if (trim_white_space(run->out).empty()) return fail("jsRendered sidecar returned no output");
  auto response = records::from_text<records::JsSidecarResponse>(trim_white_space(run->out));
  if (!response) return fail("failed to read jsRendered sidecar output: " + response.error());
  return std::move(*response);
}

}  // namespace zentrova::runtime
