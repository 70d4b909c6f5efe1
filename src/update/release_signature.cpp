/*
 * Reads public keys and signatures in the minisign layout and decides whether a signature vouches
 * for a given archive. Both kinds of file arrive as Base64 text around a small text file whose key
 * and signature lines are Base64 again, so the parsers decode twice and check sizes before copying
 * bytes. verify_release_signature then takes the parsed signature, the keys from
 * trusted_release_keys and a digest that the caller has computed, for which Blake2b512 is the
 * incremental hasher.
 */
#include "update/release_signature.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <memory>

#include "runtime/manifest.h"
#include "runtime/manifest_signature.h"

namespace zentrova::update {

// The Base64 form of a whole key file, read by the same parser as a key from the environment; if
// it stops parsing, trusted_release_keys fails.
const std::string_view kBuiltinUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzU5M0FFMTA3RjU2RTQyNQpSV1FsNUZaL0VLNlRkY2JnbEdzemlBUTg0dnNQ"
    "YTJyWjVkbUpJcVkvSlo5ZXNsT1BLOXc3N3ZURgo=";

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines split at "\n"; one final empty line (after the last line feed) is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\nb" and "a\nb\n" both give two lines,
  // while an empty line in the middle is kept and counts.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t at = text.find('\n', start);
    if (at == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return lines;
}

// bytes must hold at least N bytes, as nothing is checked here; the parsers compare the decoded
// length first.
template <std::size_t N>
void copy_to(std::array<unsigned char, N>& out, std::string_view bytes) {
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned char>(bytes[i]);
}

bool ed25519_verify(const std::array<unsigned char, 32>& key, std::string_view message,
                    const std::array<unsigned char, 64>& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest in OpenSSL, hence the null digest, and the message has to be
  // passed in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; 0 and negative error codes both count as failure.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The value of the tab-separated "file:" field, empty when there is none.
std::string_view file_field(std::string_view comment) {
  // The first match wins: "timestamp:1\tfile:a.tar.xz" gives "a.tar.xz". The field must start with
  // "file:", so the text is not found in the middle of another field.
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t tab = comment.find('\t', start);
    std::string_view field = comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with("file:")) return field.substr(5);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return {};
}

}  // namespace

Blake2b512::Blake2b512() : m_ctx(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_blake2b512(), nullptr);
}
Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }
void Blake2b512::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), bytes.data(), bytes.size());
}
// Ends the hash: call it once, after the last update, since the context is not started again.
Blake2b512Digest Blake2b512::finish() {
  Blake2b512Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out.data(), &len);
  return out;
}

// Prints the bytes from last to first, so an id stored as 01 02 03 04 05 06 07 08 reads
// 0807060504030201.
std::string key_id_text(const KeyId& id) {
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Result<ReleasePublicKey> parse_release_public_key(std::string_view base64_text) {
  auto file = runtime::decode_base64_lenient_padding(base64_text);
  if (!file) return fail("failed to decode update verify key from base64: " + file.error());
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail("update verify key is not a public-key file");
  auto raw = runtime::decode_base64_padded(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 0, 2 and 10 used below.
  if (!raw || raw->size() != 42) return fail("update verify key is not a public-key file");
  if (raw->substr(0, 2) != "Ed") return fail("update verify key is not an Ed25519 key");
  ReleasePublicKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<ReleaseSignature> parse_release_signature(std::string_view base64_text) {
  auto file = runtime::decode_base64_lenient_padding(base64_text);
  if (!file) return fail("failed to decode update signature from base64: " + file.error());
  const auto not_a_file = [] { return fail("update signature is not a signature file"); };
  auto lines = lines_of(*file);
  // The four lines are a comment, the signature, the comment covered by the global signature, and
  // that global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return not_a_file();
  auto sig = runtime::decode_base64_padded(lines[1]);
  auto global = runtime::decode_base64_padded(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature is the bare 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return not_a_file();
  ReleaseSignature out;
  // Stored without a check; verify_release_signature decides which algorithms are accepted.
  out.algorithm = sig->substr(0, 2);
  copy_to(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_to(out.signature, std::string_view(*sig).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_to(out.global_signature, *global);
  return out;
}

Result<std::vector<ReleasePublicKey>> trusted_release_keys() {
  std::vector<ReleasePublicKey> keys;
  if (auto env = runtime::runtime_env_text(std::string(kUpdatePubkeyEnv).c_str())) {
    auto key = parse_release_public_key(*env);
    // A bad key in the environment fails the call instead of being skipped in favour of the
    // built-in one.
    if (!key) return fail("failed to parse update key from '" + std::string(kUpdatePubkeyEnv) + "': " + key.error());
    keys.push_back(*key);
  }
  auto builtin = parse_release_public_key(kBuiltinUpdatePublicKey);
  if (!builtin) return fail(builtin.error());
  // Added after the environment's key, not replaced by it. Should both have the same id, the
  // lookup in verify_release_signature finds the environment's key first.
  keys.push_back(*builtin);
  return keys;
}

Status verify_release_signature(const ReleaseSignature& signature, const Blake2b512Digest& digest,
                                std::string_view archive_name, const std::vector<ReleasePublicKey>& keys) {
  // Case matters: "Ed" is right in a key file, but in a signature it marks one made over the file
  // itself, and "ED" one made over its BLAKE2b hash.
  if (signature.algorithm == "Ed") {
    return fail("update signature uses the legacy algorithm Ed; only prehashed signatures are accepted");
  }
  if (signature.algorithm != "ED") return fail("update signature has an unknown algorithm");
  const ReleasePublicKey* key = nullptr;
  for (const auto& k : keys) {
    if (k.key_id == signature.key_id) {
      key = &k;
      break;
    }
  }
  if (!key) {
    return fail("update signature was made by key " + key_id_text(signature.key_id) + ", which is not trusted");
  }
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this very signature. It is checked first because the file name below is read from
  // that comment.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key->key, global_message, signature.global_signature)) {
    return fail("update signature's trusted comment does not verify");
  }
  // Keeps a valid signature for one archive from being accepted for another, such as a different
  // release. A comment with no file field yields an empty name and is refused for a named archive.
  if (auto file = file_field(signature.trusted_comment); file != archive_name) {
    return fail(fmt::format("update signature is for '{}', not '{}'", file, archive_name));
  }
  const std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  // The signed message is the 64-byte digest, so the archive itself is not needed here.
  if (!ed25519_verify(key->key, digest_bytes, signature.signature)) return fail("update signature verification failed");
  return {};
}

}  // namespace zentrova::update
