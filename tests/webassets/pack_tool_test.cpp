/*
 * Runs the real packing tool as a child process and checks what it leaves on disk. One test packs
 * the same files twice, compares both outputs, then reads the generated table back with a regular
 * expression and decompresses each listed stream from the blob. The other first makes a good pair
 * of outputs, then runs the tool on inputs it must refuse and checks the message, the exit code
 * and that the earlier outputs are still there unchanged.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

ChildOutcome run_pack(const fs::path& input, const fs::path& out_dir) {
  ChildCommand cmd;
  cmd.argv = {ZENTROVA_WEBASSETS_PACK,
              "--quality",
              "5",
              input.string(),
              (out_dir / "assets.bin").string(),
              (out_dir / "assets_table.cpp").string()};
  auto outcome = run_child_process(cmd, ChildLimits{});
  // gtest evaluates the message only on failure, so error() is not called on an outcome that holds
  // a value. If the tool cannot be run, callers get a default outcome.
  EXPECT_TRUE(outcome.has_value()) << outcome.error();
  return outcome.value_or(ChildOutcome{});
}

// The fixture: a name with several dots, one in a subfolder, one empty file.
void write_fixture(const fs::path& dir) {
  write_text(dir / "index.html", "<!DOCTYPE html><title>fixture</title>\n");
  write_text(dir / "app.min.v2.js", std::string(5000, 'x') + "console.log('packed');\n");
  write_text(dir / "sub" / "style.css", "body { color: #123; }\n");
  write_text(dir / "sub" / "empty.txt", "");
}

// path → {offset, length, size} as the generated table states them.
struct Row {
  std::size_t offset, length, size;
};
std::map<std::string, Row> table_rows(const std::string& source) {
  // Matches a row such as {"/index.html", 0u, 30u, 38u}, read as offset 0, length 30 and size 38.
  // Spacing and the u suffixes must match exactly; a row written otherwise is not found, and the
  // row count in the test then falls short.
  static const std::regex kRow(R"re(\{"([^"\\]*)", (\d+)u, (\d+)u, (\d+)u\})re");
  std::map<std::string, Row> rows;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), kRow); it != std::sregex_iterator(); ++it) {
    rows[(*it)[1]] = Row{std::stoul((*it)[2]), std::stoul((*it)[3]), std::stoul((*it)[4])};
  }
  return rows;
}

TEST(WebassetsPack, PacksAFolderDeterministically) {
  TempDir dir;
  write_fixture(dir / "in");
  fs::create_directories(dir / "out1");
  fs::create_directories(dir / "out2");

  const auto first = run_pack(dir / "in", dir / "out1");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // Same files written in another order, into another folder.
  write_text(dir / "in2" / "sub" / "empty.txt", "");
  write_text(dir / "in2" / "sub" / "style.css", read_text(dir / "in" / "sub" / "style.css"));
  write_text(dir / "in2" / "app.min.v2.js", read_text(dir / "in" / "app.min.v2.js"));
  write_text(dir / "in2" / "index.html", read_text(dir / "in" / "index.html"));
  const auto second = run_pack(dir / "in2", dir / "out2");
  ASSERT_EQ(second.exit_code, 0) << second.err;

  const std::string blob = read_text(dir / "out1" / "assets.bin");
  const std::string source = read_text(dir / "out1" / "assets_table.cpp");
  EXPECT_TRUE(blob == read_text(dir / "out2" / "assets.bin"));
  EXPECT_EQ(source, read_text(dir / "out2" / "assets_table.cpp"));
  // The table names the blob by its bare file name, without a folder; otherwise the tables written
  // to out1 and out2 could not be identical.
  EXPECT_NE(source.find(".incbin \\\"assets.bin\\\""), std::string::npos) << source;

  // Every stream lies where the table says and decompresses to its file.
  const auto rows = table_rows(source);
  const std::map<std::string, std::string> expected = {
      {"/index.html", read_text(dir / "in" / "index.html")},
      {"/app.min.v2.js", read_text(dir / "in" / "app.min.v2.js")},
      {"/sub/style.css", read_text(dir / "in" / "sub" / "style.css")},
      {"/sub/empty.txt", ""},
  };
  ASSERT_EQ(rows.size(), expected.size()) << source;
  std::size_t streams = 0;
  for (const auto& [path, bytes] : expected) {
    ASSERT_TRUE(rows.contains(path)) << path << " missing from\n" << source;
    const Row& r = rows.at(path);
    ASSERT_LE(r.offset + r.length, blob.size()) << path;
    EXPECT_EQ(r.size, bytes.size()) << path;
    std::string out(r.size, '\0');
    // In and out: the decoder takes the buffer's capacity here and leaves the number of bytes
    // written. The empty file has capacity 0 yet still needs a stream of its own, since decoding
    // no input at all is not a success.
    std::size_t decoded = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(r.length, reinterpret_cast<const std::uint8_t*>(blob.data()) + r.offset, &decoded,
                                      reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS)
        << path;
    EXPECT_EQ(decoded, bytes.size()) << path;
    EXPECT_TRUE(out == bytes) << path;
    streams += r.length;
  }
  // The stored lengths add up to the blob's size, so as long as streams do not overlap, there are
  // no bytes that no row accounts for.
  EXPECT_EQ(streams, blob.size());
}

TEST(WebassetsPack, RefusesInputItCannotPackAndKeepsTheOutputs) {
  TempDir dir;
  write_fixture(dir / "good");
  fs::create_directories(dir / "out");
  ASSERT_EQ(run_pack(dir / "good", dir / "out").exit_code, 0);
  const std::string blob = read_text(dir / "out" / "assets.bin");
  const std::string source = read_text(dir / "out" / "assets_table.cpp");

  fs::create_directories(dir / "empty" / "only-a-folder");
  write_fixture(dir / "dangling");
  // The error has to name the link, not the missing target.
  fs::create_symlink(dir / "dangling" / "gone.js", dir / "dangling" / "link.js");
  write_fixture(dir / "fifo");
  // An ordinary open of a pipe for reading waits for a writer, so without a check of the file type
  // the tool could hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo" / "sub" / "pipe.css").c_str(), 0644), 0);
  write_fixture(dir / "query");
  // A request's query starts at '?', so a file with this name could not be requested by its path.
  write_text(dir / "query" / "app.js?v=1", "x");

  struct Case {
    fs::path input;
    std::string error;
  };
  const Case cases[] = {
      {dir / "empty", "webassets-pack: no files to pack in '" + (dir / "empty").string() + "'\n"},
      {dir / "missing", "webassets-pack: input folder not found: '" + (dir / "missing").string() + "'\n"},
      {dir / "dangling",
       "webassets-pack: cannot read '" + (dir / "dangling" / "link.js").string() + "': No such file or directory\n"},
      {dir / "fifo", "webassets-pack: not a regular file: '" + (dir / "fifo" / "sub" / "pipe.css").string() + "'\n"},
      {dir / "query", "webassets-pack: file name holds '?': '" + (dir / "query" / "app.js?v=1").string() + "'\n"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Permission bits do not stop a superuser from reading.
  if (::geteuid() != 0) {
    write_fixture(dir / "unreadable");
    write_text(dir / "unreadable" / "secret.js", "x");
    fs::permissions(dir / "unreadable" / "secret.js", fs::perms::none);
    all.push_back({dir / "unreadable", "webassets-pack: cannot read '" + (dir / "unreadable" / "secret.js").string() +
                                           "': Permission denied\n"});
  }
  for (const auto& c : all) {
    const auto outcome = run_pack(c.input, dir / "out");
    // A normal end with exit code 1 tells a refusal from a crash or a kill, and the full match on
    // err leaves no room for other output.
    EXPECT_EQ(outcome.end, ChildEnd::exited) << c.input;
    EXPECT_EQ(outcome.exit_code, 1) << c.input;
    EXPECT_EQ(outcome.err, c.error);
    EXPECT_TRUE(read_text(dir / "out" / "assets.bin") == blob) << c.input;
    EXPECT_EQ(read_text(dir / "out" / "assets_table.cpp"), source) << c.input;
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "assets.bin.tmp"));
}

}  // namespace
}  // namespace zentrova
