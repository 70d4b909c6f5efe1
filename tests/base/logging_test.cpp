#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "base/logging.h"
#include "base/time_text.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

TEST(Logging, LineFormatAndTargets) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  log::add_sink(sink);
  log::get("app_lib::db_store")->info("flush_portfolio_db: complete path={} duration_ms={}", "/p", 3);
  log::get("app_lib::db_store")->debug("not written at the global level");
  log::get("app_lib::quote_ops")->warn("w");
  log::remove_sink(sink);
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::db_store\]\[INFO\] flush_portfolio_db: complete path=/p duration_ms=3\n)"
                  R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::quote_ops\]\[WARN\] w\n)");
  EXPECT_TRUE(std::regex_match(lines.str(), line)) << lines.str();
}

TEST(Logging, FileStartsOverBeforeExceedingLimit) {
  testing::TempDir dir;
  auto path = dir / "logs" / "Brantheon.log";
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = path});
  std::string big(1000, 'x');
  for (int i = 0; i < 45; ++i) log::get("app_lib")->info("{} {}", i, big);
  auto size = std::filesystem::file_size(path);
  EXPECT_LE(size, log::kMaxLogFileBytes);
  // The file was begun anew once: it holds the latest records, not the first ones.
  auto text = testing::read_text(path);
  EXPECT_EQ(text.find("] 0 x"), std::string::npos);
  EXPECT_NE(text.find("] 44 x"), std::string::npos);
  log::init_logging({.to_stdout = false, .to_stderr = false, .file = std::nullopt});
}

TEST(Logging, OutOfRangeStoredTimeIsLogged) {
  std::ostringstream lines;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  log::add_sink(sink);
  EXPECT_EQ(epoch_seconds_to_quote_timestamp(9'000'000'000'000LL), "1970-01-01T00:00:00.000Z");
  log::remove_sink(sink);
  EXPECT_NE(lines.str().find("[WARN] epoch_seconds_to_quote_timestamp: value out of calendar range seconds=9000000000000"),
            std::string::npos)
      << lines.str();
}

}  // namespace
}  // namespace zentrova
