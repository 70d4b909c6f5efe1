// Hostile quote answers under the extraction's limits: for each shape, the time one extraction
// takes, its outcome, and the peak memory of a process that does only that. Each case runs in a
// child process of its own so that its peak (ru_maxrss of the child) is its own; the last case runs
// ten extractions at once on ten threads, as a refresh does with its ten slots.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quotes/quote_extract.h"

namespace {

using namespace zentrova;
using Clock = std::chrono::steady_clock;

std::string repeat(std::string_view part, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + part.size());
  while (out.size() < bytes) out += part;
  return out;
}

records::QuoteServer html_server() {
  records::QuoteServer s;
  s.name = "bench";
  s.selector_mode = records::QuoteSelectorMode::html;
  s.html_selector = "#p";
  s.regex = "(?<price>[\\d.]+)";
  s.number_format = "en-US";
  return s;
}

records::QuoteServer json_server(std::string path) {
  records::QuoteServer s;
  s.name = "bench";
  s.selector_mode = records::QuoteSelectorMode::json_path;
  s.json_path = records::QuoteJsonPath{std::move(path)};
  s.number_format = "en-US";
  return s;
}

// Runs `work` in a child; prints "<name>_ms", "<name>_peak_rss_mib" and the outcome.
void measure(const char* name, const std::function<std::string()>& work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const auto start = Clock::now();
    const std::string outcome = work();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s_ms: %.1f ms\n%s_peak_rss_mib: %.1f MiB\n%s_outcome: %s\n", name, ms, name,
                static_cast<double>(usage.ru_maxrss) / 1024.0, name, outcome.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

std::string outcome(const records::TestServerResultOut& r) {
  if (r.error) return *r.error;
  return r.price ? "price " + std::to_string(*r.price) : "no price";
}

// The hostile shapes, each built inside the child that measures it.
std::string nested(std::size_t bytes) { return repeat("<div>", bytes) + "<b id=p>1.5</b>"; }
// Within the depth limit, and as costly per tag as the limit lets a page be; "\r" sends it to the
// full HTML5 parser.
std::string deep_then_dense() { return "\r" + repeat("<div>", 999 * 5) + repeat("<i></i>", 4 << 20) + "<b id=p>1.5</b>"; }
std::string dense(std::size_t bytes) { return repeat("<a href=x>1</a>", bytes) + "<b id=p>1.5</b>"; }
std::string honest(std::size_t bytes) {
  return "<html><body><table>" + repeat("<tr><td class=c>12.50</td><td>some text here</td></tr>", bytes) +
         "</table><b id=p>1.5</b></body></html>";
}
std::string json_small() {
  std::string out = R"({"a":[[1,2,3],[4,5,6],{"b":[7,8,9],"c":{"d":[1,2]}}],"e":[[[[[[1]]]]]],"f":"x"})";
  while (out.size() < 600) out = R"({"g":)" + out + "}";
  return out;
}
std::string json_big(std::size_t bytes) { return "[" + repeat("\"abcdefgh\",", bytes) + "1]"; }

std::string html(std::string page) { return outcome(quotes::extract_quote_fields(std::move(page), html_server())); }

}  // namespace

int main() {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  measure("nested_400k", [] { return html(nested(400 * 1024)); });
  measure("nested_11m", [] { return html(nested(11 * kMiB)); });
  measure("deep_then_dense_28m", [] { return html(deep_then_dense()); });
  measure("dense_60m", [] { return html(dense(60 * kMiB)); });
  measure("honest_2m", [] { return html(honest(2 * kMiB)); });
  measure("honest_8m", [] { return html(honest(8 * kMiB)); });
  measure("jsonpath_explosion_600b",
          [] { return outcome(quotes::extract_quote_fields(json_small(), json_server("$..*..*..*..*"))); });
  measure("json_60m", [] { return outcome(quotes::extract_quote_fields(json_big(60 * kMiB), json_server("$[0]"))); });
  measure("ten_dense_60m_at_once", [] {
    std::vector<std::string> outcomes(10);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < 10; ++i) {
      threads.emplace_back([&outcomes, i] { outcomes[i] = html(dense(60 * kMiB)); });
    }
    for (auto& t : threads) t.join();
    return outcomes.front();
  });
  return 0;
}
