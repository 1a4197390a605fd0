#pragma once
// TrustSettings: the certificates the URL loading system trusts beyond the
// system's own (the deployment's ad servers may use a certificate of their
// own). Extra certificates come from a PEM file named by the deployment
// settings (Info.plist, overridden by KESTRANE_TRUSTED_CERTS) or a setter,
// or from PEM text given directly. Verification is never turned off: these
// certificates are added to the system trust store, nothing else changes.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class TrustSettings {
public:
    static TrustSettings& shared();

    // Adds every certificate of a PEM file. Fails (and changes nothing) when
    // the file cannot be read or holds no certificate.
    bool setTrustedCertificatesFile(const std::string& path, Error* error = nullptr);
    // Adds every certificate of PEM text.
    bool addTrustedCertificatesPEM(const std::string& pem, Error* error = nullptr);
    // The number of extra certificates trusted.
    std::size_t extraCertificateCount() const;
    // The extra certificates as PEM text (empty without any), for TLS
    // libraries that take their trust anchors as PEM.
    std::string extraCertificatesPEM() const;

    // Adds the extra certificates to a TLS context's trust store (an OpenSSL
    // SSL_CTX*): for a context that trusts them alone (the web engine's check
    // of a server certificate they vouch for).
    void applyToSSLContext(void* sslContext) const;
    // Gives a TLS context (an OpenSSL SSL_CTX*) the one trust store the
    // loading system's connections share: the system's certificates (the PEM
    // file `systemFile` and the folder `systemFolder`, either empty for none,
    // read at the first call) and the extra ones, with the checks curl asks
    // of its own store. Reading the system's file costs some 35 ms of CPU
    // (about 150 certificates), which a store made for each new connection
    // paid again. Any thread.
    void shareTrustStore(void* sslContext, const std::string& systemFile, const std::string& systemFolder) const;

    struct Certificates;

private:
    TrustSettings();
    mutable std::mutex mutex_;
    std::shared_ptr<Certificates> certificates_;
    // The shared store (an X509_STORE*, made at the first shareTrustStore and
    // kept for the process) and how many extra certificates it holds so far:
    // they are only ever added. Guarded by mutex_.
    mutable void* sharedStore_ = nullptr;
    mutable std::size_t sharedExtras_ = 0;
};

} // namespace platform
