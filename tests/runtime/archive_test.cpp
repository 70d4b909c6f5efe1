/*
 * Exercises the unpacking of zip, tar.xz and npm archives into a folder, with the path checks and
 * the byte budget around it. Most tests make a Sandbox, build archive bytes with a helper or a
 * small Python script, run an extractor with a budget, and then look at the files, modes and links
 * on disk or at the error text. The extractors given an address choose the format by its suffix;
 * the others handle one format. A budget keeps counting across the calls it is passed to. Some
 * tests run python3 or 7z as commands.
 */
#include "runtime/archive.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/archive_test_support.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace test;

// A destination beside an "outside" folder whose snapshot must never change.
struct Sandbox {
  // Must be declared first: members are initialized in order of declaration, and the two paths
  // below are built from it.
  TempDir tmp;
  // Only a path at first; the constructor does not create it, so a test can tell from its absence
  // that a refusal came before any unpacking.
  fs::path dest = tmp / "dest";
  fs::path outside = tmp / "outside";
  std::map<std::string, std::string> before;
  // The snapshot has to come last, or the files made here would themselves count as changes.
  Sandbox() {
    testing::write_text(outside / "keep.txt", "original");
    fs::create_directories(outside / "sub");
    before = snapshot(outside);
  }
  bool outside_unchanged() const { return snapshot(outside) == before; }
};

TEST(ArchiveFormat, AddressesWithoutAnExactSuffixAreUnsupported) {
  Sandbox box;
  auto budget = roomy();
  // The suffix must match exactly: capitals, a query or fragment after it, and other endings such
  // as .tgz are all refused.
  for (const std::string& url : std::vector<std::string>{"https://h/node.ZIP", "https://h/p.tgz", "https://h/p.tar.gz",
                                                         "https://h/node.zip?sig=1", "https://h/node.tar.xz#frag"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(extract_archive_bytes("PK", url, box.dest, budget).error(), "unsupported archive format for URL: " + url);
  }
  EXPECT_FALSE(fs::exists(box.dest));
}

// One archive with most of what a real one holds: folders, modes, a link, unsafe names, methods.
constexpr const char* kZipScript = R"PY(
import sys, zipfile, stat
def info(name, mode, method=zipfile.ZIP_DEFLATED):
    i = zipfile.ZipInfo(name)
    i.external_attr = mode << 16
    i.compress_type = method
    i.create_system = 3
    return i
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(info('bin/', 0o40755), b'')
    z.writestr(info('bin/tool', 0o100755), b'#!/bin/sh\necho tool\n')
    z.writestr(info('../evil.txt', 0o100644), b'escaped')
    z.writestr(info('/abs-evil.txt', 0o100644), b'escaped')
    z.writestr(info('a/../b.txt', 0o100644), b'down and up')
    z.writestr(info('link', 0o120777), b'A')
    z.writestr(info('suid', 0o104755), b'set-id bits')
    z.writestr(info('sticky-dir-file', 0o101777), b'sticky')
    z.writestr(info('m/bz2.txt', 0o100644, zipfile.ZIP_BZIP2), b'bzip2 ' * 1000)
    z.writestr(info('m/lzma.txt', 0o100644, zipfile.ZIP_LZMA), b'lzma ' * 1000)
    z.writestr(info('m/stored.txt', 0o100644, zipfile.ZIP_STORED), b'stored')
    dos = zipfile.ZipInfo('dos-readonly.txt'); dos.create_system = 0; dos.external_attr = 1
    z.writestr(dos, b'dos')
    with z.open(info('m/zip64.txt', 0o100644), 'w', force_zip64=True) as f:
        f.write(b'zip64 ' * 100)
)PY";

// A link entry in a zip becomes an ordinary file whose content is the link's target, here the
// single letter A. Modes lose the set-id and sticky bits and write access for group and others, so
// 04755 and 01777 both end as 0755.
TEST(ZipExtraction, UnpacksFoldersModesLinksAndEveryMethodSkippingUnsafeNames) {
  Sandbox box;
  const std::string zip = python_fixture(box.tmp, kZipScript);
  // An empty fixture would make the extractor look at fault, so the test stops here.
  ASSERT_FALSE(zip.empty());
  auto budget = roomy();
  ASSERT_TRUE(extract_archive_bytes(zip, "https://h/node-v1.zip", box.dest, budget).has_value());

  EXPECT_TRUE(fs::is_directory(box.dest / "bin"));
  EXPECT_EQ(read_bytes(box.dest / "bin/tool"), "#!/bin/sh\necho tool\n");
  EXPECT_EQ(mode_of(box.dest / "bin/tool") & 07777, 0755u);
  // The name a/../b.txt stays inside the destination once resolved, so it is kept as b.txt;
  // ../evil.txt climbs out and is skipped without failing the archive.
  EXPECT_EQ(read_bytes(box.dest / "b.txt"), "down and up");
  EXPECT_TRUE(S_ISREG(mode_of(box.dest / "link")));
  EXPECT_EQ(read_bytes(box.dest / "link"), "A");
  EXPECT_EQ(mode_of(box.dest / "suid") & 07777, 0755u);
  EXPECT_EQ(mode_of(box.dest / "sticky-dir-file") & 07777, 0755u) << "no write for group or others";
  EXPECT_EQ(read_bytes(box.dest / "m/bz2.txt").size(), 6000u);
  EXPECT_EQ(read_bytes(box.dest / "m/lzma.txt").size(), 5000u);
  EXPECT_EQ(read_bytes(box.dest / "m/stored.txt"), "stored");
  EXPECT_EQ(read_bytes(box.dest / "m/zip64.txt").size(), 600u);
  // The DOS read-only attribute turns into a mode without write bits.
  EXPECT_EQ(mode_of(box.dest / "dos-readonly.txt") & 0777, 0444u);
  EXPECT_FALSE(fs::exists(box.tmp / "evil.txt"));
  EXPECT_FALSE(fs::exists("/abs-evil.txt"));
  // An absolute name is dropped altogether, not unpacked without its slash as the tar reader does
  // with /node-v1/abs.txt.
  EXPECT_FALSE(fs::exists(box.dest / "abs-evil.txt"));
  // Unpacked sizes in archive order, 11658 in all; the two skipped entries, seven bytes each, add
  // nothing.
  EXPECT_EQ(budget.written_bytes(), 20u + 11 + 1 + 11 + 6 + 6000 + 5000 + 6 + 3 + 600);
}

TEST(ZipExtraction, ReplacesExistingFilesAndLinksInsteadOfWritingThroughThem) {
  Sandbox box;
  fs::create_directories(box.dest);
  // Both names lead to outside/keep.txt, this one by path and the next by sharing its inode, so
  // writing through either would change the outside file. The extractor has to replace the name
  // itself with a new file.
  fs::create_symlink(box.outside / "keep.txt", box.dest / "victim");
  fs::create_hard_link(box.outside / "keep.txt", box.dest / "hard");
  // Longer than its replacement, so a file overwritten without being cut would show leftover text.
  testing::write_text(box.dest / "old.txt", "old content that is longer");
  const std::string zip = build_zip(
      {stored_entry("victim", "new"), stored_entry("hard", "new"), stored_entry("old.txt", "new")});
  auto budget = roomy();
  ASSERT_TRUE(extract_zip_bytes(zip, box.dest, budget).has_value());
  for (const char* name : {"victim", "hard", "old.txt"}) {
    EXPECT_TRUE(S_ISREG(mode_of(box.dest / name))) << name;
    EXPECT_EQ(read_bytes(box.dest / name), "new") << name;
  }
  EXPECT_TRUE(box.outside_unchanged());
}

// Compresses into a buffer of the worst-case size, then cuts it to the length the call returns.
std::string zstd_of(const std::string& s) {
  std::string out(ZSTD_compressBound(s.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3));
  return out;
}

std::string xz_of(const std::string& s) {
  std::string out(lzma_stream_buffer_bound(s.size()), '\0');
  // The encoder starts writing at pos and moves it to the end of its output, so it must start at 0
  // and ends as the compressed length.
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(s.data()), s.size(),
                          reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  out.resize(pos);
  return out;
}

// A raw deflate stream of literals only: valid Deflate64 as well, since it holds no match.
std::string huffman_only_deflate(const std::string& s) {
  z_stream z{};
  // The negative window size means a 32 KiB window with no zlib header or trailer, the bare stream
  // that a zip entry holds.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY);
  // Has to follow deflateInit2, because the bound depends on the stream's settings; with that much
  // room a single deflate call with Z_FINISH completes the stream.
  std::string out(deflateBound(&z, s.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Starts from a stored entry so that the checksum is that of the plain content, then swaps the
// method and the data. Data that does not decode to the content makes a broken entry, as in the
// damaged deflate case below.
RawZipEntry compressed_entry(std::string name, const std::string& content, std::uint16_t method, std::string data) {
  RawZipEntry e = stored_entry(std::move(name), content);
  e.method = method;
  e.data = std::move(data);
  return e;
}

// Repeatable for a given seed, since mt19937 yields the same numbers on every platform. Whole
// words are added until size is reached and the excess is cut, so the length is exact.
std::string varied_text(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  static const std::vector<std::string> words = {"alpha ", "beta ", "gamma ", "delta ", "quote ", "price ", "42.17 ", "\n"};
  std::string out;
  while (out.size() < size) out += words[rng() % words.size()];
  out.resize(size);
  return out;
}

TEST(ZipExtraction, DecodesHandMadeZstdXzAndDeflate64Entries) {
  Sandbox box;
  const std::string text = varied_text(200000, 1);
  // The method numbers are the zip codes for Zstandard, XZ and Deflate64. The three entries hold
  // the same text, so one comparison serves them all.
  const std::string zip = build_zip({compressed_entry("zstd.txt", text, 93, zstd_of(text)),
                                     compressed_entry("xz.txt", text, 95, xz_of(text)),
                                     compressed_entry("d64.txt", text, 9, huffman_only_deflate(text))});
  auto budget = roomy();
  ASSERT_TRUE(extract_zip_bytes(zip, box.dest, budget).has_value());
  for (const char* name : {"zstd.txt", "xz.txt", "d64.txt"}) EXPECT_EQ(read_bytes(box.dest / name), text) << name;
}

TEST(ZipExtraction, Deflate64MatchesReachFartherThan32KiB) {
  Sandbox box;
  // A random block repeated at a distance between 32 KiB and 64 KiB: only the wide window finds it.
  std::mt19937 rng(7);
  std::string block(45000, '\0');
  // Random bytes hold next to no repeats of their own, so the useful matches in the first 135000
  // bytes are those to the previous copy, 45000 bytes back.
  for (auto& c : block) c = static_cast<char>(rng());
  const std::string content = block + block + block + varied_text(100000, 3);
  testing::write_text(box.tmp / "far.bin", content);
  const fs::path zip = box.tmp / "far.zip";
  // Runs inside the temporary folder so that the entry is named far.bin with no folder in front,
  // the name looked up below.
  const std::string command = "cd '" + box.tmp.path().string() + "' && 7z a -tzip -mm=Deflate64 far.zip far.bin >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = read_bytes(zip);
  ASSERT_LT(bytes.size(), content.size() - 60000) << "the fixture should hold far matches";
  auto budget = roomy();
  ASSERT_TRUE(extract_zip_bytes(bytes, box.dest, budget).has_value());
  EXPECT_EQ(read_bytes(box.dest / "far.bin"), content);
}

TEST(ZipExtraction, FailuresNameTheEntryInDirectoryOrderOrTheTarget) {
  struct Case {
    const char* what;
    std::vector<RawZipEntry> entries;
    // Positions into entries that give the directory's order; empty keeps the stored order.
    // Numbers in errors count from 0 along the directory: with {1, 0} ok.txt is #0 and odd.bin is
    // #1, though its data comes first in the file.
    std::vector<std::size_t> order;
    std::string expected_prefix;
  };
  RawZipEntry unsupported = stored_entry("odd.bin", "x");
  unsupported.method = 99;
  RawZipEntry encrypted = stored_entry("secret.txt", "x");
  // Bit 0 of the flags marks an entry as encrypted.
  encrypted.flags = 1;
  RawZipEntry bad_crc = stored_entry("bad.txt", "content");
  // Flips one bit of the checksum and leaves the data whole, so only the checksum comparison can
  // fail.
  bad_crc.crc ^= 1;
  // A first byte of 0xff announces a deflate block of the reserved type 3, which a decoder has to
  // refuse.
  RawZipEntry bad_deflate = compressed_entry("broken.txt", "content", 8, "\xff\xff\xff\xff");
  // Made before the table, because two of the expected texts contain the destination path.
  Sandbox box;
  const std::vector<Case> cases = {
      {"unsupported method, listed second in the directory though stored first",
       {unsupported, stored_entry("ok.txt", "x")},
       {1, 0},
       "failed to read zip entry #1: Compression method not supported"},
      {"encrypted", {stored_entry("ok.txt", "x"), encrypted}, {}, "failed to read zip entry #1: "},
      {"CRC mismatch", {bad_crc}, {}, "failed to extract file '" + (box.dest / "bad.txt").string() + "': "},
      {"damaged deflate data", {bad_deflate}, {}, "failed to extract file '" + (box.dest / "broken.txt").string() + "': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto budget = roomy();
    auto result = extract_zip_bytes(build_zip(c.entries, c.order), box.dest, budget);
    ASSERT_FALSE(result.has_value());
    // Only the start of the message is fixed; the whole of it is printed if the comparison fails.
    EXPECT_EQ(result.error().substr(0, c.expected_prefix.size()), c.expected_prefix) << result.error();
  }
  auto budget = roomy();
  for (const std::string& junk : std::vector<std::string>{std::string("not a zip at all, just text"), std::string()}) {
    auto result = extract_zip_bytes(junk, box.dest, budget);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("failed to open runtime archive as zip: ")) << result.error();
  }
  // A central directory that points past the archive's end.
  std::string zip = build_zip({stored_entry("a.txt", "a")});
  // In an end record without a comment, the directory's offset starts six bytes from the end,
  // lowest byte first. With no extra fields the local entry takes 30 + 5 + 1 = 36 bytes, so the
  // offset 36 becomes 127, while the archive has just 36 + 51 + 22 = 109 bytes.
  zip[zip.size() - 6] = '\x7f';
  auto result = extract_zip_bytes(zip, box.dest, budget);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("failed to open runtime archive as zip: ")) << result.error();
}

TEST(ZipExtraction, ReadsEndRecordsOfEmptyAndManyEntryArchives) {
  Sandbox box;
  auto empty_budget = roomy();
  // An archive without entries is valid and still yields its folder; fs::is_empty would throw if
  // that were missing.
  ASSERT_TRUE(extract_zip_bytes(build_zip({}), box.dest / "empty", empty_budget).has_value());
  EXPECT_TRUE(fs::is_empty(box.dest / "empty"));

  // The 16-bit count of a plain zip end record stops at 65535; cut to 16 bits, 70000 would become
  // 4464. The only file comes last, so it is unpacked only if the reader goes through the whole
  // list, and the repeated folder entries before it must not count as errors.
  std::vector<RawZipEntry> entries(70000, stored_entry("d/", ""));
  entries.back() = stored_entry("d/last.txt", "last");
  auto budget = roomy();
  ASSERT_TRUE(extract_zip_bytes(build_zip(entries), box.dest, budget).has_value());
  EXPECT_EQ(read_bytes(box.dest / "d/last.txt"), "last");
}

// The tar.xz fixture: paths with "." and "..", a folder mode, set-id bits, links of both kinds.
constexpr const char* kTarXzScript = R"PY(
import io, sys, tarfile
def add(t, name, kind=tarfile.REGTYPE, data=b'', mode=0o644, link=''):
    i = tarfile.TarInfo(name); i.type = kind; i.mode = mode; i.mtime = 1700000000; i.linkname = link
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
with tarfile.open(sys.argv[1], 'w:xz', format=tarfile.GNU_FORMAT) as t:
    add(t, './node-v1/', tarfile.DIRTYPE, mode=0o750)
    add(t, './node-v1/bin/', tarfile.DIRTYPE, mode=0o755)
    add(t, './node-v1/bin/node', data=b'#!/bin/sh\n', mode=0o4755)
    add(t, 'node-v1/bin/npm', tarfile.SYMTYPE, link='../lib/npm-cli.js')
    add(t, 'node-v1/lib/npm-cli.js', data=b'cli', mode=0o644)
    add(t, 'node-v1/bin/node-hard', tarfile.LNKTYPE, link='./node-v1/bin/node')
    add(t, '../escape.txt', data=b'escaped')
    add(t, 'node-v1/../../escape2.txt', data=b'escaped')
    add(t, '/node-v1/abs.txt', data=b'abs')
)PY";

// Unlike the zip reader, this one creates links. The symbolic link keeps its target text and is
// made before its target exists, as npm-cli.js comes later in the archive. The hard link names its
// target from the archive's root, ./node-v1/bin/node, not from its own folder.
TEST(TarXzExtraction, UnpacksKindsModesAndTimesDroppingDotAndSkippingDotDot) {
  Sandbox box;
  const std::string archive = python_fixture(box.tmp, kTarXzScript);
  ASSERT_FALSE(archive.empty());
  auto budget = roomy();
  auto result = extract_archive_bytes(archive, "https://h/node-v1-linux-x64.tar.xz", box.dest, budget);
  ASSERT_TRUE(result.has_value()) << result.error();
  const fs::path root = box.dest / "node-v1";
  // Folder modes are kept, here 0750, while set-id bits are removed from files as in a zip: 04755
  // becomes 0755.
  EXPECT_EQ(mode_of(root) & 07777, 0750u);
  EXPECT_EQ(read_bytes(root / "bin/node"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(root / "bin/node") & 07777, 0755u);
  struct stat st {};
  stat((root / "bin/node").c_str(), &st);
  // The time comes from the archive, not from the moment of unpacking.
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_TRUE(fs::is_symlink(root / "bin/npm"));
  EXPECT_EQ(fs::read_symlink(root / "bin/npm"), "../lib/npm-cli.js");
  EXPECT_EQ(read_bytes(root / "bin/npm"), "cli");
  EXPECT_TRUE(fs::equivalent(root / "bin/node-hard", root / "bin/node"));
  EXPECT_EQ(read_bytes(root / "abs.txt"), "abs");
  EXPECT_FALSE(fs::exists(box.tmp / "escape.txt"));
  // The name node-v1/../../escape2.txt resolves to this place beside the destination; it is
  // neither written here nor moved inside.
  EXPECT_FALSE(fs::exists(box.tmp / "escape2.txt"));
  EXPECT_FALSE(fs::exists(box.dest / "escape2.txt"));
}

TEST(TarXzExtraction, DamagedArchivesFailWithTheReaderText) {
  Sandbox box;
  const std::string archive = python_fixture(box.tmp, kTarXzScript);
  ASSERT_FALSE(archive.empty());
  auto budget = roomy();
  // Half an archive still begins as valid xz, so the failure comes while an entry is read. Plain
  // text fails earlier, when the entries are opened, and gets a different message.
  auto truncated = extract_tar_xz_bytes(archive.substr(0, archive.size() / 2), box.dest, budget);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with("failed to read tar.xz entry: ")) << truncated.error();
  auto not_xz = extract_tar_xz_bytes("plain text", box.dest, budget);
  ASSERT_FALSE(not_xz.has_value());
  EXPECT_TRUE(not_xz.error().starts_with("failed to read tar.xz archive entries: ")) << not_xz.error();
}

// Puts two files and an empty folder under one top folder, called package unless a second argument
// names another.
constexpr const char* kNpmScript = R"PY(
import io, sys, tarfile
top = sys.argv[2] if len(sys.argv) > 2 else 'package'
with tarfile.open(sys.argv[1], 'w:gz') as t:
    for name, data in [(top + '/package.json', b'{"name":"p"}'), (top + '/lib/index.js', b'module.exports = 1;\n')]:
        i = tarfile.TarInfo(name); i.size = len(data); i.mode = 0o644
        t.addfile(i, io.BytesIO(data))
    d = tarfile.TarInfo(top + '/empty-dir'); d.type = tarfile.DIRTYPE; d.mode = 0o755
    t.addfile(d)
)PY";

// The top folder package is replaced by the package's own name, so package/lib/index.js lands in
// @scope/tool/lib/index.js. Another top folder is not stripped: with node on top, the file ends in
// other/node/lib/index.js.
TEST(NpmExtraction, UnpacksUnderThePackageFolderScopedOrNot) {
  Sandbox box;
  const std::string tgz = python_fixture(box.tmp, kNpmScript);
  ASSERT_FALSE(tgz.empty());
  auto budget = roomy();
  const fs::path modules = box.dest / "node_modules";
  ASSERT_TRUE(extract_npm_tarball_bytes(tgz, "playwright-core", modules, budget).has_value());
  EXPECT_EQ(read_bytes(modules / "playwright-core/package.json"), R"({"name":"p"})");
  // The archive has no entry for lib itself, so the extractor must create that folder for the
  // file.
  EXPECT_EQ(read_bytes(modules / "playwright-core/lib/index.js"), "module.exports = 1;\n");
  EXPECT_TRUE(fs::is_directory(modules / "playwright-core/empty-dir"));
  EXPECT_FALSE(fs::exists(modules / "playwright-core/package"));

  ASSERT_TRUE(extract_npm_tarball_bytes(tgz, "@scope/tool", modules, budget).has_value());
  EXPECT_TRUE(fs::exists(modules / "@scope/tool/lib/index.js"));

  // Another top folder name is kept.
  const fs::path script = box.tmp / "npm.py";
  testing::write_text(script, kNpmScript);
  // Runs the script directly to pass node as its second argument, the name of the top folder.
  const std::string command = "python3 '" + script.string() + "' '" + (box.tmp / "other.tgz").string() + "' node";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(extract_npm_tarball_bytes(read_bytes(box.tmp / "other.tgz"), "other", modules, budget).has_value());
  EXPECT_TRUE(fs::exists(modules / "other/node/lib/index.js"));
}

TEST(NpmExtraction, RejectsBadNamesAndNonGzipData) {
  Sandbox box;
  const fs::path modules = box.dest / "node_modules";
  auto budget = roomy();
  // The explicit length keeps the zero byte and what follows it; from the bare literal the string
  // would end after a, an ordinary name. A slash is accepted only between a scope and one plain
  // name.
  for (const std::string& name : std::vector<std::string>{"../../x", "@scope/../x", "a/b", "a\\b", std::string("a\0b", 3),
                                                          "", "@scope/", "@/x", "..", "@scope/a/b"}) {
    SCOPED_TRACE(name);
    // These bytes are no gzip either, so an error about the name shows that the name is checked
    // first.
    auto result = extract_npm_tarball_bytes("irrelevant", name, modules, budget);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "invalid name '" + name + "'");
  }
  EXPECT_FALSE(fs::exists(box.dest));

  auto plain = extract_npm_tarball_bytes("not gzip", "pkg", modules, budget);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().starts_with("failed to read npm tarball entry for 'pkg': ")) << plain.error();
  // With a good name the package folder is made before the data proves readable, and it stays
  // after the failure, so its presence does not mean that the package is complete.
  EXPECT_TRUE(fs::is_directory(modules / "pkg"));
}

TEST(ArchiveChecks, RelativeSubpathsAndTheExtractedBinary) {
  // A path with a .. part is refused even if it stays inside, as x/.. does, unlike a zip entry's
  // name, which is resolved. A lone dot names nothing below the base and is refused too, while ./a
  // passes.
  for (const std::string& bad :
       std::vector<std::string>{"../x", "a/../../x", "/abs", "", ".", "a\\b", "x/..", std::string("a\0b", 3)}) {
    auto result = check_relative_subpath("installSubdir", bad);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_EQ(result.error(), "invalid installSubdir '" + bad + "'");
  }
  for (const std::string& good : std::vector<std::string>{"chrome-linux", "a/b/c", "./a"})
    EXPECT_TRUE(check_relative_subpath("installSubdir", good).has_value()) << good;

  TempDir tmp;
  const fs::path extract = tmp / ".node-extract";
  testing::write_text(extract / "node-v1/bin/node", "binary");
  fs::create_symlink("/bin/sh", extract / "node-v1/bin/sh-link");
  // Points back into the extracted tree and is still refused below: a symbolic link rules the path
  // out, whether it is a folder on the way or the file itself.
  fs::create_directory_symlink(extract / "node-v1", extract / "dir-link");
  EXPECT_EQ(resolve_extracted_binary(extract, "node-v1/bin/node").value(), extract / "node-v1/bin/node");
  for (const std::string& bad :
       std::vector<std::string>{"node-v1/bin/sh-link", "dir-link/bin/node", "node-v1/bin", "../x/node"})
    EXPECT_EQ(resolve_extracted_binary(extract, bad).error(), "invalid extractedBinaryPath '" + bad + "'") << bad;
  // An allowed path with nothing there gets its own message with the full path, so it can be told
  // from a path that is not allowed.
  EXPECT_EQ(resolve_extracted_binary(extract, "node-v1/bin/nope").error(),
            "extracted node binary missing: " + (extract / "node-v1/bin/nope").string());
}

TEST(ArchiveFile, ExtractsFromAMappedFile) {
  Sandbox box;
  // The stream in the block below is a temporary, destroyed at the end of its statement, which
  // flushes and closes the file before it is read.
  const fs::path zip = box.tmp / "node.zip";
  { std::ofstream(zip, std::ios::binary) << build_zip({stored_entry("node-v1/bin/node", "binary", 0100755)}); }
  auto budget = roomy();
  ASSERT_TRUE(extract_archive_file(zip, "https://h/node.zip", box.dest, budget).has_value());
  EXPECT_EQ(read_bytes(box.dest / "node-v1/bin/node"), "binary");
  const fs::path missing = box.tmp / "missing.zip";
  EXPECT_TRUE(extract_archive_file(missing, "https://h/node.zip", box.dest, budget)
                  .error()
                  .starts_with("failed to open archive file '" + missing.string() + "': "));
}

TEST(ArchiveBudget, CountsBytesOverAllArchivesOfAnInstall) {
  // The limit is twice the installed size plus 256 MiB: 200 + 268435456 = 268435656. For the
  // largest size the sum would wrap round, so the limit stays at the maximum.
  EXPECT_EQ(ExtractionBudget::for_installed_bytes(100).max_bytes(), 200u + (256u << 20));
  EXPECT_EQ(ExtractionBudget::for_installed_bytes(~0ull).max_bytes(), ~0ull);
  EXPECT_EQ(ExtractionBudget::for_installed_bytes(1).max_entries_per_archive(), 200000u);

  Sandbox box;
  // Allows 1000 bytes over all archives together and 100 entries in each.
  ExtractionBudget budget(1000, 100);
  const std::string zip = build_zip({stored_entry("a.bin", std::string(600, 'a'))});
  ASSERT_TRUE(extract_zip_bytes(zip, box.dest / "one", budget).has_value());
  // With 600 of 1000 bytes spent, another 600 would make 1200. The second archive is refused, and
  // none of it is added to the count.
  EXPECT_EQ(extract_zip_bytes(zip, box.dest / "two", budget).error(), "archive expands beyond 1000 bytes");
  EXPECT_EQ(budget.written_bytes(), 600u);
}

}  // namespace
}  // namespace zentrova::runtime
