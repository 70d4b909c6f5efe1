#include "base/child_process.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zentrova {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, StandardErrorIsKeptOnlyAsItsTail) {
  // A browser that floods its error output must not fill the memory, nor hold the caller past its limit.
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds limit;
    ChildEnd end;
    const char* tail;
  };
  const Case cases[] = {
      {"long complaint, then exit", "head -c 8000000 /dev/zero | tr '\\0' x >&2; echo 'no browser' >&2; exit 3",
       ChildLimits{}.timeout, ChildEnd::exited, "no browser\n"},
      {"endless complaint", "cat /dev/zero >&2", 500ms, ChildEnd::timed_out, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildCommand command;
    command.argv = {"/bin/sh", "-c", c.script};
    ChildLimits limits;
    limits.timeout = c.limit;
    auto run = run_child_process(command, limits);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->end, c.end);
    EXPECT_LE(run->err.size(), kKeptErrorBytes);
    EXPECT_TRUE(run->err.ends_with(c.tail));
  }
}

}  // namespace
}  // namespace zentrova
