/*
 * Tests the download code in layers: the rule that decides when progress is reported, fed with an
 * invented clock; whole downloads against loopback servers; the HEAD size probe; and the SHA-256
 * helpers. The fixture hands the downloader an emitter that stores what it is sent, and a test
 * reads that list once the call has returned. Handlers that must stay silent block on a shared
 * flag, which has to be released before their server shuts down.
 */
#include "runtime/download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quotes/context.h"
#include "support/data_folder_portfolio.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/tls_loopback_server.h"

namespace zentrova::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TlsLoopbackServer;

// ---------------------------------------------------------------------------------------------------
// The progress rule

struct Chunked {
  std::uint64_t chunk;
  std::uint64_t total_bytes;
  // Added to the invented clock before each chunk, so the first one arrives at start plus spacing;
  // 0ms rules out the time trigger.
  std::chrono::milliseconds spacing;
};

// Feeds `c.total_bytes` in chunks of `c.chunk`, `c.spacing` apart, and returns the events' counts.
std::vector<DownloadProgressEvent> feed(DownloadProgressRule& rule, Clock::time_point start, const Chunked& c) {
  std::vector<DownloadProgressEvent> events;
  std::uint64_t received = 0;
  auto now = start;
  while (received < c.total_bytes) {
    received += std::min(c.chunk, c.total_bytes - received);
    now += c.spacing;
    // The rule takes the running total, not the chunk's size, and answers nothing when no event is
    // due.
    if (auto e = rule.after_chunk(received, now)) events.push_back(*e);
  }
  return events;
}

// With no time passing, the byte threshold decides: 65'536 / 4096 = 16 chunks per event and
// 1'048'576 / 65'536 = 16 events, the last one landing on the total.
TEST(DownloadProgress, FastTransferEveryFurther64KiB) {
  const auto t0 = Clock::time_point{} + 1h;
  // 1 MiB in 4 KiB chunks within 100 ms, the size declared.
  DownloadProgressRule rule(10.0, 50.0, 1'048'576, t0);
  auto events = feed(rule, t0, {4096, 1'048'576, 0ms});
  ASSERT_EQ(events.size(), 16u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].transferred_bytes, 65'536u * (i + 1));
    // The range 10 to 50 is divided by the share received: 10 + 40 * 1/16 = 12.5 for the first
    // event, 50 for the sixteenth.
    EXPECT_DOUBLE_EQ(*events[i].percent, 10.0 + 40.0 * static_cast<double>(i + 1) / 16.0);
    EXPECT_EQ(events[i].total_bytes, 1'048'576u);
  }
  EXPECT_EQ(events[0].message, "Downloading runtime archive (0.06 MB / 1.00 MB)");
  EXPECT_EQ(events[15].message, "Downloading runtime archive (1.00 MB / 1.00 MB)");
  EXPECT_EQ(DownloadProgressRule::final_event(50.0, 1'048'576, 1'048'576),
            (DownloadProgressEvent{50.0, 1'048'576, 1'048'576, "Runtime archive downloaded"}));
}

// Every row runs over the range 10 to 20, so 100 bytes of 1000 read as 11 percent. The event lists
// are compared whole, which also catches an event too many.
TEST(DownloadProgress, Cases) {
  const auto t0 = Clock::time_point{} + 1h;
  struct Case {
    std::string name;
    std::optional<std::uint64_t> total;
    Chunked chunks;
    std::vector<DownloadProgressEvent> expected;
  };
  // The rows mark the edges of the triggers. Exactly 200 ms after the last event is enough, so
  // chunks 150 ms apart report at 300 and 600 ms. Reaching the declared size reports at once, even
  // for 10 bytes, and 5 bytes pass a declared 0. A count above the declared size is printed as it
  // is, 4'000'000 / 1'048'576 = 3.81, while the percent stops at 20. The last row ends at 3000
  // bytes after 30 ms and meets no trigger.
  const Case cases[] = {
      {"ten bytes declared ten: the total is reached",
       10,
       {10, 10, 0ms},
       {{20.0, 10, 10, "Downloading runtime archive (0.00 MB / 0.00 MB)"}}},
      {"slow chunks: one event per 200 ms",
       1000,
       {100, 300, 200ms},
       {{11.0, 100, 1000, "Downloading runtime archive (0.00 MB / 0.00 MB)"},
        {12.0, 200, 1000, "Downloading runtime archive (0.00 MB / 0.00 MB)"},
        {13.0, 300, 1000, "Downloading runtime archive (0.00 MB / 0.00 MB)"}}},
      {"chunks 150 ms apart, size unknown: every second one",
       std::nullopt,
       {1000, 4000, 150ms},
       {{std::nullopt, 2000, std::nullopt, "Downloading runtime archive (0.00 MB)"},
        {std::nullopt, 4000, std::nullopt, "Downloading runtime archive (0.00 MB)"}}},
      {"a declared size of zero gives the start percent",
       0,
       {5, 5, 0ms},
       {{10.0, 5, 0, "Downloading runtime archive (0.00 MB / 0.00 MB)"}}},
      {"more than declared stays at the end percent",
       3'407'872,
       {4'000'000, 4'000'000, 0ms},
       {{20.0, 4'000'000, 3'407'872, "Downloading runtime archive (3.81 MB / 3.25 MB)"}}},
      {"small fast chunks below every threshold", 1'000'000, {1000, 3000, 10ms}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule keeps state between chunks, so one shared by the rows would carry over the previous
    // row's threshold and time.
    DownloadProgressRule rule(10.0, 20.0, c.total, t0);
    EXPECT_EQ(feed(rule, t0, c.chunks), c.expected);
  }
}

// The next byte threshold is counted from the last event: after kMax - 70'000 it is kMax - 70'000
// + 65'536 = kMax - 4'464. A count of kMax - 5'000 falls short of it and kMax - 4'464 meets it
// exactly. The clock moves by single milliseconds so that the time trigger stays out of the way.
TEST(DownloadProgress, ThresholdSaturates) {
  const auto t0 = Clock::time_point{} + 1h;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  DownloadProgressRule rule(0.0, 100.0, std::nullopt, t0);
  ASSERT_TRUE(rule.after_chunk(kMax - 70'000, t0).has_value());
  EXPECT_FALSE(rule.after_chunk(kMax - 5'000, t0 + 1ms).has_value());
  ASSERT_TRUE(rule.after_chunk(kMax - 4'464, t0 + 2ms).has_value());
  // The next threshold would pass the largest value: it stays there instead of wrapping to a small
  // number that every further chunk would reach.
  EXPECT_FALSE(rule.after_chunk(kMax - 1, t0 + 3ms).has_value());
  // The last event was at 2 ms, so 201 ms have passed and the time trigger fires although the
  // count is below the byte threshold.
  EXPECT_TRUE(rule.after_chunk(kMax - 1, t0 + 203ms).has_value());
}

// A megabyte is 1'048'576 bytes here, so 3'407'872 is 3.25 of them. One byte less than a megabyte
// rounds to 1.00 and is not cut to 0.99.
TEST(DownloadProgress, Megabytes) {
  EXPECT_EQ(format_megabytes(0), "0.00 MB");
  EXPECT_EQ(format_megabytes(3'407'872), "3.25 MB");
  EXPECT_EQ(format_megabytes(1'048'575), "1.00 MB");
  EXPECT_EQ(format_megabytes(157'286'400), "150.00 MB");
}

// ---------------------------------------------------------------------------------------------------
// Downloads over loopback

class DownloadTest : public ::testing::Test {
 protected:
  struct Recorded {
    std::string operation_id, phase;
    std::optional<std::string> runtime_version;
    DownloadProgressEvent event;
  };

  DownloadProgressEmitter recorder() {
    // Both optionals are dereferenced unchecked, so an event may reach this emitter only from a
    // context with an operation id and a phase. The lock covers the append; tests read the list
    // without it after the download has returned.
    return [this](const DownloadContext& c, const DownloadProgressEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back({*c.operation_id, std::string(records::name_of(*c.phase)), c.runtime_version, e});
    };
  }

  // The percents expected below follow from the range 40 to 60: half of a known size gives 50 and
  // the final event 60. `expected` is the size to fall back on when the response declares none.
  DownloadContext install_context(const std::string& url, std::optional<std::uint64_t> expected = std::nullopt) {
    return DownloadContext{url, "op-7", records::RuntimePhase::downloading_archive, 40.0, 60.0, "2026.1", expected};
  }

  // A port nothing listens on.
  static int refused_port() {
    // The address keeps port zero, so the kernel picks a free port at bind and getsockname reads
    // it back. The socket never listens and is closed before the port is used, so a connection
    // there is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
  }

  // Declared before the app, which is built on this folder; members are destroyed in reverse
  // order, so the folder outlives the app.
  TempDir tmp;
  zentrova::testing::HeadlessApp<zentrova::testing::DataFolderPortfolio<quotes::Context>> app{tmp.path()};
  // Keeps a proxy set in the environment from taking the loopback requests.
  ScopedEnv no_proxy{"NO_PROXY", std::string("*")};
  std::mutex mutex;
  std::vector<Recorded> events;
};

TEST_F(DownloadTest, BodyEventsAndLogLines) {
  TlsLoopbackServer server(TlsLoopbackServer::Scheme::http);
  // More than three times 64 KiB, so in-flight events are due even when loopback delivers it in no
  // time.
  const std::string body(200'000, 'z');
  server.on("/a.tar.xz", 200, body);
  testing::LogCapture logs;
  auto got = download_bytes_with_progress(app, install_context(server.url("/a.tar.xz")), recorder());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, body);
  // Guards the size() - 2 index below, which would wrap around with fewer than two events.
  ASSERT_GE(events.size(), 2u);
  for (const auto& r : events) {
    EXPECT_EQ(r.operation_id, "op-7");
    EXPECT_EQ(r.phase, "downloading_archive");
    EXPECT_EQ(r.runtime_version, "2026.1");
    EXPECT_EQ(r.event.total_bytes, 200'000u);
  }
  // The last in-flight event reaches the total; the final one follows it.
  EXPECT_EQ(events[events.size() - 2].event.transferred_bytes, 200'000u);
  EXPECT_EQ(events.back().event, (DownloadProgressEvent{60.0, 200'000, 200'000, "Runtime archive downloaded"}));

  // The whole start line is known in advance, and its "unknown" is about the context's expected
  // size, not the response's length. The two later lines end in an elapsed time, so they are
  // matched by prefix and counted, which also catches a line logged twice.
  const std::string url = server.url("/a.tar.xz");
  EXPECT_TRUE(logs.has(spdlog::level::info, "js-runtime download start: op_id='op-7' phase='downloading_archive' url='" +
                                                url + "' expected_bytes=unknown"));
  EXPECT_EQ(logs.with_prefix(spdlog::level::info,
                             "js-runtime download response: op_id='op-7' phase='downloading_archive' status=200 OK "
                             "content_length=200000 elapsed_ms=")
                .size(),
            1u);
  EXPECT_EQ(
      logs.with_prefix(spdlog::level::info, "js-runtime download complete: op_id='op-7' phase='downloading_archive' url='" +
                                                url + "' bytes=200000 elapsed_ms=")
          .size(),
      1u);
}

TEST_F(DownloadTest, UndeclaredSizeUsesTheExpectedSizeOrNone) {
  TlsLoopbackServer server(TlsLoopbackServer::Scheme::http);
  server.on("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      // The provider is called again with the offset reached so far: five blocks of 20'000 bytes,
      // then done() at 100'000 ends the body.
      if (offset >= 100'000) {
        sink.done();
        return true;
      }
      const std::string block(20'000, 'c');
      return sink.write(block.data(), block.size());
    });
  });
  // The expected size guides the percent and is not a check: 100'000 bytes arrive where 400'000
  // were expected, yet the download succeeds and keeps 400'000 as its total.
  auto got = download_bytes_with_progress(app, install_context(server.url("/chunked"), 400'000), recorder());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->size(), 100'000u);
  ASSERT_FALSE(events.empty());
  const auto& first = events.front().event;
  EXPECT_EQ(first.total_bytes, 400'000u);
  // How many bytes the first event covers depends on how the data arrives, so the percent is
  // worked out from the event itself: 80'000 bytes would give 40 + 20 * 0.2 = 44.
  EXPECT_DOUBLE_EQ(*first.percent, 40.0 + 20.0 * static_cast<double>(first.transferred_bytes) / 400'000.0);
  EXPECT_EQ(events.back().event, (DownloadProgressEvent{60.0, 100'000, 400'000, "Runtime archive downloaded"}));

  events.clear();
  got = download_bytes_with_progress(app, install_context(server.url("/chunked")), recorder());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event.percent, std::nullopt);
  EXPECT_EQ(events.front().event.total_bytes, std::nullopt);
  EXPECT_TRUE(events.front().event.message.ends_with(" MB)"));
  EXPECT_EQ(events.front().event.message.find(" / "), std::string::npos);
  // The final event carries the end percent even when the size was never known.
  EXPECT_EQ(events.back().event, (DownloadProgressEvent{60.0, 100'000, std::nullopt, "Runtime archive downloaded"}));
}

// A body of 100'000 bytes passes the 64 KiB threshold, so the empty list comes from the missing
// operation fields and not from a download too small to report.
TEST_F(DownloadTest, WithoutOperationNoEventsButLogs) {
  TlsLoopbackServer server(TlsLoopbackServer::Scheme::http);
  server.on("/manifest.json", 200, std::string(100'000, 'm'));
  testing::LogCapture logs;
  DownloadContext plan_context{
      server.url("/manifest.json"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto got = download_bytes_with_progress(app, plan_context, recorder());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(logs.has(spdlog::level::info, "js-runtime download start: op_id='n/a' phase='n/a' url='" +
                                                server.url("/manifest.json") + "' expected_bytes=unknown"));
  EXPECT_EQ(logs.with_prefix(spdlog::level::info, "js-runtime download complete: op_id='n/a' phase='n/a'").size(), 1u);
}

TEST_F(DownloadTest, Failures) {
  TlsLoopbackServer server(TlsLoopbackServer::Scheme::http);
  // A made-up reason phrase: the text carries the standard one.
  server.on("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.reason = "Gone Fishing";
    res.set_content(std::string(50'000, 'x'), "text/plain");
  });
  // 599 has no standard reason phrase, so its message holds the bare number.
  server.on("/teapot", 599, "");
  server.on("/big", 200, std::string(5'000, 'b'));
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/x";

  struct Case {
    std::string url;
    DownloadLimits limits;
    DownloadFailure expected_prefix;
  };
  using enum DownloadFailureKind;
  // Network messages can go on with text from lower layers, hence the comparison by prefix. The
  // last row caps the body at 4'096 bytes, below the 5'000 that /big sends, and so fails after a
  // good status.
  const Case cases[] = {
      {server.url("/missing"), {}, {http_status, "HTTP 404 Not Found while downloading '" + server.url("/missing") + "'"}},
      {server.url("/teapot"), {}, {http_status, "HTTP 599 while downloading '" + server.url("/teapot") + "'"}},
      {refused, {}, {network, "request failed for '" + refused + "': "}},
      {"ftp://127.0.0.1/x", {}, {network, "request failed for 'ftp://127.0.0.1/x': "}},
      {server.url("/big"),
       {10'000ms, 45'000ms, 4'096},
       {network, "failed to read response body for '" + server.url("/big") + "': response body exceeds 4096 bytes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = download_bytes_with_progress(app, install_context(c.url), recorder(), c.limits);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, c.expected_prefix.kind);
    EXPECT_TRUE(got.error().message.starts_with(c.expected_prefix.message)) << got.error().message;
  }
  EXPECT_TRUE(events.empty());
}

// Holds a handler's answer (or the rest of its body) until the test releases it, at the latest when
// the hold ends.
struct Hold {
  // Shared, because a handler keeps its own copy of the pointer and can still read the flag after
  // this object is gone.
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  // Runs on the early return of a failed ASSERT too, so no handler is left waiting for its full
  // time.
  ~Hold() { *released = true; }
  static void wait(const std::shared_ptr<std::atomic<bool>>& released) {
    for (int i = 0; i < 30'000 && !*released; ++i) std::this_thread::sleep_for(1ms);
  }
};

TEST_F(DownloadTest, StallsFailTrickleSucceeds) {
  TlsLoopbackServer server(TlsLoopbackServer::Scheme::http);
  // Declared after the server so that it is destroyed first and frees the handlers before the
  // server shuts down.
  Hold hold;
  server.on("/silent", [released = hold.released](const httplib::Request&, httplib::Response& res) {
    Hold::wait(released);
    res.set_content("late", "text/plain");
  });
  server.on("/stalls", [released = hold.released](const httplib::Request&, httplib::Response& res) {
    // Declares 1000 bytes and sends 10. The call at offset 10 then waits, so the client already
    // has the headers and part of the body when the silence begins.
    res.set_content_provider(1000, "application/octet-stream", [released](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("0123456789", 10);
      Hold::wait(released);
      return false;
    });
  });
  // One byte every 300 ms for well over three times the stall limit.
  server.on("/trickle", [](const httplib::Request&, httplib::Response& res) {
    // 12 bytes at 300 ms each take about 3.6 s, but no gap comes near one second. A limit on the
    // total time would fail here; a limit on silence does not.
    res.set_content_provider(12, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(300ms);
      const char c = static_cast<char>('a' + offset);
      return sink.write(&c, 1);
    });
  });
  const DownloadLimits one_second{10'000ms, 1'000ms, 1ull << 30};

  auto silent = download_bytes_with_progress(app, install_context(server.url("/silent")), recorder(), one_second);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), (DownloadFailure{DownloadFailureKind::network,
                                             "request timed out after 45s for '" + server.url("/silent") + "'"}));

  // The response had begun, so this counts as a body failure, unlike the case above, where no
  // answer came at all.
  auto stalled = download_bytes_with_progress(app, install_context(server.url("/stalls")), recorder(), one_second);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(),
            (DownloadFailure{DownloadFailureKind::network,
                             "failed to read response body for '" + server.url("/stalls") + "': no data received for 1 s"}));
  *hold.released = true;

  events.clear();
  auto trickle = download_bytes_with_progress(app, install_context(server.url("/trickle")), recorder(), one_second);
  ASSERT_TRUE(trickle.has_value()) << trickle.error().message;
  EXPECT_EQ(*trickle, "abcdefghijkl");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event.message, "Runtime archive downloaded");
}

TEST_F(DownloadTest, HttpsThroughTheTestAuthority) {
  TlsLoopbackServer server;
  server.on("/node.tar.xz", 200, "secure bytes");
  {
    ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());
    auto got = download_bytes_with_progress(app, install_context(server.url("/node.tar.xz")), recorder());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, "secure bytes");
  }
  {
    // Without the authority the certificate is not trusted.
    ScopedEnv ca("SSL_CERT_FILE", std::nullopt);
    // Both variables are cleared, since either one could name a store that knows the test
    // authority.
    ScopedEnv dir("SSL_CERT_DIR", std::nullopt);
    auto got = download_bytes_with_progress(app, install_context(server.url("/node.tar.xz")), recorder());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, DownloadFailureKind::network);
    EXPECT_TRUE(got.error().message.starts_with("request failed for '" + server.url("/node.tar.xz") + "': "))
        << got.error().message;
  }
}

// A download begun on https follows a redirect only while it stays on https.
TEST_F(DownloadTest, RedirectsOffHttpsAreRefused) {
  // The two servers answer the same path with different bodies, so the bytes tell which one was
  // reached.
  TlsLoopbackServer server;
  TlsLoopbackServer plain(TlsLoopbackServer::Scheme::http);
  server.on("/node.tar.xz", 200, "secure bytes");
  plain.on("/node.tar.xz", 200, "planted bytes");
  server.on("/to-plain",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/node.tar.xz")); });
  server.on("/to-https",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/node.tar.xz")); });
  // With the authority trusted, the refusal below has to come from the redirect and not from the
  // certificate.
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());

  auto refused = download_bytes_with_progress(app, install_context(server.url("/to-plain")), recorder());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "request failed for '" + server.url("/to-plain") + "': refused a redirect from https to a plain address");
  auto followed = download_bytes_with_progress(app, install_context(server.url("/to-https")), recorder());
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(*followed, "secure bytes");
}

// ---------------------------------------------------------------------------------------------------
// The size probe

TEST(ContentLength, Values) {
  // Spaces and tabs around the number and one leading plus are accepted. The largest 64-bit value
  // passes, and the next one up yields nothing instead of wrapping to 0. A sign without digits, an
  // inner space, hex notation or a trailing byte yields nothing as well.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"1048576", 1'048'576},
      {" \t1048576 \t", 1'048'576},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", 18'446'744'073'709'551'615ull},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1\x7f", std::nullopt},
      {"\xc2\xb2", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_content_length_value(value), expected);
  }
}

// An error and an unknown size are separate outcomes: the Result fails on a bad request or status,
// while a good response without a length succeeds with an empty optional.
TEST(ContentLength, HeadRequests) {
  using Size = Result<std::optional<std::uint64_t>>;
  TlsLoopbackServer server;
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file().string());
  ScopedEnv no_proxy("NO_PROXY", std::string("*"));
  server.on("/sized", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1'048'576, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
      const std::string block(65'536, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  server.on("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
      sink.done();
      return true;
    });
  });
  server.on("/forbidden", 403, "no");
  // /r0 → /r1 → … → /r9: nine redirects from /r0, eight from /r1.
  for (int i = 0; i < 9; ++i) {
    // Handler i points at i + 1, and /r9 ends the chain. The expectations below put the limit
    // between the two starts: eight redirects are followed, nine fail.
    const std::string next = server.url("/r" + std::to_string(i + 1));
    server.on("/r" + std::to_string(i), [next](const httplib::Request&, httplib::Response& res) { res.set_redirect(next); });
  }
  server.on("/r9", 200, "12345");
  // A probe that is sent from https to plain http stops there: the plain server's size is not asked.
  TlsLoopbackServer plain(TlsLoopbackServer::Scheme::http);
  plain.on("/node.tar.xz", 200, "planted bytes");
  plain.on("/to-https", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.url("/r9")); });
  server.on("/to-plain",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/node.tar.xz")); });
  // Declared after both servers, so it releases the handler before they are torn down.
  Hold hold;
  server.on("/silent", [released = hold.released](const httplib::Request&, httplib::Response& res) {
    Hold::wait(released);
    res.set_content("late", "text/plain");
  });

  EXPECT_EQ(get_url_content_length_head(server.url("/sized")), Size(1'048'576));
  EXPECT_EQ(get_url_content_length_head(server.url("/chunked")), Size(std::nullopt));
  EXPECT_EQ(get_url_content_length_head(server.url("/r1")), Size(5));
  EXPECT_EQ(get_url_content_length_head(server.url("/to-plain")),
            Size(fail("HEAD request failed for '" + server.url("/to-plain") +
                      "': refused a redirect from https to a plain address")));
  EXPECT_EQ(get_url_content_length_head(plain.url("/to-https")), Size(5)) << "a plain address may go up to https";
  EXPECT_EQ(get_url_content_length_head(server.url("/forbidden")),
            Size(fail("HEAD request failed for '" + server.url("/forbidden") + "' with status 403 Forbidden")));
  // One redirect too many, an address without a scheme, a scheme that is not http or https, and a
  // server silent for longer than the one second allowed. Only the start of the message is fixed
  // for these.
  const std::pair<std::string, HeadProbeLimits> failing[] = {
      {server.url("/r0"), {}},
      {"example.test/a.zip", {}},
      {"ftp://127.0.0.1/a.zip", {}},
      {server.url("/silent"), {10'000ms, 1'000ms}},
  };
  for (const auto& [url, limits] : failing) {
    SCOPED_TRACE(url);
    auto got = get_url_content_length_head(url, limits);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("HEAD request failed for '" + url + "': ")) << got.error();
  }
}

// ---------------------------------------------------------------------------------------------------
// Checksums

TEST(Checksums, BytesFilesAndComparison) {
  EXPECT_EQ(sha256_bytes_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_bytes_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  TempDir tmp;
  std::string content;
  // Keeping the low byte of i * 7 runs through all 256 values, so a read that stopped at a zero
  // byte would give another digest.
  for (int i = 0; i < 20'000; ++i) content.push_back(static_cast<char>(i * 7));  // spans several blocks
  testing::write_text(tmp / "node", content);
  EXPECT_EQ(file_sha256_hex(tmp / "node"), Result<std::string>(sha256_bytes_hex(content)));
  testing::write_text(tmp / "empty", "");
  EXPECT_EQ(file_sha256_hex(tmp / "empty"), Result<std::string>(sha256_bytes_hex("")));
  const auto missing = tmp / "missing";
  EXPECT_EQ(file_sha256_hex(missing), Result<std::string>(fail("failed to open file for sha256 '" + missing.string() +
                                                               "': No such file or directory")));
  // On Linux a directory can be opened for reading and fails at the first read, so this reaches
  // the read error, where the missing file stops at the open error.
  EXPECT_EQ(file_sha256_hex(tmp.path()),
            Result<std::string>(fail("failed to read file for sha256 '" + tmp.path().string() + "': Is a directory")));

  // Letter case is ignored, but the length must agree: without its first digit the value has 63
  // and fails. The last value differs from the digest in its first digit alone.
  const std::string computed = sha256_bytes_hex("abc");
  EXPECT_TRUE(checksum_matches("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", computed));
  EXPECT_TRUE(checksum_matches(computed, computed));
  EXPECT_FALSE(checksum_matches(computed.substr(1), computed));
  EXPECT_FALSE(checksum_matches("ca7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", computed));
}

}  // namespace
}  // namespace zentrova::runtime
