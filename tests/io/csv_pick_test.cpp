// Decoding of picked CSV files by their byte-order mark, and the picker's dialog and log lines.
#include "io/csv_pick.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "session/context.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zentrova::io {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using zentrova::testing::LogCapture;

TEST(DecodeCsvBytes, DecodesByTheByteOrderMark) {
  struct Case {
    const char* what;
    // Inputs with zero bytes are built with an explicit length, because conversion from a plain
    // literal would stop at the first zero.
    std::string bytes;
    std::string text;
    std::string_view label;
  };
  // Literals are split after a hex escape when the next character is itself a hex digit, such as
  // a, which the escape would swallow. One byte is too short for a UTF-16 mark and is read as
  // UTF-8. A bad UTF-8 byte gives U+FFFD and the label lossy; a broken surrogate gives U+FFFD but
  // keeps its UTF-16 label. A second mark survives in UTF-8 and is dropped in UTF-16. The pair
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  const Case cases[] = {
      {"empty", "", "", "utf8"},
      {"plain UTF-8", "a,b\r\n\xC3\xA9,1", "a,b\r\n\xC3\xA9,1", "utf8"},
      {"UTF-8 mark removed",
       "\xEF\xBB\xBF"
       "a,b",
       "a,b", "utf8"},
      {"UTF-8 mark removed once",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a",
       "utf8"},
      {"one byte FF", "\xFF", "\xEF\xBF\xBD", "lossy"},
      {"one byte FE", "\xFE", "\xEF\xBF\xBD", "lossy"},
      {"invalid UTF-8 replaced", "a\xC3(b", "a\xEF\xBF\xBD(b", "lossy"},
      {"lossy with a UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD", "lossy"},
      {"only the little-endian mark", std::string("\xFF\xFE", 2), "", "utf16le"},
      {"only the big-endian mark", std::string("\xFE\xFF", 2), "", "utf16be"},
      {"UTF-16LE",
       std::string("\xFF\xFE"
                   "a\0,\0\xE9\0",
                   8),
       "a,\xC3\xA9", "utf16le"},
      {"UTF-16BE", std::string("\xFE\xFF\0a\0,\0\xE9", 8), "a,\xC3\xA9", "utf16be"},
      {"odd last byte dropped",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a", "utf16le"},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", "utf16le"},
      {"lone high surrogate",
       std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a",
       "utf16le"},
      {"high surrogate at the end", std::string("\xFE\xFF\0a\xD8\x3D", 6), "a\xEF\xBF\xBD", "utf16be"},
      {"lone low surrogate", std::string("\xFE\xFF\xDE\x00\0a", 6),
       "\xEF\xBF\xBD"
       "a",
       "utf16be"},
      {"second mark after the UTF-16 mark",
       std::string("\xFF\xFE\xFF\xFE"
                   "a\0",
                   6),
       "a", "utf16le"},
      {"U+FEFF inside stays",
       std::string("\xFF\xFE"
                   "a\0\xFF\xFE",
                   6),
       "a\xEF\xBB\xBF", "utf16le"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = decode_csv_bytes(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.label, c.label);
  }
}

class PickCsvFile : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    auto path = dir.path() / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the path is returned. A second call with the same name replaces the content.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Must be declared before app, which is built from its path; dir is then also destroyed after
  // app.
  zentrova::testing::TempDir dir;
  zentrova::testing::HeadlessApp<session::Context> app{dir.path()};
};

TEST_F(PickCsvFile, AnswersTheDecodedFileAndLogsThePick) {
  struct Case {
    std::string title;
    std::string line;
  };
  // 2 mark bytes + 2558 letters = 2560 bytes, the 2.5 KB of the log lines; the letters pair up
  // into 1279 UTF-16 units.
  const auto path = file("quotes.csv", std::string("\xFF\xFE", 2) + std::string(2558, 'a'));
  // The two import titles are matched without regard to case and get their own wording; another
  // title falls back to a generic line that quotes it.
  const Case cases[] = {
      {"Import Quotes CSV", "import quotes csv: importing quotes from quotes.csv (2.5 KB)..."},
      {"import quotes csv", "import quotes csv: importing quotes from quotes.csv (2.5 KB)..."},
      {"IMPORT TRANSACTIONS CSV", "import transactions csv: importing transactions from quotes.csv (2.5 KB)"},
      {"Other", "pick_csv_file: selected quotes.csv (2.5 KB) for 'Other'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Created anew for each title, so that the count of three info lines below covers a single
    // pick.
    LogCapture logs;
    app.queue_answer(path.string());
    auto picked = pick_csv_file(app, c.title);
    ASSERT_TRUE(picked) << picked.error();
    // The result has two layers: the outer one tells success from failure, the inner one is empty
    // when the user cancelled.
    ASSERT_TRUE(picked->has_value());
    EXPECT_EQ((*picked)->file_path, path.string());
    EXPECT_EQ((*picked)->file_name, "quotes.csv");
    // U+6161 takes three bytes in UTF-8, so the content is 3837 bytes long although the file has
    // 2560.
    EXPECT_EQ((*picked)->content.size(), 1279u * 3) << "1279 UTF-16 units of U+6161";
    EXPECT_EQ(logs.with_prefix(info, "").size(), 3u);
    EXPECT_TRUE(logs.has(info, "pick_csv_file: opening picker for '" + c.title + "'"));
    EXPECT_TRUE(logs.has(info, c.line));
    EXPECT_TRUE(logs.has(info, "pick_csv_file: decoded 'quotes.csv' using utf16le"));
  }
  // The last recorded dialog belongs to the last row, hence the title Other.
  auto d = app.dialogs().back();
  EXPECT_EQ(d.kind, platform::RecordedDialog::Kind::open_file);
  EXPECT_EQ(d.file.title, "Other");
  EXPECT_EQ(d.file.filters, (std::vector<platform::FileFilter>{{"CSV", {"csv"}}, {"Text", {"txt"}}}));
  EXPECT_FALSE(d.file.start_folder.has_value());
}

TEST_F(PickCsvFile, PlainUtf8WritesNoDecodedLineAndInvalidBytesAWarning) {
  LogCapture logs;
  app.queue_answer(file("ok.csv",
                        "\xEF\xBB\xBF"
                        "a,b")
                       .string());
  auto ok = pick_csv_file(app, "T");
  ASSERT_TRUE(ok && ok->has_value());
  EXPECT_EQ((*ok)->content, "a,b");
  // Must come before the second pick: one capture serves both, and the lossy pick does log such a
  // line.
  EXPECT_TRUE(logs.with_prefix(info, "pick_csv_file: decoded").empty());

  const auto bad = file("bad.txt", "x\xFF");
  app.queue_answer(bad.string());
  auto lossy = pick_csv_file(app, "T");
  ASSERT_TRUE(lossy && lossy->has_value());
  EXPECT_EQ((*lossy)->content, "x\xEF\xBF\xBD");
  EXPECT_TRUE(
      logs.has(warn, "pick_csv_file: selected file '" + bad.string() + "' is not valid UTF-8; decoding with replacement"));
  // Two bytes round to 0.0 KB. The warning above carries the full path, the info lines just the
  // file name.
  EXPECT_TRUE(logs.has(info, "pick_csv_file: selected bad.txt (0.0 KB) for 'T'"));
  EXPECT_TRUE(logs.has(info, "pick_csv_file: decoded 'bad.txt' using lossy"));
}

TEST_F(PickCsvFile, CancelAnswersNullAndAMissingFileAnError) {
  LogCapture logs;
  // An empty answer plays the user closing the dialog without a choice, which counts as a success
  // holding no file.
  app.queue_answer(std::nullopt);
  auto cancelled = pick_csv_file(app, "Import Quotes CSV");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_TRUE(logs.has(info, "pick_csv_file: cancelled for 'Import Quotes CSV'"));

  app.queue_answer((dir.path() / "missing.csv").string());
  auto missing = pick_csv_file(app, "Import Quotes CSV");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to read selected file: ")) << missing.error();
}

// A pick of what is not a regular file is refused at once: a named pipe nobody writes to never
// holds the program up, a folder or a device is not read.
TEST_F(PickCsvFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const auto fifo = dir.path() / "quotes.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path() / "folder.csv");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {fifo, "failed to read selected file: not a regular file: it is a named pipe"},
      {dir.path() / "folder.csv", "failed to read selected file: not a regular file: it is a folder"},
      {"/dev/zero", "failed to read selected file: not a regular file: it is a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    app.queue_answer(c.path.string());
    // Runs on its own thread so that a pick stuck on the pipe can be reported; this thread leaves
    // app alone until get() returns.
    auto pick = std::async(std::launch::async, [&] { return pick_csv_file(app, "Import Quotes CSV"); });
    if (pick.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Deliberately not fatal: returning here would destroy the future, whose destructor waits
      // for the thread still stuck on the pipe. Going on opens the pipe for writing instead, and
      // with O_NONBLOCK that open fails at once if there is no reader.
      ADD_FAILURE() << "the pick waits for a writer";
      // A writer that comes and goes lets the reader end.
      if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    auto picked = pick.get();
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), c.error);
  }
}

// A file past the import limit is refused by its size, before its content is read (a sparse file
// of 1 GiB takes no room here, and would take a gigabyte of memory if it were read).
TEST_F(PickCsvFile, AFileTooLargeToImportIsRefusedUnread) {
  struct Case {
    std::uintmax_t size;
    std::string error;
  };
  // 1 << 30 bytes / 1048576 gives 1024.0 MB. One byte over the limit still shows as 64.0 MB but is
  // refused, so the comparison must use the exact byte count and not the rounded figure.
  const Case cases[] = {
      {std::uintmax_t{1} << 30, "the selected file is too large to import: 1024.0 MB (at most 64 MB can be imported)"},
      {kMaxPickedFileBytes + 1, "the selected file is too large to import: 64.0 MB (at most 64 MB can be imported)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Written small and then stretched, so the file begins like an ordinary CSV and its size is
    // what gets it refused. In the second round this call first cuts the file back.
    const auto path = file("huge.csv", "symbol,price\n");
    std::filesystem::resize_file(path, c.size);
    app.queue_answer(path.string());
    auto picked = pick_csv_file(app, "Import Quotes CSV");
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error(), c.error);
  }
}

}  // namespace
}  // namespace zentrova::io
