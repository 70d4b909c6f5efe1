// Extraction where the archive asks for too much: write bits for group and others, links that lead
// out only as a chain, and a kernel or sandbox that refuses openat2.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "runtime/archive.h"
#include "runtime/archive_test_support.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace test;

// Keeps the setuid, setgid and sticky bits along with the nine permission bits and drops the file
// type, so a surviving special bit makes a comparison fail.
mode_t perm_of(const fs::path& p) { return mode_of(p) & 07777; }

// A tar of (name, kind, mode, link) entries, regular files holding "x".
std::string tar_of(TempDir& tmp, const std::string& mode, const std::string& entries) {
  // The entries are pasted in as Python source, and callers split them over adjacent C++ literals,
  // so each piece but the last must end in its own comma.
  return python_fixture(tmp, R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], ')PY" +
                                 mode + R"PY(') as t:
    for name, kind, perm, link in [)PY" +
                                 entries + R"PY(]:
        i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.mode = perm
        i.size = 1 if kind == tarfile.REGTYPE else 0
        t.addfile(i, io.BytesIO(b'x') if kind == tarfile.REGTYPE else None)
)PY");
}

// Whatever an archive asks for, nothing it unpacks is writable by group or others.
TEST(ArchiveHardening, WriteBitsForGroupAndOthersAreMasked) {
  // One archive format with its extraction call and the exact permissions expected afterwards.
  struct Case {
    std::string what;
    std::function<Status(TempDir&, const fs::path&)> extract;
    // Paths are relative to the destination, and the modes are compared whole, special bits
    // included.
    std::vector<std::pair<std::string, mode_t>> want;
  };
  const Case cases[] = {
      {"zip",
       [](TempDir&, const fs::path& dest) {
         auto b = roomy();
         auto dos = stored_entry("dos.txt", "d");
         dos.made_by = 20;  // DOS host, no read-only attribute
         // With no mode recorded in the attributes the extractor has to supply one; 0644 is
         // expected.
         dos.external_attributes = 0;
         // 0100666 is the regular-file type plus 0666. Clearing 022 turns 0666 into 0644 and 0777
         // into 0755, so the execute bits stay.
         return extract_zip_bytes(
             build_zip({stored_entry("open.txt", "o", 0100666), stored_entry("tool", "t", 0100777), dos}), dest, b);
       },
       {{"open.txt", 0644}, {"tool", 0755}, {"dos.txt", 0644}}},
      {"tar.xz",
       [](TempDir& tmp, const fs::path& dest) {
         auto b = roomy();
         // The 0o4777 entry also carries setuid, and the expected 0755 shows that this bit is
         // dropped with the write bits.
         return extract_tar_xz_bytes(tar_of(tmp, "w:xz",
                                            "('d', tarfile.DIRTYPE, 0o777, ''), ('d/f', tarfile.REGTYPE, 0o666, ''),"
                                            "('d/x', tarfile.REGTYPE, 0o4777, '')"),
                                     dest, b);
       },
       {{"d", 0755}, {"d/f", 0644}, {"d/x", 0755}}},
      {"npm",
       [](TempDir& tmp, const fs::path& dest) {
         auto b = roomy();
         // The leading "package" folder becomes "pkg" below the destination, which is why the
         // expected paths start with pkg/.
         return extract_npm_tarball_bytes(tar_of(tmp, "w:gz",
                                                 "('package/lib', tarfile.DIRTYPE, 0o775, ''),"
                                                 "('package/lib/i.js', tarfile.REGTYPE, 0o664, '')"),
                                          "pkg", dest, b);
       },
       {{"pkg/lib", 0755}, {"pkg/lib/i.js", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path dest = tmp / "dest";
    const Status done = c.extract(tmp, dest);
    ASSERT_TRUE(done.has_value()) << done.error();
    // EXPECT rather than ASSERT, so one wrong mode does not hide the others.
    for (const auto& [rel, mode] : c.want) EXPECT_EQ(perm_of(dest / rel), mode) << rel;
  }
}

// Links inside a package may lead to other links of the package as long as the chain ends inside;
// a chain that climbs out is refused, in either entry order, though each link text alone stays in.
TEST(ArchiveHardening, NpmLinkChainsAreFollowedToTheirEnd) {
  TempDir tmp;
  const fs::path modules = tmp / "dest" / "node_modules";
  // One budget serves the good package and all the refused ones, so it must have room for their
  // sum.
  auto b = roomy();
  // `again` is the long chain: bin/here is '.', so bin/here/here is still bin, and
  // bin/here/here/cli is bin/cli, which leads to ../lib/cli.js. `alias` reaches the same file
  // through bin/cli.
  const std::string fine = tar_of(tmp, "w:gz",
                                  "('package/lib/cli.js', tarfile.REGTYPE, 0o644, ''),"
                                  "('package/bin/cli', tarfile.SYMTYPE, 0o777, '../lib/cli.js'),"
                                  "('package/alias', tarfile.SYMTYPE, 0o777, 'bin/cli'),"
                                  "('package/bin/here', tarfile.SYMTYPE, 0o777, '.'),"
                                  "('package/again', tarfile.SYMTYPE, 0o777, 'bin/here/here/cli')");
  auto unpacked = extract_npm_tarball_bytes(fine, "good", modules, b);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
  // These reads go through the links, so they succeed only if every link of the chain was created
  // and ends at the file holding "x".
  EXPECT_EQ(read_bytes(modules / "good/alias"), "x");
  EXPECT_EQ(read_bytes(modules / "good/again"), "x");

  // Each row gives the entries and the start of the link name expected in the error. In the first,
  // d/up/.. looks like d as text, but d/up is the package root, so the real end is the folder
  // above it. The second has the same climb with the link stored before the one it depends on. The
  // third is a loop, which has no end to check. An empty name accepts whichever link is reported.
  const std::pair<std::string, std::string> refused[] = {
      {"('package/d/up', tarfile.SYMTYPE, 0o777, '..'), ('package/out', tarfile.SYMTYPE, 0o777, 'd/up/..')", "out"},
      {"('package/out', tarfile.SYMTYPE, 0o777, 'd/up/../x'), ('package/d/up', tarfile.SYMTYPE, 0o777, '..')", "out"},
      {"('package/a', tarfile.SYMTYPE, 0o777, 'b'), ('package/b', tarfile.SYMTYPE, 0o777, 'a')", ""},
      {"('package/d', tarfile.SYMTYPE, 0o777, 'e'), ('package/e/l', tarfile.SYMTYPE, 0o777, '..'),"
       "('package/d/l2', tarfile.SYMTYPE, 0o777, '..')",
       ""},
  };
  int n = 0;
  for (const auto& [entries, link] : refused) {
    SCOPED_TRACE(entries);
    // A folder of its own for each case, so nothing left by an earlier refusal affects the next.
    const fs::path fresh = tmp / ("case" + std::to_string(++n)) / "node_modules";
    auto result = extract_npm_tarball_bytes(tar_of(tmp, "w:gz", entries), "bad", fresh, b);
    ASSERT_FALSE(result.has_value());
    // The quote after the link name is left open on purpose: with an empty name the prefix then
    // matches any link.
    const std::string prefix = "invalid path in npm tarball for 'bad': link '" + link;
    EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
    EXPECT_TRUE(result.error().ends_with("' points outside the package folder")) << result.error();
  }
}

// Runs `body` on a thread of its own whose system-call filter answers openat2 with ENOSYS, as an old
// kernel or a sandbox does. False when this system does not let a thread install a filter.
bool run_without_openat2(const std::function<void()>& body) {
  // Written by the worker and read after join, which orders the two, so no atomic is needed.
  bool installed = false;
  // An installed filter cannot be removed from a thread, so it goes on a throwaway one and ends
  // with it. The rest of the test process keeps openat2.
  std::thread worker([&] {
    // Loads the system-call number and compares it with openat2. On a match it falls through to
    // the return that fails the call with ENOSYS in its data bits; otherwise it jumps over that
    // one instruction to the return that allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without this flag the kernel refuses a filter from an unprivileged thread. On either early
    // return `body` has not run and `installed` stays false.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return;  // this thread only
    installed = true;
    body();
  });
  worker.join();
  return installed;
}

// The archives are built before the filter is in place, and only extraction and lookup run under
// it. Results are stored and checked afterwards on the main thread, because an ASSERT inside the
// lambda would leave just the lambda.
TEST(ArchiveHardening, ExtractionWalksThePathWhereOpenat2IsRefused) {
  // Members are initialised in the order declared, and both paths are built from `tmp`, so it has
  // to stay first.
  struct {
    TempDir tmp;
    fs::path dest = tmp / "dest";
    fs::path outside = tmp / "outside";
  } box;
  testing::write_text(box.outside / "keep.txt", "original");
  const auto outside_before = snapshot(box.outside);
  const std::string archive = tar_of(
      box.tmp, "w:xz",
      "('node/bin', tarfile.DIRTYPE, 0o755, ''), ('node/bin/node', tarfile.REGTYPE, 0o755, ''),"
      "('node/lib/a/b.js', tarfile.REGTYPE, 0o644, ''),"
      "('node/bin/npm', tarfile.SYMTYPE, 0o777, '../lib/a/b.js')");
  // From dest/bad, two steps up reach the temporary folder, so the link points at the watched
  // `outside` and the second entry aims at keep.txt.
  const std::string hostile = tar_of(
      box.tmp, "w:xz", "('l', tarfile.SYMTYPE, 0o777, '../../outside'), ('l/keep.txt', tarfile.REGTYPE, 0o644, '')");
  const std::string package = tar_of(
      box.tmp, "w:gz",
      "('package/lib/i.js', tarfile.REGTYPE, 0o644, ''),"
      "('package/d/up', tarfile.SYMTYPE, 0o777, '..'), ('package/out', tarfile.SYMTYPE, 0o777, 'd/up/..')");
  ASSERT_FALSE(archive.empty());
  int refused_errno = 0;
  Status plain, through_link, npm;
  // Start out as errors, so a lookup that never ran cannot pass for a success.
  Result<fs::path> binary = fail("not run"), linked_binary = fail("not run");
  const bool ran = run_without_openat2([&] {
    // Confirms that the filter is active on this thread. The null and zero-sized arguments mean
    // the call cannot open anything even if it gets through.
    refused_errno = syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) < 0 ? errno : 0;
    auto b = roomy();
    plain = extract_tar_xz_bytes(archive, box.dest / "good", b);
    through_link = extract_tar_xz_bytes(hostile, box.dest / "bad", b);
    npm = extract_npm_tarball_bytes(package, "pkg", box.dest / "node_modules", b);
    // Looked up under the filter too, so finding the binary is tested without openat2 just as
    // extraction is.
    binary = resolve_extracted_binary(box.dest / "good", "node/bin/node");
    linked_binary = resolve_extracted_binary(box.dest / "good", "node/bin/npm");
  });
  // Must come before the checks below: if the filter was not installed, the results still hold
  // their starting values.
  if (!ran) GTEST_SKIP() << "this system lets no thread install a system-call filter";
  ASSERT_EQ(refused_errno, ENOSYS) << "the filter did not refuse openat2";

  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(read_bytes(box.dest / "good/node/lib/a/b.js"), "x");
  // The link text is kept as the archive gave it, not rewritten to a resolved path.
  EXPECT_EQ(fs::read_symlink(box.dest / "good/node/bin/npm"), "../lib/a/b.js");
  EXPECT_EQ(perm_of(box.dest / "good/node/bin/node"), 0755u);
  ASSERT_TRUE(binary.has_value()) << binary.error();
  EXPECT_EQ(*binary, box.dest / "good/node/bin/node");
  // npm points to a file inside the destination and is still refused, so a binary path that ends
  // in a link is not accepted.
  ASSERT_FALSE(linked_binary.has_value());
  EXPECT_EQ(linked_binary.error(), "invalid extractedBinaryPath 'node/bin/npm'");

  ASSERT_FALSE(through_link.has_value()) << "a file beneath a link is not written through it";
  ASSERT_FALSE(npm.has_value());
  EXPECT_TRUE(npm.error().starts_with("invalid path in npm tarball for 'pkg': link 'out'")) << npm.error();
  EXPECT_EQ(snapshot(box.outside), outside_before);
}

}  // namespace
}  // namespace zentrova::runtime
