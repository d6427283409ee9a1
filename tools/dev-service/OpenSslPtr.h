/*
 * Ties each OpenSSL or stdio handle to its release function, so it is freed when its owner goes
 * out of scope.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace devservice {

// Owning pointers for the OpenSSL objects this program creates.
template <auto Free> struct FreeWith
{
    // unique_ptr skips this call for null, which fclose could not take. The result of Free is
    // dropped, so code that needs fclose's result must release the pointer and close it itself.
    template <typename T> void operator()(T *p) const { Free(p); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeWith<EVP_CIPHER_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, FreeWith<X509_NAME_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using FilePtr = std::unique_ptr<FILE, FreeWith<std::fclose>>;

} // namespace devservice
