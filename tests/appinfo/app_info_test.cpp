/*
 * Checks the texts and the program details that are compiled in: release notes, license, help,
 * open-source notices and the payload of the about box. The text tests split a text into lines and
 * hold its headings, numbering and wording against fixed expectations, so an edit to such a text
 * usually needs the matching edit here. The icon is decoded from its data URL and compared with
 * the PNG in the source tree. The last test works on the built binaries: it gathers the libraries
 * they load, asks dpkg for the owning packages and looks each package up in the notices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "appinfo/app_info.h"
#include "base/child_process.h"
#include "notices/oss_notices.h"
#include "support/temp_dir.h"

namespace zentrova::appinfo {
namespace {

// Cuts the text at each `end` and drops the separators. What follows the last separator is added
// even when empty, so "a\nb\n" split at "\n" gives "a", "b" and "". `end` must not be empty,
// because the search would then match at the same place for ever.
std::vector<std::string> split(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto at = text.find(end); at != std::string_view::npos; at = text.find(end, start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + end.size();
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

// Line ends: CR LF throughout and no line end after the last line, or LF only (no CR anywhere) and a
// line feed after the last line.
TEST(AppTexts, LineEnds) {
  for (auto text : {release_notes_text(), license_text()}) {
    const std::string t(text);
    SCOPED_TRACE(t.substr(0, 40));
    ASSERT_FALSE(t.empty());
    EXPECT_FALSE(t.ends_with("\n")) << "a line end after the last line";
    // Equal counts alone would let a stray CR and a stray LF cancel out, so the loop below also
    // checks that the two stand side by side, from both directions. Its asserts leave the test at
    // the first bad byte instead of reporting one failure for each line.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\r'), std::count(t.begin(), t.end(), '\n'));
    EXPECT_EQ(std::string(t).find("\r\r"), std::string::npos);
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\n') {
        ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << "a bare LF at byte " << i;
      }
      if (t[i] == '\r') {
        ASSERT_TRUE(i + 1 < t.size() && t[i + 1] == '\n') << "a bare CR at byte " << i;
      }
    }
  }
  for (auto text : {help_text(), oss_notices_text()}) {
    SCOPED_TRACE(std::string(text.substr(0, 40)));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(text.ends_with("\n"));
  }
}

TEST(AppTexts, ReleaseNotesForm) {
  const auto lines = split(release_notes_text(), "\r\n");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Brantheon - Release Notes");
  EXPECT_EQ(lines[1], std::string(67, '-'));
  std::vector<std::string> releases;
  // Declared outside the loop because its final value is used afterwards: it is then the index of
  // the "Bug reporting:" line, or lines.size() when there is no such line.
  std::size_t i = 2;
  // The third number is optional, so both "5.0.1" and "4.90" match. From "* Release v5.0.1
  // (September 2026)" the groups take "5.0.1" and "September 2026", which are joined again below
  // as "5.0.1 (September 2026)".
  const std::regex release(R"(\* Release v(\d+\.\d+(?:\.\d+)?) \((\w+ \d{4})\))");
  for (; i < lines.size() && lines[i] != "Bug reporting:"; ++i) {
    const auto& line = lines[i];
    std::smatch m;
    if (std::regex_match(line, m, release)) {
      releases.push_back(m[1].str() + " (" + m[2].str() + ")");
      // A block's first line after the heading is an item, and a block ends with an empty line.
      ASSERT_LT(i + 1, lines.size());
      EXPECT_TRUE(lines[i + 1].starts_with("  - ")) << lines[i + 1];
      continue;
    }
    if (line.empty()) continue;
    // Inside a block a line is either an item, indented by two spaces, or a numbered step,
    // indented by four. Text wrapped onto a line of its own fails here, so an item has to stay on
    // one line.
    EXPECT_TRUE(line.starts_with("  - ") || std::regex_match(line, std::regex(R"(    \d+\. .+)"))) << line;
  }
  EXPECT_EQ(releases, (std::vector<std::string>{"5.0.1 (September 2026)", "5.0.0 (July 2026)", "4.90 (June 2026)"}));
  // The index is in range because i starts at 2. If the heading was not found, i equals
  // lines.size() and the next assert ends the test before anything past the end is read.
  EXPECT_TRUE(lines[i - 1].empty()) << "the last release block ends with an empty line";
  ASSERT_LT(i + 2, lines.size()) << "no bug-reporting section";
  EXPECT_EQ(lines[i + 1], std::string(26, '-'));
  // The migration steps of the 5.0.0 block.
  const std::string text(release_notes_text());
  // Releases are listed newest first, so the 5.0.0 block is what lies between its own heading and
  // that of 4.90. Searching this slice keeps words from the other blocks from satisfying the
  // checks.
  const auto v500 = text.find("* Release v5.0.0"), v490 = text.find("* Release v4.90");
  for (int step = 1; step <= 3; ++step) {
    EXPECT_NE(text.substr(v500, v490 - v500).find("    " + std::to_string(step) + ". "), std::string::npos) << step;
  }
  // The notes speak of this build: a Linux desktop program, whose bug reports need the distribution
  // and the log, not a browser.
  EXPECT_NE(text.substr(v500, v490 - v500).find("for Linux"), std::string::npos);
  for (const char* other : {"macOS", "Windows", "browser"}) EXPECT_EQ(text.find(other), std::string::npos) << other;
  // The assert on i above has already shown that this heading exists, so the search cannot come
  // back with npos, on which substr would throw.
  const std::string reporting = text.substr(text.find("Bug reporting:"));
  for (const char* asked : {"About Brantheon", "Linux distribution", "desktop", "log file"}) {
    EXPECT_NE(reporting.find(asked), std::string::npos) << asked;
  }
}

TEST(AppTexts, LicenseForm) {
  const auto lines = split(license_text(), "\r\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Brantheon End User License Agreement (EULA)");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("-{10,}"))) << lines[1];
  const std::vector<std::string> want = {"Grant of Use",
                                         "Ownership",
                                         "Restrictions",
                                         "Content and Services of Others",
                                         "Open-Source Components",
                                         "Privacy and Local Storage",
                                         "Disclaimer of Warranties",
                                         "Limitation of Liability",
                                         "Termination",
                                         "Severability and Entire Agreement"};
  std::vector<std::string> sections;
  const std::regex section(R"((\d+)\. (.+))");
  // Starts past the last line so that std::min settles on the first match. If no section is found,
  // the opening below simply runs to the end of the text.
  std::size_t first_section = lines.size();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, section)) continue;
    first_section = std::min(first_section, i);
    // Section numbers must run from 1 without a gap or a repeat. The count is taken before the
    // push: at the first section the list is empty, so the number has to be 0 + 1.
    EXPECT_EQ(m[1].str(), std::to_string(sections.size() + 1));
    sections.push_back(m[2].str());
  }
  EXPECT_EQ(sections, want);
  // An opening paragraph before the first section says that using the program accepts the terms.
  std::string opening;
  for (std::size_t i = 2; i < first_section; ++i) opening += lines[i] + " ";
  EXPECT_NE(opening.find("accept"), std::string::npos) << opening;
}

// The help's headings, parsed from the text: a level-1 title, then the sections in order, each with
// exactly its subsections (and their parts) in order. Lines inside fenced blocks are not headings.
TEST(AppTexts, HelpOutline) {
  const std::string text(help_text());
  std::vector<std::string> outline;
  bool fenced = false;
  for (const auto& line : split(text, "\n")) {
    // An opening and a closing fence both flip the flag. The closing line itself is already seen
    // as unfenced, but it begins with a backtick and is skipped by the heading test.
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    // The index of the first character other than "#" is also the number of them: "### Filter"
    // gives 3. A line made of nothing but "#" gives npos and fails the assert, which must come
    // before the index is used.
    const auto level = line.find_first_not_of('#');
    ASSERT_NE(level, std::string::npos);
    ASSERT_EQ(line[level], ' ') << line;
    ASSERT_LE(level, 4u) << line;
    outline.push_back(std::string(level, '#') + " " + line.substr(level + 1));
  }
  // With an odd number of fence lines, the headings after the last one would have been skipped as
  // fenced; this names the cause beside the failed comparison of the outline.
  EXPECT_FALSE(fenced) << "an unclosed fence";
  EXPECT_TRUE(text.starts_with("# Brantheon Help\n"));

  const std::vector<std::string> want = {
      "# Brantheon Help",
      "## Overview",
      "### Portfolio Files",
      "### App Layout",
      "## Quick Start",
      "## Main Portfolio Workflow",
      "### Data Refresh",
      "### Item Management",
      "### Filter",
      "### Clipboard Operations",
      "### Toolbar Status",
      "## Portfolio Table",
      "### Selection And Navigation",
      "### Built-In System Items",
      "### Column Descriptions",
      "### Error Handling",
      "## Investment Items",
      "### Currency Conversion",
      "### Quote Servers",
      "#### Quote Server Configuration",
      "#### URL Placeholders",
      "#### HTML / CSS Selector (optional)",
      "#### JSONPath",
      "#### Regex",
      "#### Quote Server Examples",
      "#### Advanced: Additional Regex Fields",
      "#### Number Format",
      "### JavaScript Rendering",
      "### Testing Quote Servers",
      "### Import Servers",
      "#### Import Server Fields",
      "#### Import Server URL Placeholders",
      "### Historical Import Server Configuration",
      "#### Common Configuration",
      "#### CSV Configuration Example",
      "#### JSON Configuration Example",
      "#### Testing And Importing",
      "### Exporting And Importing Server Configurations",
      "## Current Quotes",
      "### During Refresh",
      "### After Refresh",
      "## Historical Quote Import",
      "### Historical Import Workflow",
      "## Recalculate Investment History",
      "### How It Works",
      "### Why Recalculated Values May Differ From Stored Total Snapshots",
      "### Workflow",
      "## Price Chart",
      "### Single-Item Mode",
      "### Multi-Item Comparison Mode",
      "### Range Presets And Zoom",
      "### Chart Context Menu",
      "## Transactions And Cash Flow",
      "### Transaction Types",
      "### Automatic Mirror Transactions",
      "### Cost Basis And Gain / Loss",
      "### Recurring Transactions",
      "### Transaction Summary Rows",
      "## Item Dialog Tabs",
      "## Quote History Editing",
      "### Managing Quotes",
      "### Delete Options",
      "### Split / Formula Adjustments",
      "### Apply Currency Conversion To Quote History",
      "### Apply Currency Conversion During Historical Import",
      "## Import And Export",
      "### Import",
      "### Import CSV Format",
      "### Export",
      "## Settings",
      "### Display",
      "### Proxy",
      "### Quotes",
      "### Transactions",
      "### JavaScript Runtime",
      "### Logs",
      "### Dialog Actions",
      "## Menus And Keyboard Shortcuts",
      "### Menu Structure",
      "### Standard Keyboard Shortcuts",
      "## Command-Line Options (Advanced)",
      "### Available Options",
      "### Batch Processing",
      "## Tips And Best Practices",
  };
  // Comparing the whole list catches a heading that is missing, added, renamed, moved or put at
  // another level, so a change to the help's structure has to be made in `want` too.
  EXPECT_EQ(outline, want);
}

// What the help must say about this build: its files, system items, options, and placeholder
// server addresses only.
TEST(AppTexts, HelpDescribesThisBuild) {
  const std::string text(help_text());
  for (std::string_view piece :
       {".ztvdb", "CASH", "TOTAL", "--file", "--update", "--import-quotes-csv", "--import-transactions-csv",
        "--export-quotes-csv", "--export-transactions-csv", "--export-quotes-csv-next-to-file", "--help", "Ctrl"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(text.find("Cmd"), std::string::npos);
  EXPECT_EQ(text.find("\xE2\x8C\x98"), std::string::npos);  // the command-key sign
  const std::regex url(R"(https?://([A-Za-z0-9.-]+))");
  // The iterator keeps pointers to both the text and the regex, so both have to be named objects
  // that outlive the loop.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), url); it != std::sregex_iterator(); ++it) {
    const std::string host = (*it)[1].str();
    // The dot in front of the suffix matters: without it a host such as "notexample.com" would
    // pass.
    EXPECT_TRUE(host == "example.com" || host.ends_with(".example.com")) << it->str();
  }
}

// Takes four characters at a time as 24 bits and writes up to three bytes. "Zm8=" has the values
// 25, 38 and 60 and one pad, which makes 0x666F00: "f" and "o" are written and the third byte is
// dropped. Bad input is reported with EXPECT and decoding goes on, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  EXPECT_EQ(text.size() % 4, 0u);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        ++pad;
        // A pad still moves the earlier bits up by six, so the first byte sits at bit 16 however
        // many pads follow.
        v <<= 6;
        continue;
      }
      EXPECT_EQ(pad, 0) << "data after padding";
      const int d = value(c);
      EXPECT_GE(d, 0) << "not in the alphabet: " << c;
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

TEST(AppInfo, Base64IsTheStandardAlphabetWithPadding) {
  // The lengths cover no pad, one pad and two. The bytes fb ff fe split into the values 62, 63,
  // 63, 62 and so reach both "+" and "/", and they also show that bytes above 0x7f are not taken
  // as negative. The last case gives its length explicitly, since a plain literal would end at the
  // first NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+"},
      {std::string_view("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text);
}

TEST(AppInfo, AboutPayloadCarriesTheIconAsADataUrl) {
  const auto about = about_menu_payload();
  EXPECT_EQ(about.app_name, "Brantheon");
  EXPECT_EQ(about.version, "5.0.1");
  EXPECT_EQ(about.build_number, "2609251002");
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(about.icon_data_url.starts_with(prefix));
  const std::string png = base64_decode(std::string_view(about.icon_data_url).substr(prefix.size()));
  // The checks below read up to byte 23, the end of the height. A PNG begins with an 8-byte
  // signature, then comes the first chunk: its length at 8, its type at 12, and for IHDR the width
  // at 16 and the height at 20.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads four bytes with the highest first: 00 00 00 80 gives 128. Each goes through unsigned
  // char, because where char is signed a byte such as 0x80 would otherwise be widened to a
  // negative number and spoil the upper bits.
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 128u);
  EXPECT_EQ(be32(20), 128u);
  EXPECT_EQ(png,
            zentrova::testing::read_text(std::filesystem::path(ZENTROVA_SOURCE_DIR) / "resources/icons/zentrova-128.png"));
}

// Returns what the command printed, or an empty string when it could not be run or ended with a
// non-zero code. Only the first of these is recorded as a test failure. LC_ALL=C keeps the output
// untranslated, since it is going to be parsed.
std::string run_tool(std::vector<std::string> argv) {
  auto outcome = run_child_process(
      {.argv = std::move(argv), .extra_env = {{"LC_ALL", "C"}}, .stdin_text = {}, .working_dir = {}}, {});
  EXPECT_TRUE(outcome) << outcome.error();
  if (!outcome || outcome->exit_code != 0) return {};
  return outcome->out;
}

// Every shared library the built program and its window module load, directly, through one another
// or on first use, belongs to a package that the compiled-in notices list, and the notices list each
// package once.
TEST(AppInfo, NoticesCoverEveryLibraryOfTheProgramAndItsWindowModule) {
  const std::filesystem::path build(ZENTROVA_BINARY_DIR);
  auto libraries = notices::loaded_libraries(
      {build / "zentrova", build / "lib/zentrova/zentrova-gtk.so", build / "link-probe/zentrova-link-probe"},
      ZENTROVA_LIBRARY_ARCH, [](const std::filesystem::path& file) -> Result<std::string> {
        // The dynamic section printed by "readelf -d" has a NEEDED entry for each library the file
        // is linked to directly.
        return run_tool({"/usr/bin/readelf", "-d", file.string()});
      });
  ASSERT_TRUE(libraries) << libraries.error();
  const std::string text(oss_notices_text());
  auto owners = notices::library_owners(
      *libraries, ZENTROVA_LIBRARY_ARCH, [](const std::vector<std::string>& paths) -> Result<std::string> {
        std::vector<std::string> query{"/usr/bin/dpkg", "-S"};
        query.insert(query.end(), paths.begin(), paths.end());
        // Unlike run_tool, this passes the output on whatever the exit code: "dpkg -S" ends with a
        // non-zero code when one path has no owner, yet still prints the owners of the others.
        auto searched = run_child_process(
            {.argv = query, .extra_env = {{"LC_ALL", "C"}}, .stdin_text = {}, .working_dir = {}}, {});
        if (!searched) return fail(searched.error());
        return searched->out;
      });
  ASSERT_TRUE(owners) << owners.error();
  std::set<std::string> sonames;
  for (std::size_t i = 0; i < libraries->size(); ++i) {
    const auto& library = (*libraries)[i];
    SCOPED_TRACE(library.soname);
    sonames.insert(library.soname);
    // The two lists run in parallel: entry i of the owners belongs to library i.
    const auto& package = (*owners)[i];
    ASSERT_TRUE(package) << "no package owns it";
    // dpkg may put the architecture behind the name: "libc6:amd64" becomes "libc6". Without a
    // colon, find gives npos and the whole name is kept.
    const std::string name = package->substr(0, package->find(':'));
    // Package names may hold "." and "+", which mean something else in a regex, so each gets a
    // backslash: "libstdc++6" becomes "libstdc\+\+6". The line start before the name and the space
    // after it make the match cover the whole name, so "libc6" is not satisfied by an entry for
    // "libc6-dev".
    const std::regex line("(^|\n)- " + std::regex_replace(name, std::regex(R"([.+])"), R"(\$&)") +
                          R"( \S+ \| License: [^\n|]+ \| Holders: [^\n]+\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << name;
  }
  // The window module's own libraries and what they pull in are among them, and so are the HTTP
  // and archive libraries, which the program opens on first use (the link probe names them).
  for (const char* soname : {"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libglib-2.0.so.0",
                             "libcurl.so.4", "libarchive.so.13"}) {
    EXPECT_TRUE(sonames.contains(soname)) << soname;
  }
  std::map<std::string, int> names;
  for (const auto& line : split(text, "\n")) {
    // The name runs from offset 2 to the next space: in "- zlib1g 1 | ..." that space is at 8, so
    // 8 - 2 = 6 characters are taken.
    if (line.starts_with("- ")) ++names[line.substr(2, line.find(' ', 2) - 2)];
  }
  for (const auto& [name, count] : names) EXPECT_EQ(count, 1) << name;
  EXPECT_TRUE(text.starts_with("Brantheon - Open-Source Software Licenses\n\n"));
}

}  // namespace
}  // namespace zentrova::appinfo
