// Quote refresh and extraction figures.
//
//   refresh_200_items_wall: one refresh run of 200 items against a loopback server that answers each
//     request after 50 ms; ideal = 200 / 10 slots x 50 ms = 1 s; target ratio <= 1.2.
//   extract_300kb_html: one whole extraction (HTML parse, class selector, element text, pattern,
//     number) of a ~300 KB page; target < 5 ms.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "base/async_runtime.h"
#include "platform/headless_platform.h"
#include "portfolio/context.h"
#include "portfolio/item_ops.h"
#include "quotes/quote_extract.h"
#include "quotes/quote_refresh.h"

#include "bench_support.h"
#include "quote_pages.h"
#include "support/loopback_listen.h"

using namespace zentrova::bench;
namespace {

using namespace zentrova;

// Returns 0 only if all 200 items came back with a price and no error, so a fast run with failed
// requests does not count as a success.
int bench_refresh() {
  constexpr int kItems = 200;
  constexpr auto kDelay = std::chrono::milliseconds(50);

  httplib::Server server;
  // Each request holds a worker thread for the whole delay. With 64 workers for ten slots,
  // requests do not queue in the server and add to the measured time.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The price comes from the symbol: a request for /q/S10 drops the leading letter and answers
  // 10.25.
  server.Get(R"(/q/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(kDelay);
    res.set_content("<html><body><span class=\"last\">" + req.matches[1].str().substr(1) + ".25</span></body></html>",
                    "text/html");
  });
  // The ten slots reconnect together whenever the server closes their connections (after five
  // answers each): the accept queue must hold them all.
  const int port = testing::bind_loopback(server, testing::send_at_once_socket_options);
  if (port <= 0) {
    std::fprintf(stderr, "cannot bind the benchmark server\n");
    return 1;
  }
  // listen_after_bind blocks until the server is stopped, so it needs its own thread. The wait
  // below keeps the refresh from starting before the server runs.
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto root = std::filesystem::temp_directory_path() / ("zentrova-refresh-bench-" + std::to_string(::getpid()));
  shell::App app(std::make_unique<platform::HeadlessPlatform>(root));
  std::vector<records::InvestmentItem> items;
  {
    // The connection lives only in this block, so it is closed before the timed refresh begins.
    auto c = portfolio::open_portfolio_db(app);
    if (!c || !portfolio::ensure_seed_system_items(*c)) {
      std::fprintf(stderr, "cannot open the benchmark portfolio\n");
      return 1;
    }
    for (int n = 0; n < kItems; ++n) {
      records::InvestmentItem item;
      item.id = std::to_string(10 + n);
      item.symbol = "S" + std::to_string(10 + n);
      item.name = "Item " + item.symbol;
      item.category = "stock";
      // The same text as qs.name below, the only server handed to the refresh.
      item.server_id = "bench";
      if (!portfolio::save_item_with_conn(*c, item)) return 1;
      items.push_back(item);
    }
  }
  records::QuoteServer qs;
  qs.name = "bench";
  qs.url = "http://127.0.0.1:" + std::to_string(port) + "/q/{symbol}";
  qs.html_selector = ".last";
  // The named group price takes the whole of "10.25", and en-US makes the dot a decimal point.
  qs.regex = "(?<price>[\\d.]+)";
  qs.number_format = "en-US";

  const auto start = Clock::now();
  auto results = quotes::fetch_and_store_quotes(app, items, {qs});
  const double wall = ms_since(start);
  std::size_t ok = 0;
  for (const auto& r : results) ok += r.price && !r.error;

  // Dividing by 10.0 keeps the arithmetic in floating point: 200 / 10.0 x 50 ms gives 1000 ms, so
  // a wall time of 1100 ms prints a ratio of 1.100.
  const double ideal = kItems / 10.0 * std::chrono::duration<double, std::milli>(kDelay).count();
  std::printf("refresh_200_items_ok: %zu items\n", ok);
  std::printf("refresh_200_items_wall: %.1f ms\n", wall);
  std::printf("refresh_200_items_ideal: %.1f ms\n", ideal);
  std::printf("refresh_200_items_ratio: %.3f ratio\n", wall / ideal);

  // Stopping makes the listener's blocking call return. The join must follow before server, which
  // the thread holds by reference, goes out of scope.
  server.stop();
  listener.join();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return ok == kItems ? 0 : 1;
}

int bench_extract() {
  const std::string page = zentrova::bench::table_page();
  records::QuoteServer qs;
  qs.name = "bench";
  qs.html_selector = ".price-now";
  qs.regex = "Last: (?<price>[\\d.,]+)";
  qs.number_format = "en-US";

  constexpr int kRounds = 50;
  // One extraction is checked before the clock starts, so a wrong selector or pattern cannot yield
  // a timing.
  auto check = quotes::extract_quote_fields(page, qs);
  // A missing price also compares unequal. The exact comparison works because 4321.75 has an exact
  // binary representation.
  if (check.price != 4321.75) {
    std::fprintf(stderr, "extraction failed: %s\n", check.error.value_or("no price").c_str());
    return 1;
  }
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto r = quotes::extract_quote_fields(page, qs);
    if (!r.price) return 1;
  }
  // Total milliseconds become microseconds per round: 200 ms over 50 rounds is 4000 us, against a
  // target of 5000 us.
  const double per = ms_since(start) * 1000.0 / kRounds;
  std::printf("extract_300kb_html_page_bytes: %zu bytes\n", page.size());
  std::printf("extract_300kb_html: %.0f us\n", per);
  return 0;
}

}  // namespace

int main() {
  int rc = bench_extract();
  // The refresh runs even when the extraction failed, and either failure leaves the exit code
  // nonzero.
  rc |= bench_refresh();
  async::shutdown_async_runtime();
  return rc;
}
