#include "platform/net/TrustSettings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace platform {

struct TrustSettings::Certificates {
    std::vector<X509*> list;
    ~Certificates() {
        for (X509* cert : list) X509_free(cert);
    }
};

namespace {

std::vector<X509*> parsePEM(const std::string& pem) {
    std::vector<X509*> result;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return result;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) result.push_back(cert);
    ERR_clear_error();  // the end of the text reads as an error
    BIO_free(bio);
    return result;
}

} // namespace

TrustSettings& TrustSettings::shared() {
    static TrustSettings* settings = new TrustSettings();  // lives as long as the process
    return *settings;
}

TrustSettings::TrustSettings() : certificates_(std::make_shared<Certificates>()) {
    // The deployment's certificate file (the environment overrides the bundle).
    // A file that cannot be read, or holds no certificate, is named: connections
    // to servers it should have vouched for fail, and this says why.
    if (auto path = deploymentSettings().trustedCertificatesPath; !path.empty()) {
        Error error;
        if (!setTrustedCertificatesFile(path, &error))
            std::fprintf(stderr, "warning: TrustSettings: the certificates of %s are not trusted (%s)\n", path.c_str(),
                         error.localizedDescription().c_str());
    }
}

bool TrustSettings::setTrustedCertificatesFile(const std::string& path, Error* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        setError(error, Error::withDescription(kCocoaErrorDomain, 260, "The certificate file " + path + " could not be read."));
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return addTrustedCertificatesPEM(text.str(), error);
}

bool TrustSettings::addTrustedCertificatesPEM(const std::string& pem, Error* error) {
    std::vector<X509*> parsed = parsePEM(pem);
    if (parsed.empty()) {
        setError(error, Error::withDescription(kCocoaErrorDomain, 259, "No certificate was found in the PEM text."));
        return false;
    }
    std::lock_guard lock(mutex_);
    // Copy on write: a context being set up keeps the list it started with.
    auto next = std::make_shared<Certificates>();
    for (X509* cert : certificates_->list) {
        X509_up_ref(cert);
        next->list.push_back(cert);
    }
    next->list.insert(next->list.end(), parsed.begin(), parsed.end());
    certificates_ = std::move(next);
    return true;
}

std::size_t TrustSettings::extraCertificateCount() const {
    std::lock_guard lock(mutex_);
    return certificates_->list.size();
}

std::string TrustSettings::extraCertificatesPEM() const {
    std::shared_ptr<Certificates> certificates;
    {
        std::lock_guard lock(mutex_);
        certificates = certificates_;
    }
    std::string pem;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return pem;
    for (X509* cert : certificates->list) PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (data && length > 0) pem.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

void TrustSettings::applyToSSLContext(void* sslContext) const {
    std::shared_ptr<Certificates> certificates;
    {
        std::lock_guard lock(mutex_);
        certificates = certificates_;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store) return;
    for (X509* cert : certificates->list) X509_STORE_add_cert(store, cert);  // a duplicate is refused, harmlessly
    ERR_clear_error();
}

void TrustSettings::shareTrustStore(void* sslContext, const std::string& systemFile,
                                    const std::string& systemFolder) const {
    std::lock_guard lock(mutex_);
    auto* store = static_cast<X509_STORE*>(sharedStore_);
    if (!store) {
        store = X509_STORE_new();
        if (!store) return;
        if (!systemFile.empty()) X509_STORE_load_file(store, systemFile.c_str());
        if (!systemFolder.empty()) X509_STORE_load_path(store, systemFolder.c_str());
        // What curl sets on a store of its own that verifies peers: chains
        // from the trusted certificates first, and an anchor that is not
        // self-signed (an extra certificate may be a server's own).
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        sharedStore_ = store;
    }
    // Contexts already made see those added since too: trust only grows.
    for (; sharedExtras_ < certificates_->list.size(); ++sharedExtras_)
        X509_STORE_add_cert(store, certificates_->list[sharedExtras_]);  // a duplicate is refused, harmlessly
    ERR_clear_error();
    if (X509_STORE_up_ref(store) == 1) SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), store);
}

} // namespace platform
