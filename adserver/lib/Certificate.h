#pragma once
// An ephemeral self-signed certificate for the loopback HTTPS server, made in
// memory at start. The private key never leaves the process.
#include "platform/foundation/Error.h"

#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace adserver {

inline constexpr const char* kAdServerErrorDomain = "com.kestrane.adserver";

class SelfSignedCertificate {
public:
    // A P-256 key and a certificate for "127.0.0.1" and "localhost", valid for
    // a day from now; nullptr and *error when OpenSSL fails.
    static std::unique_ptr<SelfSignedCertificate> create(platform::Error* error = nullptr);
    ~SelfSignedCertificate();
    SelfSignedCertificate(const SelfSignedCertificate&) = delete;
    SelfSignedCertificate& operator=(const SelfSignedCertificate&) = delete;

    X509* certificate() const { return certificate_; }
    EVP_PKEY* key() const { return key_; }
    // The certificate (not the key) in PEM form.
    const std::string& pem() const { return pem_; }

private:
    SelfSignedCertificate() = default;
    X509* certificate_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    std::string pem_;
};

} // namespace adserver
