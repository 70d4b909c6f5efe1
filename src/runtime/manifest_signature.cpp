/*
 * Rebuilds the text that a manifest's signature covers and verifies an Ed25519 signature over it.
 * The text is written anew from the parsed records, so the layout of the downloaded document plays
 * no part, but member order, escaping and omitted fields must match the signer byte for byte. Keys
 * and signatures arrive as base64, are decoded strictly, and a key is shown to be a point on the
 * curve before it is used. A key from the environment is tried ahead of the built-in one, and a
 * match with either is enough.
 */
#include "runtime/manifest_signature.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "runtime/manifest.h"

namespace zentrova::runtime {

// A key whose private half was discarded: until the publisher's key is set here, only manifests
// signed for the environment key verify.
const std::string_view kBuiltinManifestPublicKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAyLQon6V/0LnnycOiDA3UwBxrnqTx5ACw+IjGaH5cr5o=\n"
    "-----END PUBLIC KEY-----\n";

namespace {

// ---------------------------------------------------------------------------------------------------
// The signed text

class CanonicalWriter {
 public:
  // Begin and end calls must be balanced, and a key must be followed by one value or container;
  // the writer checks neither.
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    string_literal(k);
    m_out.push_back(':');
    // Tells the next separate() call that a value follows its key, so that no comma lands between
    // the colon and the value.
    m_after_key = true;
  }
  void value(std::string_view s) {
    separate();
    string_literal(s);
  }
  void value(std::uint64_t n) {
    separate();
    m_out += std::to_string(n);
  }
  void member(std::string_view k, std::string_view s) {
    key(k);
    value(s);
  }
  void member(std::string_view k, std::uint64_t n) {
    key(k);
    value(n);
  }

  // Moves the text out without resetting the comma state, so a writer serves for one document.
  std::string take() { return std::move(m_out); }

 private:
  void open(char c) {
    // A container is itself an element of its parent, so the comma before it is settled first;
    // only then does the flag start afresh for its own children.
    separate();
    m_out.push_back(c);
    m_first = true;
  }
  void close(char c) {
    m_out.push_back(c);
    // The closed container counts as an element of its parent, which is why one flag does without
    // a stack: in {"a":[1],"b":2} the "]" clears it, and key "b" then gets its comma.
    m_first = false;
  }
  // A comma before every element but the first of its container; none right after a key.
  void separate() {
    if (m_after_key) {
      m_after_key = false;
    } else if (!m_first) {
      m_out.push_back(',');
    }
    m_first = false;
  }
  void string_literal(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_out.push_back('"');
    for (char ch : s) {
      // Made unsigned because char may be signed: a byte of 0x80 or more would then be negative
      // and fall into the control character case below.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\b': m_out += "\\b"; break;
        case '\f': m_out += "\\f"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default:
          if (c < 0x20) {
            m_out += "\\u00";
            m_out.push_back(kHex[c >> 4]);
            m_out.push_back(kHex[c & 0xF]);
          } else {
            m_out.push_back(ch);
          }
      }
    }
    m_out.push_back('"');
  }

  std::string m_out;
  bool m_first = true;
  bool m_after_key = false;
};

void write_entry(CanonicalWriter& w, const records::JsRuntimeManifestEntry& e) {
  // The order of the members is part of what is signed. Moving, renaming or adding one changes the
  // text, and signatures made over the earlier form stop verifying.
  w.begin_object();
  w.member("runtimeVersion", e.runtime_version);
  w.member("nodeVersion", e.node_version);
  w.member("playwrightVersion", e.playwright_version);
  w.member("platform", e.platform);
  // Absent optional fields are left out rather than written as null, and the same goes for the
  // empty lists below.
  if (e.url) w.member("url", *e.url);
  if (e.sha256) w.member("sha256", *e.sha256);
  if (e.download_bytes) w.member("downloadBytes", *e.download_bytes);
  w.member("installedBytes", e.installed_bytes);
  if (e.node) {
    w.key("node");
    w.begin_object();
    w.member("url", e.node->url);
    w.member("sha256", e.node->sha256);
    w.member("downloadBytes", e.node->download_bytes);
    w.member("extractedBinaryPath", e.node->extracted_binary_path);
    w.end_object();
  }
  if (!e.playwright_artifacts.empty()) {
    w.key("playwrightArtifacts");
    w.begin_array();
    for (const auto& a : e.playwright_artifacts) {
      w.begin_object();
      w.member("name", a.name);
      w.member("revision", a.revision);
      w.member("url", a.url);
      w.member("sha256", a.sha256);
      w.member("downloadBytes", a.download_bytes);
      w.member("installSubdir", a.install_subdir);
      w.end_object();
    }
    w.end_array();
  }
  if (!e.npm_artifacts.empty()) {
    w.key("npmArtifacts");
    w.begin_array();
    for (const auto& a : e.npm_artifacts) {
      w.begin_object();
      w.member("name", a.name);
      w.member("version", a.version);
      w.member("url", a.url);
      w.member("sha256", a.sha256);
      w.member("downloadBytes", a.download_bytes);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// ---------------------------------------------------------------------------------------------------
// Base64

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_text(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Visible ASCII is shown in quotes; everything else, the space included, as its code, so a line
  // feed reads byte 0x0A.
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[u >> 4] + kHex[u & 0xF];
}

// Decodes `data` (no "=" in it); the descriptions give offsets into `data`.
Result<std::string> decode_groups(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 4 * 3 + 3);
  // Old bits simply shift out at the top; only the lowest "bits" bits still count. "TWE" is 19,
  // 22, 4, or 010011 010110 000100, which gives the bytes 0x4D and 0x61 ("Ma") and leaves two zero
  // bits.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const int v = base64_value(data[i]);
    if (v < 0) return fail("invalid symbol " + symbol_text(data[i]) + " at offset " + std::to_string(i));
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Requiring zero leftovers gives a byte string one spelling only: "TWF" would also decode to
  // "Ma", but its last two bits are 01, so it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return fail("invalid last symbol " + symbol_text(data.back()) + " at offset " + std::to_string(data.size() - 1) +
                ": its unused bits are not zero");
  }
  return out;
}

Result<std::string> decode_padded(std::string_view s) {
  // An empty text passes this and decodes to zero bytes; callers reject that by their own length
  // or emptiness checks.
  if (s.size() % 4 != 0) return fail("invalid length " + std::to_string(s.size()) + ": padding to a multiple of 4 required");
  std::size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  std::string_view data = s.substr(0, s.size() - pad);
  // At most two signs were taken off the end, so any left over is misplaced: "A===" leaves "A="
  // and reports offset 1.
  if (auto eq = data.find('='); eq != std::string_view::npos) {
    return fail("invalid padding at offset " + std::to_string(eq));
  }
  return decode_groups(data);
}

Result<std::string> decode_unpadded(std::string_view s) {
  // Symbols are checked before the length, so a text with both problems is reported by its first
  // bad symbol.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=') return fail("invalid padding at offset " + std::to_string(i) + ": no padding allowed");
    if (base64_value(s[i]) < 0) return fail("invalid symbol " + symbol_text(s[i]) + " at offset " + std::to_string(i));
  }
  // One symbol left over carries 6 bits, too few for a byte; remainders of 2 and 3 stand for one
  // and two bytes.
  if (s.size() % 4 == 1) return fail("invalid length " + std::to_string(s.size()));
  return decode_groups(s);
}

// ---------------------------------------------------------------------------------------------------
// Keys

constexpr unsigned char kSpkiHeader[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

Result<Ed25519PublicKey> builtin_key(std::string_view pem) {
  std::string body;
  std::size_t start = 0;
  // The bound includes the end itself, so a text that ends in a line feed yields one last empty
  // line, which adds nothing, and the break below then ends the loop.
  while (start <= pem.size()) {
    auto end = pem.find('\n', start);
    std::string_view line = pem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Marker lines are skipped without comparing their labels; all other lines are joined into one
    // base64 text.
    if (!line.starts_with("-----")) body += trim_white_space(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (body.empty()) return fail("manifest public key PEM has empty body");
  auto bytes = decode_base64_padded(body);
  if (!bytes) return fail("failed to decode manifest public key PEM body: " + bytes.error());
  return parse_manifest_verify_key_bytes(*bytes);
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// False covers a failed setup as well as a signature that does not match. The caller treats both
// as not verified by this key.
bool verify_with(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself, and for the same reason the
  // message is passed in one call rather than in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The call returns 1 for a match, 0 for a mismatch and may return a negative value on error, so
  // the result is compared with 1 and not just tested for being non-zero.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

// Leaves out the signature, which cannot cover itself, and includes the entries of all platforms,
// so a change to any of them invalidates it.
std::string unsigned_manifest_text(const records::JsRuntimeManifest& manifest) {
  CanonicalWriter w;
  w.begin_object();
  w.member("schemaVersion", static_cast<std::uint64_t>(manifest.schema_version));
  w.member("publishedAt", manifest.published_at);
  w.key("entries");
  w.begin_array();
  for (const auto& e : manifest.entries) write_entry(w, e);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<std::string> decode_base64_padded(std::string_view text) { return decode_padded(trim_white_space(text)); }

Result<std::string> decode_base64_lenient_padding(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  // "TWE=" passes here; "TWE" fails on its length of 3 and is decoded by the second attempt. When
  // both attempts fail, the error is the one from the unpadded rules.
  if (auto padded = decode_padded(s)) return padded;
  return decode_unpadded(s);
}

Result<Ed25519PublicKey> parse_manifest_verify_key_bytes(std::string_view bytes) {
  std::string_view raw;
  if (bytes.size() == 32) {
    raw = bytes;
  } else if (bytes.size() == 44) {
    // 44 bytes are the fixed 12-byte header followed by the 32 key bytes. The header must match
    // exactly, because it also names the algorithm, and another key type could have the same
    // length.
    if (bytes.substr(0, 12) != std::string_view(reinterpret_cast<const char*>(kSpkiHeader), 12)) {
      return fail("manifest verify key 44-byte payload is not an Ed25519 SPKI value");
    }
    raw = bytes.substr(12);
  } else {
    return fail("manifest verify key must decode to 32-byte raw key or 44-byte Ed25519 SPKI payload, got " +
                std::to_string(bytes.size()));
  }
  Ed25519PublicKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(raw[i]);
  return key;
}

Result<Ed25519PublicKey> decode_manifest_verify_key_base64(std::string_view text) {
  auto bytes = decode_base64_lenient_padding(text);
  if (!bytes) return fail("failed to decode manifest verify key from base64: " + bytes.error());
  return parse_manifest_verify_key_bytes(*bytes);
}

Status check_ed25519_point(const Ed25519PublicKey& key) {
  // y is the little-endian number with the top bit cleared; that bit is the sign of x.
  unsigned char big_endian[32];
  // BN_bin2bn reads the most significant byte first, so the key is reversed: key[31] becomes the
  // first byte, and its top bit is the sign.
  for (std::size_t i = 0; i < 32; ++i) big_endian[i] = key[31 - i];
  const bool x_sign = (big_endian[0] & 0x80) != 0;
  big_endian[0] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(big_endian, 32, nullptr)), d(BN_new()), t(BN_new()), u(BN_new()), v(BN_new()), x2(BN_new()),
      e(BN_new()), one(BN_new());
  if (!ctx || !p || !y || !d || !t || !u || !v || !x2 || !e || !one) return fail("out of memory");
  bool ok = BN_set_word(one.get(), 1) == 1;
  // p = 2^255 - 19
  ok = ok && BN_set_bit(p.get(), 255) == 1 && BN_sub_word(p.get(), 19) == 1;
  if (!ok) return fail("point arithmetic failed");
  // A y of p or more would be a second spelling of a smaller number. Just 19 such values fit into
  // 255 bits, from p to 2^255 - 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return fail("y coordinate is not below the field prime");
  // d = -121665 / 121666 (mod p)
  Bn num(BN_new()), den(BN_new());
  // The chain stops at the first call that fails. Subtracting 121665 from p gives the non-negative
  // form of -121665.
  ok = num && den && BN_set_word(num.get(), 121665) == 1 && BN_sub(num.get(), p.get(), num.get()) == 1 &&
       BN_set_word(den.get(), 121666) == 1 && BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get()) == 1;
  // u = y^2 - 1, v = d y^2 + 1, x^2 = u / v
  ok = ok && BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) == 1 &&
       BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get()) != nullptr &&
       BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get()) == 1;
  // For this d, v is never zero modulo p, so the inverse exists for every y; a failure here comes
  // from the library and says nothing about the key.
  if (!ok) return fail("point arithmetic failed");
  // Happens when y is 1 or p - 1. It is settled before the square test, whose power would be 0
  // here and not 1, and zero has no negative, so a set sign bit describes no point.
  if (BN_is_zero(x2.get())) {
    if (x_sign) return fail("x is zero but its sign bit is set");
    return {};
  }
  // x exists when x^2 is a square: Euler's criterion, (x^2)^((p-1)/2) = 1.
  ok = BN_sub(e.get(), p.get(), one.get()) == 1 && BN_rshift1(e.get(), e.get()) == 1 &&
       BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get()) == 1;
  if (!ok) return fail("point arithmetic failed");
  // For a non-zero x^2 the power is either 1 or p - 1, and the latter means there is no root. The
  // root itself is not needed and is not computed.
  if (!BN_is_one(t.get())) return fail("no curve point has this y coordinate");
  return {};
}

Status verify_manifest_signature_with_keys(const records::JsRuntimeManifest& manifest, std::string_view builtin_pem,
                                           const std::optional<std::string>& env_key_text) {
  auto signature = decode_base64_lenient_padding(manifest.signature);
  if (!signature) return fail("failed to decode manifest signature from base64: " + signature.error());
  if (signature->size() != 64) {
    return fail("manifest signature must be 64 bytes after decode, got " + std::to_string(signature->size()));
  }
  const std::string message = unsigned_manifest_text(manifest);
  // Parsed even when the environment key would be enough, so an unusable built-in PEM fails every
  // verification.
  auto builtin = builtin_key(builtin_pem);
  if (!builtin) return fail(builtin.error());
  std::vector<Ed25519PublicKey> candidates;
  // A key that is set but cannot be read is an error; it does not fall back quietly to the
  // built-in key.
  if (env_key_text) {
    auto env_key = decode_manifest_verify_key_base64(*env_key_text);
    if (!env_key)
      return fail("failed to parse manifest key from '" + std::string(kManifestPubkeyEnv) + "': " + env_key.error());
    candidates.push_back(*env_key);
  }
  candidates.push_back(*builtin);
  for (const auto& key : candidates) {
    // A key that is not a curve point ends the whole check, so the keys after it are not tried.
    if (auto point = check_ed25519_point(key); !point) return fail("invalid manifest verifying key: " + point.error());
    if (verify_with(key, message, *signature)) return {};
  }
  return fail("manifest signature verification failed");
}

Status verify_manifest_signature(const records::JsRuntimeManifest& manifest) {
  // The environment value goes through runtime_env_text, so a blank one counts as not set, and
  // just the built-in key is tried.
  return verify_manifest_signature_with_keys(manifest, kBuiltinManifestPublicKeyPem,
                                             runtime_env_text(std::string(kManifestPubkeyEnv).c_str()));
}

}  // namespace zentrova::runtime
