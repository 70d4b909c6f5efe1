#pragma once
// Release archives and their signatures made at test time: tar for the archives, Debian's minisign for
// key pairs and signature files (keys without a password), so the verifier reads the tool's own files.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "support/manifest_signer.h"
#include "support/temp_dir.h"

namespace zentrova::update::testing {

namespace fs = std::filesystem;
using zentrova::testing::read_text;
using zentrova::testing::write_text;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void run_or_fail(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

inline std::string base64(const std::string& bytes) { return zentrova::testing::ManifestSigner::base64(bytes); }

// One minisign key pair in `dir`.
struct MinisignKey {
  fs::path public_file, secret_file;
  // The verify key in the 152-character form.
  std::string key_text() const { return base64(read_text(public_file)); }
  // The key id as the public-key file's comment shows it.
  std::string id_text() const {
    // The comment line ends with the id in hexadecimal, without leading zeros.
    std::string first = read_text(public_file).substr(0, read_text(public_file).find('\n'));
    std::string id = first.substr(first.rfind(' ') + 1);
    return std::string(16 - std::min<std::size_t>(16, id.size()), '0') + id;
  }
};

inline MinisignKey make_minisign_key(const fs::path& dir) {
  fs::create_directories(dir);
  MinisignKey k{dir / "key.pub", dir / "key.sec"};
  run_or_fail("minisign -G -W -f -p " + shell_quote(k.public_file.string()) + " -s " + shell_quote(k.secret_file.string()));
  return k;
}

// Signs `file` (the trusted comment's file: is its name); `legacy` makes the unhashed "Ed" form.
// Answers the signature file's text.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, bool legacy = false) {
  const fs::path sig = file.string() + ".minisig";
  run_or_fail(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + shell_quote(key.secret_file.string()) + " -m " +
              shell_quote(file.string()) + " -x " + shell_quote(sig.string()));
  return read_text(sig);
}

// A release tree: relative path to content. The default is the release layout with its marker.
using Tree = std::map<std::string, std::string>;

inline Tree release_tree(const std::string& version) {
  return {{"bin/zentrova", "#!/bin/sh\necho " + version + "\n"},
          {"lib/zentrova/module.so", "module " + version},
          {"share/zentrova/portfolios/sample.ztvdb", "sample"},
          {"zentrova-install.json", R"({"owner":"self-updater","platform":"linux-x86_64"})"}};
}

inline void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, content] : tree) write_text(root / rel, content);
  if (fs::exists(root / "bin/zentrova")) {
    fs::permissions(root / "bin/zentrova", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  }
}

// Packs `tree` as `dir`/`name` (a tar.xz with the tree at its top) and answers the archive's path.
inline fs::path pack_release(const fs::path& dir, const std::string& name, const Tree& tree) {
  const fs::path src = dir / (name + ".tree");
  fs::remove_all(src);
  write_tree(src, tree);
  const fs::path archive = dir / name;
  run_or_fail("tar -cJf " + shell_quote(archive.string()) + " -C " + shell_quote(src.string()) + " .");
  return archive;
}

}  // namespace zentrova::update::testing
