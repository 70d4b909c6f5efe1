/*
 * Checks how a signed runtime manifest is accepted or refused, from JSON text to the exact error
 * message. Most tests parse a manifest, which is then rewritten as one fixed signed text, and
 * check its signature against an optional environment key and then a built-in PEM key. They share
 * the golden files, whose signer is not the real built-in key, so a success needs the golden key
 * passed in one of those two places. The remaining tests take the lower steps alone: the signed
 * text, the curve point check and Base64 decoding.
 */
#include "runtime/manifest_signature.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <functional>
#include <optional>
#include <string>

#include "runtime/manifest.h"
#include "support/temp_dir.h"

namespace zentrova::runtime {
namespace {

using nlohmann::json;
using testing::ScopedEnv;

// The committed vector (tests/runtime/golden/make-vector.sh): a manifest written out of order, with
// white space, unknown keys, escaped slashes and nulls; the text an independent writer produced from
// it; its signature, made by the openssl tool over that text; and the public key.
const std::string kGolden = std::string(ZENTROVA_SOURCE_DIR) + "/tests/runtime/golden/";

std::string golden(const std::string& name) { return testing::read_text(kGolden + name); }

// EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL, which
// the extra byte holds. It returns the count without the NUL, so 32 input bytes take a buffer of
// 45 and give a string of 44.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Gives the unpadded form of a value: 32 bytes encode to 44 characters with one '=', so 43 remain.
// Only the very end is looked at, so a trailing newline would keep the padding in place.
std::string strip_padding(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::string pem_of(const std::string& spki_base64) {
  return "-----BEGIN PUBLIC KEY-----\n" + spki_base64 + "\n-----END PUBLIC KEY-----\n";
}

// A fresh Ed25519 public key in SPKI Base64 (the private half is dropped at once).
std::string fresh_key_base64() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // The checks here are EXPECT because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns a string.
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
  unsigned char raw[32];
  // Goes in as the room in the buffer and comes back as the number of bytes written, 32 for
  // Ed25519.
  size_t len = sizeof raw;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, raw, &len), 1);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return base64(std::string(reinterpret_cast<const char*>(raw), len));
}

// A 32-byte key whose y coordinate is `y` (little endian) and whose sign bit is clear.
std::string key_with_y(unsigned char y) {
  std::string raw(32, '\0');
  raw[0] = static_cast<char>(y);
  return base64(raw);
}

// A parse failure is recorded but does not stop the caller, which goes on with an empty manifest.
// The error is read only when the check fails, as gtest evaluates the streamed part only then.
records::JsRuntimeManifest parse(const std::string& text) {
  auto m = parse_and_validate_manifest(text);
  EXPECT_TRUE(m.has_value()) << m.error();
  return m.value_or(records::JsRuntimeManifest{});
}

TEST(ManifestSignature, GoldenVectorTextAndSignature) {
  const auto manifest = parse(golden("manifest.json"));
  // Compared byte for byte before any key is used, so a fault in the text shows up apart from a
  // fault in the verification.
  EXPECT_EQ(unsigned_manifest_text(manifest), golden("signed-text.txt"));

  const std::string key = golden("public-key-spki.b64");
  // The built-in key did not sign the vector, so this passes through the environment key, and the
  // next call through the PEM alone.
  EXPECT_EQ(verify_manifest_signature_with_keys(manifest, kBuiltinManifestPublicKeyPem, key), Status{});
  EXPECT_EQ(verify_manifest_signature_with_keys(manifest, pem_of(key), std::nullopt), Status{});
  // Through the environment, as the install and the plan read it.
  {
    // The blank and the newline around the key must be ignored for this to pass.
    ScopedEnv env(std::string(kManifestPubkeyEnv), " " + key + "\n");
    EXPECT_EQ(verify_manifest_signature(manifest), Status{});
  }
  {
    // Without an environment key only the real built-in key is left, and it does not match the
    // golden signature.
    ScopedEnv env(std::string(kManifestPubkeyEnv), std::nullopt);
    EXPECT_EQ(verify_manifest_signature(manifest), Status(fail("manifest signature verification failed")));
  }
  {
    ScopedEnv env(std::string(kManifestPubkeyEnv), "   ");  // blank counts as unset
    EXPECT_EQ(verify_manifest_signature(manifest), Status(fail("manifest signature verification failed")));
  }
}

TEST(ManifestSignature, DocumentVariantsAndSignatureForms) {
  const json doc = json::parse(golden("manifest.json"));
  const std::string sig = doc["signature"];
  const std::string key = golden("public-key-spki.b64");
  auto signature_of = [](std::string_view bytes) { return base64(bytes); };
  const std::string sig_bytes = decode_base64_lenient_padding(sig).value();

  struct Case {
    // Each row edits its own copy of the document. The whole status is compared, so the wording of
    // the errors is pinned as well.
    std::string name;
    std::function<void(json&)> change;
    Status expected;
  };
  const Status ok{};
  const Status mismatch = fail("manifest signature verification failed");
  // Two kinds of failure are told apart. A signature that does not decode, or is not 64 bytes
  // long, gets its own message, while any change to a signed value ends in the general mismatch.
  // White space is dropped only around the signature: the line break put after 40 characters is
  // reported at offset 40.
  const Case cases[] = {
      {"compact, reordered once more", [](json&) {}, ok},
      {"absent keys instead of nulls",
       [](json& d) {
         // Both keys are null in the golden file, and leaving them out gives the same signed text.
         d["entries"][0].erase("url");
         d["entries"][1].erase("node");
       },
       ok},
      {"signature without padding", [&](json& d) { d["signature"] = strip_padding(sig); }, ok},
      {"signature with white space around", [&](json& d) { d["signature"] = "\n " + sig + " \t"; }, ok},
      {"signature with a line break inside", [&](json& d) { d["signature"] = sig.substr(0, 40) + "\n" + sig.substr(40); },
       fail("failed to decode manifest signature from base64: invalid symbol byte 0x0A at offset 40")},
      {"signature of 63 bytes", [&](json& d) { d["signature"] = signature_of(sig_bytes.substr(0, 63)); },
       fail("manifest signature must be 64 bytes after decode, got 63")},
      {"signature of 65 bytes", [&](json& d) { d["signature"] = signature_of(sig_bytes + "x"); },
       fail("manifest signature must be 64 bytes after decode, got 65")},
      {"another signature byte",
       [&](json& d) {
         std::string b = sig_bytes;
         // One bit is flipped and the length stays 64, so the length check passes and the
         // verification itself must refuse it.
         b[10] = static_cast<char>(b[10] ^ 1);
         d["signature"] = signature_of(b);
       },
       mismatch},
      {"publishedAt changed", [](json& d) { d["publishedAt"] = "2026-01-02T03:04:06Z"; }, mismatch},
      {"size changed", [](json& d) { d["entries"][0]["node"]["downloadBytes"] = 29000001; }, mismatch},
      {"unknown key inside an artifact", [](json& d) { d["entries"][0]["node"]["mirror"] = "x"; }, ok},
      {"checksum letters lowered",
       [](json& d) {
         // Hex case carries no meaning for a checksum, but the text is signed as written and not
         // normalised.
         d["entries"][0]["node"]["sha256"] = "ab7a0e6e0e1a6b2f1d0c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a39281706";
       },
       mismatch},
      {"legacy url given as empty", [](json& d) { d["entries"][0]["url"] = ""; }, mismatch},
      {"browser order swapped",
       [](json& d) {
         // Order counts inside arrays, unlike the order of object keys, which the first row shows
         // to be free.
         auto& a = d["entries"][0]["playwrightArtifacts"];
         std::swap(a[0], a[1]);
       },
       mismatch},
      {"entry dropped", [](json& d) { d["entries"].erase(1); }, mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json d = doc;
    c.change(d);
    // dump() writes object keys sorted and without white space, so even the unchanged row differs
    // from the golden file. Each edited document must still pass validation, or parse() records a
    // failure.
    const auto manifest = parse(d.dump());
    EXPECT_EQ(verify_manifest_signature_with_keys(manifest, kBuiltinManifestPublicKeyPem, key), c.expected);
  }
  // Escapes are read, not signed: "\u002F" is the slash itself, "\u0020" a changed value.
  std::string text = golden("manifest.json");
  // These edits work on the raw text, because a trip through json would lose the way the escapes
  // are spelled.
  const std::string plain = "\"publishedAt\": \"2026-01-02T03:04:05Z\"";
  // Guards the replace below, which would throw if the position were npos.
  ASSERT_NE(text.find(plain), std::string::npos);
  text.replace(text.find(plain), plain.size(), "\"publishedAt\": \"2026-01-02T03:04:05Z\\u0020\"");
  EXPECT_EQ(verify_manifest_signature_with_keys(parse(text), kBuiltinManifestPublicKeyPem, key), mismatch);
  text = golden("manifest.json");
  const std::string url = "https:\\/\\/runtime.example.test\\/node";
  ASSERT_NE(text.find(url), std::string::npos);
  // Mixes upper-case, lower-case and unescaped forms of the slash. All read as the same URL, so
  // the signature still holds.
  text.replace(text.find(url), url.size(), "https:\\u002F\\u002fruntime.example.test/node");
  EXPECT_EQ(verify_manifest_signature_with_keys(parse(text), kBuiltinManifestPublicKeyPem, key), ok);
}

// Builds the structs by hand, so values that a parsed manifest might not be allowed to hold can be
// tried too.
TEST(ManifestSignature, SignedTextOfOptionalAndEmptyValues) {
  records::JsRuntimeManifest m;
  m.schema_version = 7;
  m.published_at = "t";
  EXPECT_EQ(unsigned_manifest_text(m), R"({"schemaVersion":7,"publishedAt":"t","entries":[]})");

  records::JsRuntimeManifestEntry e;
  e.runtime_version = "r";
  e.platform = "p";
  e.installed_bytes = 5;
  m.entries = {e};
  // Plain strings such as nodeVersion are written even when empty, while optional fields without a
  // value leave no key at all.
  EXPECT_EQ(unsigned_manifest_text(m),
            R"({"schemaVersion":7,"publishedAt":"t","entries":[{"runtimeVersion":"r","nodeVersion":"",)"
            R"("playwrightVersion":"","platform":"p","installedBytes":5}]})");
  // An optional that holds "" or 0 is present and therefore written, at its fixed place before
  // installedBytes. This is why an empty url breaks a signature made over a null one.
  m.entries[0].url = "";
  m.entries[0].download_bytes = 0;
  EXPECT_EQ(unsigned_manifest_text(m),
            R"({"schemaVersion":7,"publishedAt":"t","entries":[{"runtimeVersion":"r","nodeVersion":"",)"
            R"("playwrightVersion":"","platform":"p","url":"","downloadBytes":0,"installedBytes":5}]})");
}

TEST(ManifestSignature, KeysAndTheirOrder) {
  const auto manifest = parse(golden("manifest.json"));
  const std::string key = golden("public-key-spki.b64");
  // The 44 bytes are a 12-byte SPKI header followed by the 32-byte raw key.
  const std::string raw_key = base64(decode_base64_lenient_padding(key).value().substr(12));
  const std::string other = fresh_key_base64();
  // Put before errors met while reading the environment key; errors of the built-in PEM and of the
  // curve check come without it.
  const std::string kPrefix = "failed to parse manifest key from 'ZENTROVA_JS_RUNTIME_MANIFEST_PUBKEY_BASE64': ";
  std::string wrong_header = decode_base64_lenient_padding(key).value();
  // Index 8 lies inside the 12-byte header, so the length stays 44 and only the header comparison
  // can refuse it.
  wrong_header[8] = 0x71;  // the algorithm of another curve
  const std::string discarded(kBuiltinManifestPublicKeyPem);

  struct Case {
    std::string name;
    std::string builtin_pem;
    std::optional<std::string> env;
    Status expected;
  };
  // The environment key is tried first. If it cannot be decoded or is off the curve, verification
  // ends there, even with a good built-in key; if it is usable but did not sign, the built-in key
  // gets its turn. The PEM body is held to stricter Base64 than the environment value: without its
  // one '=' the 60 characters become 59 and are refused.
  const Case cases[] = {
      {"environment key, 44 bytes", discarded, key, {}},
      {"environment key, 32 raw bytes without padding", discarded, strip_padding(raw_key), {}},
      {"built-in key alone", pem_of(key), std::nullopt, {}},
      {"built-in key is the second candidate", pem_of(key), other, {}},
      {"neither key signed it", discarded, other, fail("manifest signature verification failed")},
      {"unusable environment key fails even a good built-in key", pem_of(key), "not base64!",
       fail(kPrefix + "failed to decode manifest verify key from base64: invalid symbol byte 0x20 at offset 3")},
      {"44 bytes with another header", pem_of(key), base64(wrong_header),
       fail(kPrefix + "manifest verify key 44-byte payload is not an Ed25519 SPKI value")},
      {"33 bytes", pem_of(key), base64(std::string(33, 'k')),
       fail(kPrefix + "manifest verify key must decode to 32-byte raw key or 44-byte Ed25519 SPKI payload, got 33")},
      // y = 2 has no x on the curve: the first candidate stops the verification.
      {"environment key off the curve", pem_of(key), key_with_y(2),
       fail("invalid manifest verifying key: no curve point has this y coordinate")},
      // y = 1 is a point (the neutral element): it is tried and fails, then the built-in key.
      {"environment key on the curve, wrong", discarded, key_with_y(1), fail("manifest signature verification failed")},
      {"environment key on the curve, built-in right", pem_of(key), key_with_y(1), {}},
      {"built-in PEM without a body", "-----BEGIN PUBLIC KEY-----\r\n-----END PUBLIC KEY-----\r\n", std::nullopt,
       fail("manifest public key PEM has empty body")},
      {"built-in PEM body without padding", pem_of(strip_padding(key)), std::nullopt,
       fail("failed to decode manifest public key PEM body: invalid length 59: padding to a multiple of 4 required")},
      {"built-in PEM with CRLF lines",
       "-----BEGIN PUBLIC KEY-----\r\n" + key + "\r\n-----END PUBLIC KEY-----\r\n",
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_manifest_signature_with_keys(manifest, c.builtin_pem, c.env), c.expected);
  }
}

TEST(ManifestSignature, BuiltInKeyIsAnEd25519PemOnTheCurve) {
  const std::string_view pem = kBuiltinManifestPublicKeyPem;
  // 27 characters of header line, 60 of Base64 and 26 of footer with its newlines; the substr
  // below relies on this split.
  EXPECT_EQ(pem.size(), 113u);
  EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_TRUE(pem.ends_with("\n-----END PUBLIC KEY-----\n"));
  auto key = decode_manifest_verify_key_base64(pem.substr(27, 60));
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(check_ed25519_point(*key), Status{});
}

TEST(ManifestSignature, PointDecoding) {
  // Reads exactly 32 bytes, so the string passed in must be at least that long.
  auto key = [](std::string bytes) {
    Ed25519PublicKey k{};
    for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(bytes[i]);
    return k;
  };
  std::string y1(32, '\0');
  y1[0] = 1;
  EXPECT_EQ(check_ed25519_point(key(y1)), Status{});
  // The top bit of the last byte is the sign of x. For y = 1 the curve equation gives x = 0, which
  // has no negative twin, so the set bit is refused.
  y1[31] = static_cast<char>(0x80);  // x = 0 with the sign bit set
  EXPECT_EQ(check_ed25519_point(key(y1)), Status(fail("x is zero but its sign bit is set")));
  std::string y2(32, '\0');
  y2[0] = 2;
  EXPECT_EQ(check_ed25519_point(key(y2)), Status(fail("no curve point has this y coordinate")));
  // The prime is 2^255 - 19, so this value is 18 too large. The last byte becomes 0x7f to keep the
  // sign bit out of it.
  std::string p(32, '\xff');  // 2^255 - 1 is above the prime
  p[31] = 0x7f;
  EXPECT_EQ(check_ed25519_point(key(p)), Status(fail("y coordinate is not below the field prime")));
  auto golden_key = decode_manifest_verify_key_base64(golden("public-key-spki.b64"));
  ASSERT_TRUE(golden_key.has_value());
  EXPECT_EQ(check_ed25519_point(*golden_key), Status{});
}

TEST(ManifestSignature, StrictBase64) {
  struct Case {
    std::string text;
    Result<std::string> expected;
  };
  // Text is tried with padding required and then with none allowed, so "Zg==" and "Zg" both give
  // "f". In "Zg" the last symbol is 32, binary 100000, whose four spare bits are zero; 'h' is 33
  // and leaves a one there, so it is refused. Five symbols can never be right, since the fifth
  // carries only six bits. The URL-safe symbols '-' and '_' are not accepted.
  const Case cases[] = {
      {"Zm9v", "foo"},
      {"Zm8=", "fo"},
      {"Zm8", "fo"},
      {"Zg==", "f"},
      {"Zg", "f"},
      {" \tZm9vYg==\r\n", "foob"},
      {"", ""},
      // Both attempts fail; the second one's description is given.
      {"Zh==", fail("invalid padding at offset 2: no padding allowed")},
      {"Zh", fail("invalid last symbol 'h' at offset 1: its unused bits are not zero")},
      {"Zg=", fail("invalid padding at offset 2: no padding allowed")},
      {"Zg=a", fail("invalid padding at offset 2: no padding allowed")},
      {"Zm9vZ", fail("invalid length 5")},
      {"Zm 9v", fail("invalid symbol byte 0x20 at offset 2")},
      {"Zm9v\nYg==", fail("invalid symbol byte 0x0A at offset 4")},
      {"Zm9v-_", fail("invalid symbol '-' at offset 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_lenient_padding(c.text), c.expected);
  }
}

}  // namespace
}  // namespace zentrova::runtime
