/*
 * Checks that a downloaded release is accepted only with a matching signature from a trusted key,
 * using signature files that the minisign tool writes itself. Each test gets two fresh key pairs
 * and one packed release, and the cases vary the signature, the archive or the signing key.
 * Signature and key texts go through base64 and their parsers, then meet the archive's digest and
 * the offered file name in the verifier. The last test covers the source of the trusted keys.
 * minisign and tar must be installed, because the fixture runs them through the shell.
 */
#include <gtest/gtest.h>

#include <optional>

#include "release_fixture.h"
#include "support/temp_dir.h"
#include "update/release_signature.h"

namespace zentrova::update {
namespace {

using namespace testing;
using zentrova::testing::ScopedEnv;
using zentrova::testing::TempDir;

constexpr const char* kOffered = "zentrova-5.1.0-linux-x86_64.tar.xz";

Blake2b512Digest digest_of(const std::string& bytes) {
  // The digest must not depend on how the bytes are split. substr shortens the last chunk when the
  // size is no multiple of 7.
  Blake2b512 h;
  // Fed in uneven chunks, as a download arrives.
  for (std::size_t at = 0; at < bytes.size(); at += 7) h.update(std::string_view(bytes).substr(at, 7));
  return h.finish();
}

// The first step that fails gives the error, and the key passed in is the only one trusted.
Status verify(const std::string& signature_file, const std::string& archive, const std::string& name,
              const MinisignKey& trusted) {
  auto sig = parse_release_signature(base64(signature_file));
  if (!sig) return fail(sig.error());
  auto key = parse_release_public_key(trusted.key_text());
  if (!key) return fail(key.error());
  return verify_release_signature(*sig, digest_of(archive), name, {*key});
}

class ReleaseSignature : public ::testing::Test {
 protected:
  ReleaseSignature() {
    key = make_minisign_key(tmp.path() / "key");
    other = make_minisign_key(tmp.path() / "other");
    fs::create_directories(tmp.path() / "out");
    archive_path = pack_release(tmp.path() / "out", kOffered, release_tree("5.1.0"));
    archive = read_text(archive_path);
  }
  // Declared first so that it outlives the other members; the paths below lie inside it.
  TempDir tmp;
  MinisignKey key, other;
  fs::path archive_path;
  std::string archive;
};

TEST_F(ReleaseSignature, MinisignFilesVerifyAndEveryAlterationIsRefused) {
  // All three calls write the same .minisig file beside the archive, so each text is kept in a
  // string before the next call replaces it.
  const std::string genuine = minisign_sign(key, archive_path);
  const std::string legacy = minisign_sign(key, archive_path, true);
  const std::string by_other = minisign_sign(other, archive_path);
  // A genuine older release, renamed to the offered version's name.
  const fs::path older = pack_release(tmp.path() / "out", "zentrova-5.0.0-linux-x86_64.tar.xz", release_tree("5.0.0"));
  const std::string older_signature = minisign_sign(key, older);

  std::string flipped = archive;
  // One changed bit keeps the length the same, so only the digest can show the difference.
  flipped[flipped.size() / 2] ^= 0x01;
  // The trusted comment names another file; its global signature no longer matches.
  std::string altered = genuine;
  altered.replace(altered.find("file:"), 5, "file:x");

  struct Case {
    const char* name;
    std::string signature;
    std::string archive;
    std::optional<std::string> error;
  };
  // The last case carries a genuine signature over its own bytes, so the file name in the trusted
  // comment is the only thing that refuses it. The altered comment fails on its signature before
  // its name is compared.
  const std::vector<Case> cases = {
      {"genuine", genuine, archive, std::nullopt},
      {"flipped byte", genuine, flipped, "update signature verification failed"},
      {"legacy Ed", legacy, archive,
       "update signature uses the legacy algorithm Ed; only prehashed signatures are accepted"},
      {"other key", by_other, archive, "update signature was made by key " + other.id_text() + ", which is not trusted"},
      {"altered trusted comment", altered, archive, "update signature's trusted comment does not verify"},
      {"older archive renamed", older_signature, read_text(older),
       "update signature is for 'zentrova-5.0.0-linux-x86_64.tar.xz', not 'zentrova-5.1.0-linux-x86_64.tar.xz'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = verify(c.signature, c.archive, kOffered, key);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // error() is read only after the result is known to be a failure.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST_F(ReleaseSignature, UnreadableFilesAndKeys) {
  EXPECT_TRUE(parse_release_signature("not base64!").error().starts_with("failed to decode update signature from base64: "));
  EXPECT_EQ(parse_release_signature(base64("untrusted comment: x\nAAAA\n")).error(),
            "update signature is not a signature file");
  const std::string genuine = minisign_sign(key, archive_path);
  // Cutting at the last "trusted" leaves the first two lines, without the trusted comment and the
  // global signature.
  EXPECT_EQ(parse_release_signature(base64(genuine.substr(0, genuine.rfind("trusted")))).error(),
            "update signature is not a signature file");
  EXPECT_EQ(parse_release_public_key(base64(genuine)).error(), "update verify key is not a public-key file");
}

TEST_F(ReleaseSignature, TrustedKeysAreTheEnvironmentKeyThenTheBuiltInOne) {
  EXPECT_EQ(kBuiltinUpdatePublicKey.size(), 152u);
  auto builtin = parse_release_public_key(kBuiltinUpdatePublicKey);
  ASSERT_TRUE(builtin) << builtin.error();
  {
    // Clears the variable for this block only, so the result does not depend on the machine's
    // environment.
    ScopedEnv unset{std::string(kUpdatePubkeyEnv), std::nullopt};
    auto keys = trusted_release_keys();
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].key, builtin->key);
  }
  {
    ScopedEnv env{std::string(kUpdatePubkeyEnv), key.key_text()};
    auto keys = trusted_release_keys();
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ(key_id_text((*keys)[0].key_id), key.id_text());
    EXPECT_EQ((*keys)[1].key, builtin->key);
  }
  {
    ScopedEnv bad{std::string(kUpdatePubkeyEnv), "Zm9v"};
    // An unusable variable fails the whole call; the built-in key is not used in its place.
    EXPECT_EQ(trusted_release_keys().error(),
              "failed to parse update key from 'ZENTROVA_UPDATE_PUBKEY_BASE64': update verify key is not a public-key file");
  }
}

}  // namespace
}  // namespace zentrova::update
