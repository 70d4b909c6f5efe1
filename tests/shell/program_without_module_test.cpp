// The program installed without its window module (no lib/zentrova/ beside or above it): command-line
// runs never load the module and work as before; an interactive run ends with 101 and names where the
// module was looked for.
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

TEST(ProgramWithoutTheWindowModule, CommandLineRunsWorkAndAWindowRunNamesTheModule) {
  TempDir dir;
  const auto program = dir / "opt" / "bin" / "zentrova";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(ZENTROVA_BINARY_DIR "/zentrova", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const auto looked_for = (dir / "opt" / "lib/zentrova/zentrova-gtk.so").string() + ", " +
                          (dir / "opt" / "bin" / "lib/zentrova/zentrova-gtk.so").string();

  struct Case {
    std::string tag;
    std::vector<std::string> args;
    int status;
    std::string out_has;   // standard output contains this
    std::string err;       // standard error contains this ("" : it is empty)
  };
  const Case cases[] = {
      {"help",
       {"--help"},
       0,
       "Zentrova command-line options:\n--file <path>                      Open/use the given portfolio .ztvdb file\n",
       ""},
      {"export", {"--export-quotes-csv", "quotes.csv"}, 0, "CLI quotes export written to quotes.csv\n", ""},
      {"window",
       {},
       101,
       "",
       "error while building gtk application: the window module is missing (looked for " + looked_for + ")"},
  };
  for (const auto& c : cases) {
    // Fresh HOME and XDG folders for every run: the export creates the default portfolio itself.
    ProgramEnv env{dir / ("env-" + c.tag), {}, program};
    ProgramChild child(env, dir / ("cwd-" + c.tag), c.args, c.tag);
    EXPECT_EQ(child.wait_exit(), c.status) << c.tag << ": " << child.err();
    EXPECT_NE(child.out().find(c.out_has), std::string::npos) << c.tag << ": " << child.out();
    if (c.err.empty()) {
      EXPECT_EQ(child.err(), "") << c.tag;
    } else {
      EXPECT_NE(child.err().find(c.err), std::string::npos) << c.tag << ": " << child.err();
    }
  }
  // The default portfolio was made in the run's own data folder; it has no quotes yet.
  EXPECT_TRUE(std::filesystem::exists(dir / "env-export" / "data" / "org.zentrova.app" / "portfolio.ztvdb"));
  EXPECT_EQ(testing::read_text(dir / "cwd-export" / "quotes.csv"), "name,symbol,date,time,price,open,low,high,volume");
  EXPECT_FALSE(std::filesystem::exists(dir / "opt" / "lib"));
}

}  // namespace
}  // namespace zentrova
