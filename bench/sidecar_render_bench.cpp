// Rendering script-filled quote pages through the sidecar: one render against the browser's own
// floor (the same page dumped by Chromium itself), and ten at once as a refresh of ten
// script-rendered items would run them, with the summed memory of every process they start.
//
//   TZ=UTC build/bench/sidecar_render_bench
//
// Needs the system's Node.js and Chromium and the sidecar's packages (the build installs them).
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "bench_support.h"
#include "platform/headless_platform.h"
#include "quotes/sidecar_call.h"
#include "runtime/sidecar_runner.h"

namespace {

using namespace zentrova;
using bench::Clock;

// An odd count, so `median` returns a true middle sample: index 5 / 2 = 2, the third of five.
constexpr int kRounds = 5;
constexpr int kParallel = 10;

// Takes a copy because it sorts, so the caller's samples keep their order. It needs at least one
// value; for an even count it returns the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sums the proportional set size (kB) of every process whose environment carries `entry`.
long summed_pss_kb(const std::string& entry) {
  long total = 0;
  // The kernel separates environ entries with NUL bytes. A NUL on both sides makes the needle
  // match one whole entry, so a tag ending in 12 is not found in one ending in 123.
  const std::string needle = std::string(1, '\0') + entry + std::string(1, '\0');
  for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    // Only numeric names in /proc are processes. The bench itself is left out, so its own memory
    // and the page server's do not count.
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid())) continue;
    std::ifstream env_in(dir.path() / "environ", std::ios::binary);
    // A process can end between the listing and this open, or belong to another user; it is then
    // skipped.
    if (!env_in) continue;
    // The first entry has no NUL before it, so one is added to let the needle match there too.
    const std::string env = std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(env_in), {});
    if (env.find(needle) == std::string::npos) continue;
    // PSS splits each shared page among the processes mapping it, so adding it up over many
    // Chromium processes does not count shared libraries repeatedly.
    std::ifstream rollup(dir.path() / "smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      // The colon keeps lines such as "Pss_Anon:" out of the sum. `strtol` skips the padding and
      // stops at the unit.
      if (line.rfind("Pss:", 0) == 0) total += std::strtol(line.c_str() + 4, nullptr, 10);
    }
  }
  return total;
}

// The regex captures "1.234,56" from the page's #px element; under de-DE the dot groups thousands
// and the comma is the decimal mark, which gives the 1234.56 that `render_once` expects.
quotes::SidecarPage page_for(int port, const std::string& symbol) {
  quotes::SidecarPage page;
  page.request.url = "http://127.0.0.1:" + std::to_string(port) + "/q/" + symbol;
  page.request.html_selector = "#px";
  page.request.regex = "(?<price>[\\d.,]+)";
  page.request.number_format = "de-DE";
  page.server_name = "bench";
  page.symbol = symbol;
  return page;
}

double render_once(const platform::Platform& platform, const quotes::SidecarPage& page) {
  const auto start = Clock::now();
  auto r = runtime::run_sidecar_child(platform, page, {});
  if (!r) bench::die("render: " + r.error());
  if (r->error || r->price != 1234.56) bench::die("render read a wrong price: " + r->raw_body.substr(0, 200));
  return bench::ms_since(start);
}

double floor_once(int port) {
  ChildCommand command;
  // The virtual time budget of 1000 ms covers the page's 400 ms timer, so the DOM is dumped after
  // the script has filled in the price.
  command.argv = {"/usr/bin/chromium",
                  "--headless",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--virtual-time-budget=1000",
                  "--dump-dom",
                  "http://127.0.0.1:" + std::to_string(port) + "/q/FLOOR"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) command.argv.insert(command.argv.begin() + 1, "--no-sandbox");
  const auto profile = std::filesystem::temp_directory_path() / ("zentrova-floor-" + std::to_string(::getpid()));
  // The profile folder is deleted after each run, so every floor run starts with an empty profile.
  command.argv.insert(command.argv.begin() + 1, "--user-data-dir=" + profile.string());
  const auto start = Clock::now();
  auto run = run_child_process(command, {});
  const double ms = bench::ms_since(start);
  std::filesystem::remove_all(profile);
  // The angle brackets matter: the page's script also contains the number, but in quotes, so only
  // the filled element matches.
  if (!run || run->end != ChildEnd::exited || run->out.find(">1.234,56<") == std::string::npos)
    bench::die("chromium --dump-dom failed");
  return ms;
}

}  // namespace

int main() {
  httplib::Server server;
  // httplib keeps a pool thread busy for each open connection, so the pool is larger than the ten
  // parallel browsers need for one connection each.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server.Get(R"(/q/(\w+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><body><div id=\"px\">loading</div><script>setTimeout(function () {"
        "document.getElementById('px').textContent = '1.234,56'; }, 400);</script></body></html>",
        "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Set before the first render because a child gets its environment when it starts;
  // `summed_pss_kb` finds the processes by this entry.
  const std::string tag = "zentrova-sidecar-bench-" + std::to_string(::getpid());
  ::setenv("ZENTROVA_BENCH_TAG", tag.c_str(), 1);
  const auto root = std::filesystem::temp_directory_path() / tag;
  platform::HeadlessPlatform platform(root);

  // Warm the file cache for both, then measure.
  (void)floor_once(port);
  (void)render_once(platform, page_for(port, "WARM"));
  std::vector<double> floors, renders;
  for (int i = 0; i < kRounds; ++i) floors.push_back(floor_once(port));
  for (int i = 0; i < kRounds; ++i) renders.push_back(render_once(platform, page_for(port, "ONE")));
  const double floor_ms = median(floors), render_ms = median(renders);
  std::printf("one render (median of %d): %.0f ms; chromium --dump-dom floor: %.0f ms; ratio %.2fx (target <= 2.5x)\n",
              kRounds, render_ms, floor_ms, render_ms / floor_ms);

  // Ten at once, with a sampler summing the memory of everything they started.
  std::atomic<bool> sampling{true};
  // A plain long is enough: only the sampler writes it, and main reads it after joining that
  // thread.
  long peak_pss_kb = 0;
  std::thread sampler([&] {
    while (sampling) {
      peak_pss_kb = std::max(peak_pss_kb, summed_pss_kb("ZENTROVA_BENCH_TAG=" + tag));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Sized up front so that each worker writes its own element without a lock or a reallocation.
  std::vector<double> each(kParallel);
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int i = 0; i < kParallel; ++i) {
    workers.emplace_back([&, i] { each[i] = render_once(platform, page_for(port, "P" + std::to_string(i))); });
  }
  for (auto& w : workers) w.join();
  // Taken before the sampler is joined, so its last scan and sleep do not add to the wall time.
  const double wall_s = bench::seconds_since(start);
  sampling = false;
  sampler.join();
  std::sort(each.begin(), each.end());
  std::printf("ten at once: all %d succeeded in %.1f s wall (target <= 30 s); each render %.0f .. %.0f ms (median %.0f)\n",
              kParallel, wall_s, each.front(), each.back(), each[each.size() / 2]);
  std::printf("ten at once: peak summed PSS of node and chromium processes: %.0f MB\n", peak_pss_kb / 1024.0);

  // `listen_after_bind` returns only once the server is stopped, so the stop has to come before
  // the join.
  server.stop();
  listener.join();
  std::filesystem::remove_all(root);
  return 0;
}
