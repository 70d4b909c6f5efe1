#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "base/utf8.h"
#include "support/temp_dir.h"

namespace zentrova {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFileWriter, TargetChangesOnlyOnCommit) {
  TempDir dir;
  const auto target = dir / "export.csv";
  write_text(target, "old");

  // More than the writer buffers at once, in pieces of several sizes.
  std::string expected;
  {
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (int i = 0; i < 3000; ++i) {
      std::string piece(static_cast<std::size_t>(i % 7 == 0 ? 5000 : 300), static_cast<char>('a' + i % 26));
      expected += piece;
      ASSERT_TRUE(writer->append(piece).has_value());
    }
    ASSERT_GT(expected.size(), 2u << 20);
    EXPECT_EQ(read_text(target), "old");
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_FALSE(writer->append("late").has_value());
  }
  EXPECT_EQ(read_text(target), expected);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A writer dropped without a commit leaves the target and no temporary file behind.
  {
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->append(std::string(3u << 20, 'x')).has_value());
  }
  EXPECT_EQ(read_text(target), expected);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  auto missing_folder = AtomicFileWriter::create(dir / "no" / "such" / "file");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().rfind("failed to create temporary file: ", 0), 0u) << missing_folder.error();
}

TEST(AtomicFileWriter, KeepsPermissionsAndWritesThroughLinks) {
  TempDir dir;
  const auto real = dir / "config.json";
  write_text(real, "{}");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto link = dir / "link.json";
  std::filesystem::create_symlink(real, link);

  ASSERT_TRUE(write_file_atomic(link, R"({"a":1})").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_text(real), R"({"a":1})");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ASCII text longer than eight bytes", true, "plain ASCII text longer than eight bytes"},
      {"Kurs \xE2\x82\xAC 12,50 \xF0\x9F\x93\x88", true, "Kurs \xE2\x82\xAC 12,50 \xF0\x9F\x93\x88"},
      {"abcdefgh\xFFijk", false, "abcdefgh\xEF\xBF\xBDijk"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong form
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                               // cut short: one maximal subpart
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace zentrova
