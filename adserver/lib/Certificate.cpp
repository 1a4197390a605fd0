/*
 * Makes a P-256 key and a certificate signed with that same key, and keeps the certificate's PEM
 * text beside them. One factory does it all in order: key, fields, extensions, signature,
 * encoding. The object under construction owns the key and certificate as soon as each exists, so
 * an early return frees them through the destructor. A failure gives the caller a null pointer and
 * an error naming the step.
 */
#include "adserver/lib/Certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace adserver {

namespace {

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// blamed on leftovers. With an empty queue the text stays "unknown error".
platform::Error openSSLError(const char* step) {
    char reason[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    return platform::Error::withDescription(kAdServerErrorDomain, 1, std::string(step) + ": " + reason);
}

// The certificate is both issuer and subject here because it signs itself. X509_add_ext stores a
// copy, so the extension is freed whether or not adding it worked.
bool addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) return false;
    bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

} // namespace

std::unique_ptr<SelfSignedCertificate> SelfSignedCertificate::create(platform::Error* error) {
    std::unique_ptr<SelfSignedCertificate> result(new SelfSignedCertificate);
    result->key_ = EVP_EC_gen("P-256");
    if (!result->key_) {
        platform::setError(error, openSSLError("key generation"));
        return nullptr;
    }
    X509* certificate = X509_new();
    result->certificate_ = certificate;
    unsigned char serial[16];
    if (!certificate || RAND_bytes(serial, sizeof serial) != 1) {
        platform::setError(error, openSSLError("certificate allocation"));
        return nullptr;
    }
    serial[0] &= 0x7f;  // positive
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = serialNumber && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(certificate));
    BN_free(serialNumber);
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    ok = ok && X509_set_version(certificate, 2) == 1;
    // Backdated by a minute, so a clock slightly behind still accepts it.
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(certificate), -60) != nullptr;
    ok = ok && X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 60 * 60) != nullptr;
    ok = ok && X509_set_pubkey(certificate, result->key_) == 1;
    X509_NAME* name = X509_get_subject_name(certificate);
    ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("Kestrane reference ad server"), -1,
                                          -1, 0) == 1;
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                          reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1;
    // Copies the subject, so both name entries must be in place first.
    ok = ok && X509_set_issuer_name(certificate, name) == 1;
    ok = ok && addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    ok = ok && addExtension(certificate, NID_ext_key_usage, "serverAuth");
    // "hash" is computed from the public key, which must already be set.
    ok = ok && addExtension(certificate, NID_subject_key_identifier, "hash");
    ok = ok && addExtension(certificate, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // The signature covers every field and extension above, so it comes last; success returns its
    // size, not 1.
    ok = ok && X509_sign(certificate, result->key_, EVP_sha256()) > 0;
    if (!ok) {
        platform::setError(error, openSSLError("certificate signing"));
        return nullptr;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio || PEM_write_bio_X509(bio, certificate) != 1) {
        BIO_free(bio);
        platform::setError(error, openSSLError("certificate encoding"));
        return nullptr;
    }
    char* bytes = nullptr;
    long length = BIO_get_mem_data(bio, &bytes);
    // The bytes belong to the BIO, so they are copied before it is freed.
    result->pem_.assign(bytes, static_cast<std::size_t>(length));
    BIO_free(bio);
    return result;
}

SelfSignedCertificate::~SelfSignedCertificate() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

} // namespace adserver
