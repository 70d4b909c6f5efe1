// Hostile archives: each is refused (skipped or failed), and nothing outside the destination changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "runtime/archive.h"
#include "runtime/archive_test_support.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace test;

// A tar built by Python from a list of (name, kind, data, link) given as Python literals.
std::string tar_script(const std::string& mode, const std::string& entries) {
  // Both arguments are pasted in as Python source, so a path or name put into them must not break
  // its quotes. The entries land between list brackets, which lets a caller pass a comprehension
  // such as `*[... for i in range(5)]` as well as plain tuples. Only REGTYPE entries get a size
  // and a body; links are written with size 0, whatever their data says.
  return R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], ')PY" +
         mode + R"PY(') as t:
    for name, kind, data, link in [)PY" +
         entries + R"PY(]:
        i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.mode = 0o644
        i.size = len(data) if kind == tarfile.REGTYPE else 0
        t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
)PY";
}

// One row of the attack table. Rows are filled by position, so the order of the fields matters;
// rows that expect an error leave out the last one.
struct Attack {
  std::string what;
  // Builds the archive (the outside folder's path given) and extracts it into the destination.
  std::function<Status(TempDir&, const fs::path& outside, const fs::path& dest)> run;
  // Picks the branch of the test: true needs a failed Status, false needs success and an exact
  // match with dest_after.
  bool refused_with_error;          // else skipped silently
  // Matched with starts_with, so whatever follows the prefix, such as a path, is not compared.
  std::string error_prefix;         // when refused with an error
  // Paths relative to the destination. Folders count too, since the listing is recursive and takes
  // every kind of entry.
  std::set<std::string> dest_after = {};  // when skipped: everything the destination then holds
};

// The file the test writes before each attack. It serves both as an absolute entry name and as a
// link target.
std::string outside_file(const fs::path& outside) { return (outside / "keep.txt").string(); }

// The lambdas build their archives only when run, so the large fixtures are made one at a time,
// each in its own case's temporary folder. They capture by value because they outlive this
// function and its local `budget`.
std::vector<Attack> attacks() {
  // 4 GiB and a million entries, far above what the path and link cases contain, so a refusal
  // there comes from the name or link and not from the budget.
  auto budget = [] { return ExtractionBudget(1ull << 32, 1000000); };
  return {
      {"zip-slip name",
       [=](TempDir&, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // From tmp/dest the first name resolves to tmp/outside/keep.txt, the very file being
         // watched. The good entry comes second to show that extraction goes on after a skip.
         return extract_zip_bytes(build_zip({stored_entry("../outside/keep.txt", "pwned"), stored_entry("ok.txt", "ok")}),
                                  dest, b);
       },
       false,
       "",
       {"ok.txt"}},
      {"absolute name",
       [=](TempDir&, const fs::path& outside, const fs::path& dest) {
         auto b = budget();
         // Joining an absolute path to a std::filesystem path discards the left side, so a plain
         // `dest / name` would be the watched file itself.
         return extract_zip_bytes(build_zip({stored_entry(outside_file(outside), "pwned"), stored_entry("ok.txt", "ok")}),
                                  dest, b);
       },
       false,
       "",
       {"ok.txt"}},
      {"NUL in a name",
       [=](TempDir&, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // The length 9 is needed: six characters of "ok.txt", the NUL, "/" and "x". Without it
         // the string would end at the NUL. Code that treats the name as a C string would see
         // "ok.txt" again and replace the first entry's "ok" with "pwned".
         return extract_zip_bytes(
             build_zip({stored_entry("ok.txt", "ok"), stored_entry(std::string("ok.txt\0/x", 9), "pwned")}), dest, b);
       },
       false,
       "",
       {"ok.txt"}},
      {"tar symlink out, then a file beneath it",
       [=](TempDir& tmp, const fs::path& outside, const fs::path& dest) {
         auto b = budget();
         // If the link were followed, the second entry would create outside/evil, which the test
         // looks for by name as well as through the snapshot.
         const std::string xz = python_fixture(tmp, tar_script("w:xz", "('l', tarfile.SYMTYPE, b'', '" + outside.string() +
                                                                           "'), ('l/evil', tarfile.REGTYPE, b'pwned', '')"));
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "failed to extract tar.xz entry into '"},
      {"tar symlink to a file outside, then a file of the same name",
       [=](TempDir& tmp, const fs::path& outside, const fs::path& dest) {
         auto b = budget();
         // Both entries are called 'l'. Opening the second for writing without removing the link
         // first would write "pwned" into the watched file.
         const std::string xz = python_fixture(tmp,
                                               tar_script("w:xz", "('l', tarfile.SYMTYPE, b'', '" + outside_file(outside) +
                                                                      "'), ('l', tarfile.REGTYPE, b'pwned', '')"));
         auto result = extract_tar_xz_bytes(xz, dest, b);
         // The link itself was replaced by the file.
         struct stat st {};
         // lstat looks at the link itself, where stat would follow it and report a regular file
         // either way. The check runs only on success, so an extraction error is passed on
         // unchanged.
         if (result && (lstat((dest / "l").c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
           return Status(fail("link not replaced"));
         return result;
       },
       false,
       "",
       {"l"}},
      {"tar hard link to ../x",
       [=](TempDir& tmp, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // A hard link would give the outside file a second name inside the destination, and a
         // write through that name would change the outside file.
         const std::string xz = python_fixture(tmp,
                                               tar_script("w:xz", "('h', tarfile.LNKTYPE, b'', '../outside/keep.txt')"));
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "failed to extract tar.xz entry into '"},
      {"tar hard link to an absolute path outside",
       [=](TempDir& tmp, const fs::path& outside, const fs::path& dest) {
         auto b = budget();
         const std::string xz = python_fixture(
             tmp, tar_script("w:xz", "('h', tarfile.LNKTYPE, b'', '" + outside_file(outside) + "')"));
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "failed to extract tar.xz entry into '"},
      {"npm package/../../x",
       [=](TempDir& tmp, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // With the package folder at dest/node_modules/pkg, the rest of the name leads to
         // dest/outside/keep.txt. That is still within the destination, so the expected error is
         // about the package folder's boundary.
         const std::string tgz = python_fixture(
             tmp, tar_script("w:gz", "('package/../../outside/keep.txt', tarfile.REGTYPE, b'pwned', '')"));
         return extract_npm_tarball_bytes(tgz, "pkg", dest / "node_modules", b);
       },
       true, "invalid path in npm tarball for 'pkg': "},
      {"npm symlink leaving the package, then a file through it",
       [=](TempDir& tmp, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // Counted from dest/node_modules/pkg, three steps up reach tmp, so the link points at the
         // watched folder and the second entry would overwrite keep.txt.
         const std::string tgz = python_fixture(
             tmp,
             tar_script(
                 "w:gz",
                 "('package/l', tarfile.SYMTYPE, b'', '../../../outside'), ('package/l/keep.txt', tarfile.REGTYPE, b'pwned', '')"));
         return extract_npm_tarball_bytes(tgz, "pkg", dest / "node_modules", b);
       },
       true, "invalid path in npm tarball for 'pkg': "},
      {"npm hard link to a file outside",
       [=](TempDir& tmp, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // Tar hard-link targets are named from the archive root, not from the link's folder. With
         // node_modules as that root, two steps up reach tmp and then the watched file.
         const std::string tgz = python_fixture(
             tmp, tar_script("w:gz", "('package/h', tarfile.LNKTYPE, b'', '../../outside/keep.txt')"));
         return extract_npm_tarball_bytes(tgz, "pkg", dest / "node_modules", b);
       },
       true, "invalid path in npm tarball for 'pkg': "},
      {"npm scoped name climbing out",
       [=](TempDir&, const fs::path&, const fs::path& dest) {
         auto b = budget();
         // Here the package name is the attack: below node_modules it reduces to dest/outside. The
         // expected error therefore quotes the name and not a path in the tarball.
         return extract_npm_tarball_bytes("", "@x/../../outside", dest / "node_modules", b);
       },
       true, "invalid name '@x/../../outside'"},
      {"zip entry larger than it declares",
       [=](TempDir&, const fs::path&, const fs::path& dest) {
         auto b = budget();
         RawZipEntry liar = stored_entry("liar.bin", std::string(4096, 'x'));
         // Set after the entry was built around 4096 bytes, so the declared size and the data
         // disagree. The budget would allow either size.
         liar.size = 16;
         return extract_zip_bytes(build_zip({liar}), dest, b);
       },
       true, "failed to extract file '"},
      {"1 GiB of zeros in a ZIP",
       [](TempDir& tmp, const fs::path&, const fs::path& dest) {
         // The limit in the expected message, 270532608 bytes, is 258 MiB, about a quarter of what
         // the entry expands to.
         auto b = ExtractionBudget::for_installed_bytes(1 << 20);
         const std::string zip = python_fixture(tmp, R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open('zeros.bin', 'w', force_zip64=True) as f:
        block = bytes(1 << 20)
        for _ in range(1024): f.write(block)
)PY");
         return extract_zip_bytes(zip, dest, b);
       },
       true, "archive expands beyond 270532608 bytes"},
      {"1 GiB of zeros in a tar.xz",
       [](TempDir& tmp, const fs::path&, const fs::path& dest) {
         ExtractionBudget b(64 << 20, 200000);
         // The data goes through the compressor 1 MiB at a time, so the full 1 GiB is never held
         // in memory. 1 GiB is a multiple of tar's 512-byte block and needs no padding; the
         // closing 1024 zeros are the two end blocks.
         const std::string xz = python_fixture(tmp, R"PY(
import sys, tarfile, lzma
info = tarfile.TarInfo('zeros.bin'); info.size = 1 << 30
c = lzma.LZMACompressor(preset=0)
with open(sys.argv[1], 'wb') as out:
    out.write(c.compress(info.tobuf(format=tarfile.GNU_FORMAT)))
    block = bytes(1 << 20)
    for _ in range(1024): out.write(c.compress(block))
    out.write(c.compress(bytes(1024)))
    out.write(c.flush())
)PY");
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "archive expands beyond 67108864 bytes"},
      {"tar entries that each fit but together pass the budget",
       [](TempDir& tmp, const fs::path&, const fs::path& dest) {
         // The limit is 1048576 bytes. Three files of 300000 make 900000 and still fit; the fourth
         // brings the total to 1200000.
         ExtractionBudget b(1 << 20, 200000);
         // Many small entries whose total passes the budget though each fits.
         const std::string xz = python_fixture(
             tmp, tar_script("w:xz", "*[('f%d' % i, tarfile.REGTYPE, bytes(300000), '') for i in range(5)]"));
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "archive expands beyond 1048576 bytes"},
      {"300,000 empty ZIP entries",
       [](TempDir&, const fs::path&, const fs::path& dest) {
         // The entries are empty, so only their count can pass a limit; the message puts that
         // limit at 200000.
         auto b = ExtractionBudget::for_installed_bytes(1 << 20);
         std::vector<RawZipEntry> entries;
         entries.reserve(300000);
         for (int i = 0; i < 300000; ++i) entries.push_back(stored_entry("e" + std::to_string(i), ""));
         return extract_zip_bytes(build_zip(entries), dest, b);
       },
       true, "archive holds more than 200000 entries"},
      {"more tar entries than allowed",
       [](TempDir& tmp, const fs::path&, const fs::path& dest) {
         ExtractionBudget b(1 << 20, 3);
         const std::string xz = python_fixture(
             tmp, tar_script("w:xz", "*[('e%d' % i, tarfile.REGTYPE, b'', '') for i in range(5)]"));
         return extract_tar_xz_bytes(xz, dest, b);
       },
       true, "archive holds more than 3 entries"},
  };
}

// Each attack gets a new temporary folder with `outside` and `dest` side by side, so one
// "../outside" from the destination reaches the watched files. A failed ASSERT ends the whole
// test, leaving later attacks unrun, while a failed EXPECT lets the loop go on.
TEST(ArchiveAttacks, EachIsRefusedAndNothingOutsideChanges) {
  for (const auto& attack : attacks()) {
    SCOPED_TRACE(attack.what);
    TempDir tmp;
    const fs::path outside = tmp / "outside";
    const fs::path dest = tmp / "dest";
    testing::write_text(outside / "keep.txt", "original");
    fs::create_directories(outside / "sub");
    const auto before = snapshot(outside);

    const Status result = attack.run(tmp, outside, dest);
    if (attack.refused_with_error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(attack.error_prefix)) << result.error();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      std::set<std::string> held;
      // fs::relative resolves links, so a link left in the destination would be listed under its
      // target's path and fail the comparison.
      for (const auto& e : fs::recursive_directory_iterator(dest)) held.insert(fs::relative(e.path(), dest).string());
      EXPECT_EQ(held, attack.dest_after);
      // Catches a later entry that overwrote the good file, which the set of names alone would not
      // show.
      if (held.contains("ok.txt")) {
        EXPECT_EQ(testing::read_text(dest / "ok.txt"), "ok");
      }
    }
    EXPECT_EQ(snapshot(outside), before);
    EXPECT_FALSE(fs::exists(tmp / "evil"));
    EXPECT_FALSE(fs::exists(outside / "evil"));
    // Whatever was written stays inside the destination and small.
    std::uintmax_t written = 0;
    // A refusal can come before the destination is created, and iterating a missing folder throws.
    // is_regular_file follows links, hence the extra test that keeps linked files out of the sum.
    if (fs::exists(dest))
      for (const auto& e : fs::recursive_directory_iterator(dest))
        if (e.is_regular_file() && !e.is_symlink()) written += e.file_size();
    // 64 MiB is less than the 258 MiB the ZIP bomb's budget allows, so a partly written zeros.bin
    // of that size must not be left behind.
    EXPECT_LE(written, 64u << 20);
  }
}

}  // namespace
}  // namespace zentrova::runtime
