#include "base/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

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

TEST(ChildProcess, AStoppedChildGetsSigtermThenSigkillAndIsReaped) {
  // The child's own clean-up runs on SIGTERM; a child that ignores it is killed once the grace ends.
  testing::TempDir tmp;
  const std::string marker = (tmp / "term").string();
  struct Case {
    const char* name;
    std::string script;
    bool cleaned_up;
  };
  const Case cases[] = {
      {"cleans up on SIGTERM", "trap 'echo done > " + marker + "; exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       true},
      {"ignores SIGTERM", "trap '' TERM; echo ready; while :; do sleep 0.05; done", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marker);
    ChildCommand command;
    command.argv = {"/bin/sh", "-c", c.script};
    ChildLimits limits;
    // Long enough for a loaded machine to start the shell and set its trap before the stop.
    limits.timeout = 2s;
    limits.stop_grace = 2s;
    auto run = run_child_process(command, limits);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->end, ChildEnd::timed_out);
    EXPECT_EQ(std::filesystem::exists(marker), c.cleaned_up);
  }
}

TEST(ChildProcess, SearchPathAndInputFailures) {
  {
    ChildCommand command;
    command.argv = {"sh", "-c", "cat"};
    command.search_path = true;
    command.stdin_text = "hello";
    auto run = run_child_process(command, {});
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->out, "hello");
  }
  {
    ChildCommand command;
    command.argv = {"zentrova-no-such-program"};
    command.search_path = true;
    auto run = run_child_process(command, {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), "No such file or directory");
  }
  {
    // A child that closes its input while more than a pipe's worth is still to be written.
    ChildCommand command;
    command.argv = {"/bin/sh", "-c", "exec 0<&-; sleep 30"};
    command.stdin_text.assign(1 << 20, 'x');
    ChildLimits limits;
    limits.fail_on_input_error = true;
    auto run = run_child_process(command, limits);
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->end, ChildEnd::input_failed);
    EXPECT_EQ(run->input_error, "Broken pipe");
  }
}

}  // namespace
}  // namespace zentrova
