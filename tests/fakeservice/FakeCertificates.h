// The fake service's certificates, made afresh at start with OpenSSL: a test CA with a server
// certificate for 127.0.0.1 and localhost, a server certificate of another CA, and one of the test
// CA that names another host. Nothing here is ever trusted outside a test.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fakeservice {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePointer = std::unique_ptr<X509, CertificateDeleter>;

// A certificate with its private key.
struct Identity {
    CertificatePointer certificate;
    KeyPointer key;
};

class FakeCertificates {
public:
    // Makes every certificate; throws std::runtime_error when OpenSSL fails.
    FakeCertificates();

    const Identity& serverIdentity() const { return _server; }
    const Identity& otherCaServerIdentity() const { return _otherCaServer; }
    const Identity& wrongNameIdentity() const { return _wrongName; }

    // The test CA's certificate as PEM.
    std::string caPem() const;
    // Writes the test CA's certificate as PEM; false when the file cannot be written.
    bool writeCaPem(const std::string& path) const;

private:
    Identity _ca;
    Identity _server;
    Identity _otherCa;
    Identity _otherCaServer;
    Identity _wrongName;
};

std::string CertificateToPem(X509* certificate);

}  // namespace fakeservice
