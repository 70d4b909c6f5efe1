#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/ops_fixture.h"
#include "portfolio/server_commands.h"

namespace zentrova::portfolio {
namespace {

using namespace zentrova::testing;

class ServerListWriters : public OpsTest {};

// Saves from two threads at once must not lose each other's servers (each save reads, changes and
// writes the whole list).
TEST_F(ServerListWriters, ConcurrentSavesKeepEveryServer) {
  auto save_many = [this](const std::string& prefix) {
    for (int i = 0; i < 25; ++i) {
      records::QuoteServer s;
      s.name = prefix + std::to_string(i);
      s.url = "http://127.0.0.1:9/{symbol}";
      s.number_format = "en-US";
      auto r = save_server(app, s);
      ASSERT_TRUE(r) << r.error();
    }
  };
  std::thread a(save_many, "a");
  std::thread b(save_many, "b");
  a.join();
  b.join();
  std::set<std::string> names;
  for (const auto& s : list_servers(app)) names.insert(s.name);
  for (const char* prefix : {"a", "b"})
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(names.count(prefix + std::to_string(i))) << prefix << i;
}

}  // namespace
}  // namespace zentrova::portfolio
