/*
 * Generates a fresh Ed25519 key pair with OpenSSL for each object and gives out the public key and
 * signatures as Base64 text. A signature verifies only against the public key of the same object.
 * Failed key generation or signing throws.
 */
#pragma once
// A throw-away Ed25519 key pair for tests that serve signed runtime manifests: its public key goes
// into ZENTROVA_JS_RUNTIME_MANIFEST_PUBKEY_BASE64, its signatures into the manifests' `signature`.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zentrova::testing {

class ManifestSigner {
 public:
  ManifestSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // These calls return 1 on success and zero or a negative value on failure, hence the
    // comparison with 1.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
      throw std::runtime_error("test key generation failed");
    }
    m_key.reset(key);
  }

  // The 32 raw public key bytes in Base64.
  std::string public_key_base64() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(m_key.get(), raw, &len);
    return base64(std::string_view(reinterpret_cast<const char*>(raw), len));
  }

  // The Base64 signature of `message`.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    // The digest argument stays null because Ed25519 does its own hashing and takes the message in
    // a single call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("test signing failed");
    }
    return base64(std::string_view(reinterpret_cast<const char*>(sig), len));
  }

  static std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends: 32 bytes need 4 * 11 + 1 = 45. The returned count leaves out the NUL, so the resize
    // trims the text to 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  // Being a type and not a function pointer, this deleter lets m_key start out empty until the
  // constructor fills it.
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> m_key;
};

}  // namespace zentrova::testing
