#pragma once
// The runtime manifest's Ed25519 signature: the exact text that is signed, the strict Base64 both the
// signature and the verifying keys are written in, the accepted keys and the order they are tried in.
// Pure computations over the manifest, one constant key and one environment variable; thread-safe.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/runtime_records.h"

namespace zentrova::runtime {

// An additional trusted key, Base64 of the 32 raw bytes or of the 44-byte SubjectPublicKeyInfo. Unset
// when missing, not valid UTF-8 or blank.
inline constexpr std::string_view kManifestPubkeyEnv = "ZENTROVA_JS_RUNTIME_MANIFEST_PUBKEY_BASE64";

// The publisher's key as a PEM public key (113 characters, three lines each ended by a line feed).
extern const std::string_view kBuiltinManifestPublicKeyPem;

using Ed25519PublicKey = std::array<unsigned char, 32>;

// The signed message: the manifest without `signature`, written compactly from the parsed values with
// keys in record order. Absent optional values and empty artifact lists are left out with their keys;
// numbers are plain decimals; strings escape only '"', '\\' and the characters below U+0020 ("\b",
// "\f", "\n", "\r", "\t", else "\u00xx" in lower case), everything else is written as UTF-8.
[[nodiscard]] std::string unsigned_manifest_text(const records::JsRuntimeManifest& manifest);

// Strict Base64 with the standard alphabet, after trimming white space at both ends: first with "="
// padding to a multiple of four required, then without padding (no "=" at all). Any character outside
// the alphabet (a line break inside the text included) and non-zero final bits are refused. The error
// is the second attempt's description.
[[nodiscard]] Result<std::string> decode_base64_lenient_padding(std::string_view text);
// The padded form only.
[[nodiscard]] Result<std::string> decode_base64_padded(std::string_view text);

// 32 bytes are the key; 44 bytes must begin with the DER header of an Ed25519 SubjectPublicKeyInfo.
// Errors: "manifest verify key 44-byte payload is not an Ed25519 SPKI value", "manifest verify key
// must decode to 32-byte raw key or 44-byte Ed25519 SPKI payload, got <n>".
[[nodiscard]] Result<Ed25519PublicKey> parse_manifest_verify_key_bytes(std::string_view bytes);
// Trims, decodes (as decode_base64_lenient_padding) and applies parse_manifest_verify_key_bytes.
// Decoding error: "failed to decode manifest verify key from base64: <description>".
[[nodiscard]] Result<Ed25519PublicKey> decode_manifest_verify_key_base64(std::string_view text);

// Decodes the key as a compressed Edwards point of edwards25519; fails with a description when the y
// coordinate is out of range or no x exists for it. OpenSSL accepts such keys and only fails later.
[[nodiscard]] Status check_ed25519_point(const Ed25519PublicKey& key);

// Accepts the manifest when its signature verifies under the environment key (when set) or the
// built-in key, tried in that order. Errors: the signature's decoding or length, a key that cannot be
// read ("failed to parse manifest key from 'ZENTROVA_JS_RUNTIME_MANIFEST_PUBKEY_BASE64': …"), a key
// that is no curve point ("invalid manifest verifying key: …", no further key is tried), and
// "manifest signature verification failed".
[[nodiscard]] Status verify_manifest_signature(const records::JsRuntimeManifest& manifest);

// The same rule with the built-in key's PEM and the environment key's text given by the caller (the
// text as runtime_env_text returns it: none means unset).
[[nodiscard]] Status verify_manifest_signature_with_keys(const records::JsRuntimeManifest& manifest,
                                                         std::string_view builtin_pem,
                                                         const std::optional<std::string>& env_key_text);

}  // namespace zentrova::runtime
