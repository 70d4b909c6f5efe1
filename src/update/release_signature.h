#pragma once
// Signatures of release archives in the minisign file format, verified with OpenSSL.
//
// A verify key is given as the Base64 text (152 characters) of a two-line public-key file: an
// "untrusted comment: " line and the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key.
// A signature is the Base64 text of a four-line signature file: "untrusted comment: ", the Base64 of
// the algorithm ("ED": Ed25519 over the BLAKE2b-512 digest of the archive), the key id and the 64-byte
// signature; "trusted comment: " and its text; the Base64 of the global signature, Ed25519 over the
// signature bytes followed by the trusted comment's text. The trusted comment's tab-separated
// "file:" field names the signed archive. Pure computations; thread-safe.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zentrova::update {

// An additional trusted key in the 152-character form. Unset when missing, not valid UTF-8 or blank.
inline constexpr std::string_view kUpdatePubkeyEnv = "ZENTROVA_UPDATE_PUBKEY_BASE64";

// The built-in key in the 152-character form. Its private half is not kept anywhere until releases
// are published, so nothing verifies under it yet.
extern const std::string_view kBuiltinUpdatePublicKey;

using KeyId = std::array<unsigned char, 8>;

struct ReleasePublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct ReleaseSignature {
  std::string algorithm;  // the two bytes as read ("ED", or the legacy "Ed")
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

using Blake2b512Digest = std::array<unsigned char, 64>;

// An incremental BLAKE2b-512 digest, fed chunk by chunk while an archive downloads.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void update(std::string_view bytes);
  // The digest of everything fed; the object is spent afterwards.
  Blake2b512Digest finish();

 private:
  void* m_ctx;
};

// The key id as the key file's comment shows it: 16 upper-case hexadecimal digits of the id read as a
// little-endian number.
std::string key_id_text(const KeyId& id);

// Errors: "failed to decode update verify key from base64: <cause>", "update verify key is not a
// public-key file", "update verify key is not an Ed25519 key".
[[nodiscard]] Result<ReleasePublicKey> parse_release_public_key(std::string_view base64_text);

// Errors: "failed to decode update signature from base64: <cause>", "update signature is not a
// signature file".
[[nodiscard]] Result<ReleaseSignature> parse_release_signature(std::string_view base64_text);

// The keys a signature may be made by: the environment key (when set) then the built-in key. Error:
// "failed to parse update key from 'ZENTROVA_UPDATE_PUBKEY_BASE64': <cause>".
[[nodiscard]] Result<std::vector<ReleasePublicKey>> trusted_release_keys();

// Accepts an archive whose digest is `digest` and whose name is `archive_name` when, in this order:
// the algorithm is "ED" ("update signature uses the legacy algorithm Ed; only prehashed signatures are
// accepted", any other: "update signature has an unknown algorithm"); one of `keys` has its key id
// ("update signature was made by key <ID>, which is not trusted"); the global signature verifies
// ("update signature's trusted comment does not verify"); the trusted comment's "file:" field is
// `archive_name` ("update signature is for '<file>', not '<archive_name>'", an absent field reads as
// empty); the signature verifies over the digest ("update signature verification failed").
[[nodiscard]] Status verify_release_signature(const ReleaseSignature& signature, const Blake2b512Digest& digest,
                                              std::string_view archive_name, const std::vector<ReleasePublicKey>& keys);

}  // namespace zentrova::update
