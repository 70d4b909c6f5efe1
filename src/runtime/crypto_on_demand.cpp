// libcrypto is opened on the first digest or signature check (runtime downloads, manifest and release
// signatures), not at program start: it is the largest library a valuation, an import or an export
// would otherwise map and relocate for nothing. Every libcrypto function the program calls is defined
// here and forwards to the library's own.
//
// The program's link probe (which names the libraries the open-source notices and the package's
// dependencies are made from) links libcrypto itself, ahead of this file, so this file is not linked
// into it.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include "base/lazy_library.h"

namespace {
constinit zentrova::LazyLibrary g_crypto("libcrypto.so.3");
}  // namespace

extern "C" {

ZENTROVA_FORWARD(g_crypto, BN_CTX*, BN_CTX_new, (void), ())
ZENTROVA_FORWARD(g_crypto, void, BN_CTX_free, (BN_CTX * c), (c))
ZENTROVA_FORWARD(g_crypto, BIGNUM*, BN_new, (void), ())
ZENTROVA_FORWARD(g_crypto, void, BN_free, (BIGNUM * a), (a))
ZENTROVA_FORWARD(g_crypto, BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
ZENTROVA_FORWARD(g_crypto, int, BN_cmp, (const BIGNUM* a, const BIGNUM* b), (a, b))
ZENTROVA_FORWARD(g_crypto, int, BN_is_one, (const BIGNUM* a), (a))
ZENTROVA_FORWARD(g_crypto, int, BN_is_zero, (const BIGNUM* a), (a))
ZENTROVA_FORWARD(g_crypto, int, BN_mod_add, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
                 (r, a, b, m, ctx))
ZENTROVA_FORWARD(g_crypto, int, BN_mod_sub, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
                 (r, a, b, m, ctx))
ZENTROVA_FORWARD(g_crypto, int, BN_mod_mul, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx),
                 (r, a, b, m, ctx))
ZENTROVA_FORWARD(g_crypto, int, BN_mod_sqr, (BIGNUM * r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx), (r, a, m, ctx))
ZENTROVA_FORWARD(g_crypto, int, BN_mod_exp, (BIGNUM * r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx),
                 (r, a, p, m, ctx))
ZENTROVA_FORWARD(g_crypto, BIGNUM*, BN_mod_inverse, (BIGNUM * ret, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx),
                 (ret, a, n, ctx))
ZENTROVA_FORWARD(g_crypto, int, BN_rshift1, (BIGNUM * r, const BIGNUM* a), (r, a))
ZENTROVA_FORWARD(g_crypto, int, BN_set_bit, (BIGNUM * a, int n), (a, n))
ZENTROVA_FORWARD(g_crypto, int, BN_set_word, (BIGNUM * a, BN_ULONG w), (a, w))
ZENTROVA_FORWARD(g_crypto, int, BN_sub, (BIGNUM * r, const BIGNUM* a, const BIGNUM* b), (r, a, b))
ZENTROVA_FORWARD(g_crypto, int, BN_sub_word, (BIGNUM * a, BN_ULONG w), (a, w))

ZENTROVA_FORWARD(g_crypto, const EVP_MD*, EVP_sha256, (void), ())
ZENTROVA_FORWARD(g_crypto, const EVP_MD*, EVP_blake2b512, (void), ())
ZENTROVA_FORWARD(g_crypto, int, EVP_Digest,
                 (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl),
                 (data, count, md, size, type, impl))
ZENTROVA_FORWARD(g_crypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
ZENTROVA_FORWARD(g_crypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
ZENTROVA_FORWARD(g_crypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
ZENTROVA_FORWARD(g_crypto, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
ZENTROVA_FORWARD(g_crypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
ZENTROVA_FORWARD(g_crypto, int, EVP_DigestVerifyInit,
                 (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                 (ctx, pctx, type, e, pkey))
ZENTROVA_FORWARD(g_crypto, int, EVP_DigestVerify,
                 (EVP_MD_CTX * ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs, size_t tbslen),
                 (ctx, sigret, siglen, tbs, tbslen))
ZENTROVA_FORWARD(g_crypto, EVP_PKEY*, EVP_PKEY_new_raw_public_key,
                 (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
ZENTROVA_FORWARD(g_crypto, void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))

}  // extern "C"
