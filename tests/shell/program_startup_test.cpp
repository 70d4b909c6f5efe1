// What a window-less run loads: the HTTP library (and the TLS, Kerberos and LDAP libraries it
// depends on) only once a request is made and the archive library only once an archive is read, so
// help, exports and an update with nothing to fetch start without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_child.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using testing::ProgramChild;
using testing::ProgramEnv;
using testing::TempDir;

TEST(ProgramStartUp, WindowLessRunsLoadTheHttpAndArchiveLibrariesOnlyWhenUsed) {
  TempDir dir;
  struct Case {
    std::string tag;
    std::vector<std::string> args;
  };
  // The requests themselves (and so the library's forwarding) are exercised by the HTTP client's and
  // the quote refresh's suites, which link the same forwarding functions.
  const Case cases[] = {
      {"help", {"--help"}},
      {"export", {"--export-quotes-csv", "quotes.csv"}},
      {"update-nothing-to-fetch", {"--update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // The loader names every library it opens on standard error.
    ProgramEnv env{dir / ("env-" + c.tag), {{"LD_DEBUG", "files"}}, {}};
    ProgramChild child(env, dir / ("cwd-" + c.tag), c.args, c.tag);
    ASSERT_EQ(child.wait_exit(), 0) << child.err();
    const std::string& loader = child.err();
    EXPECT_NE(loader.find("file=libsqlite3.so"), std::string::npos) << "the loader reported nothing";
    for (const char* library : {"file=libcurl.so", "file=libarchive.so"}) {
      EXPECT_EQ(loader.find(library), std::string::npos) << library << "\n" << loader.substr(0, 4000);
    }
  }
}

}  // namespace
}  // namespace zentrova
