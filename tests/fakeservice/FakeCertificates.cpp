/*
 * Generates throwaway P-256 keys and X.509 certificates for the fake service with OpenSSL.
 * MakeCertificate builds either a self-signed CA or a leaf signed by a given CA identity, and the
 * FakeCertificates constructor chains these calls so that each leaf's issuer already exists when
 * the leaf is made. Initialisation order matters: _server and _wrongName take &_ca and
 * _otherCaServer takes &_otherCa, so each CA member must be declared before its leaves. The test
 * CA's PEM is handed out as text or written to a file for clients to trust.
 */
#include "FakeCertificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace fakeservice {

namespace {

KeyPointer MakeKey() {
    // EVP_EC_gen yields null on failure rather than throwing, so the check turns that into an
    // exception before ownership moves into the KeyPointer.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw std::runtime_error("fake service: cannot make a key");
    }
    return KeyPointer(key);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Naming the issuer and subject lets "hash" and "keyid:always" be computed from them; for a
    // self-signed CA both are the same certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        throw std::runtime_error("fake service: bad certificate extension");
    }
    // X509_add_ext stores its own copy, so the local extension is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for the common name, signed by the issuer (itself when issuer is null).
Identity MakeCertificate(const char* commonName, const Identity* issuer, const char* subjectAltName) {
    Identity identity;
    identity.key = MakeKey();
    X509* certificate = X509_new();
    identity.certificate.reset(certificate);
    // Version 2 is X.509 v3, which the extensions added below need.
    X509_set_version(certificate, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER INTEGER.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Valid from an hour back, to allow for clock skew, until seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7L * 24 * 3600);
    X509_set_pubkey(certificate, identity.key.get());
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tunepost tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer the certificate is self-signed: its issuer name is its own subject and its
    // own key signs it.
    X509* issuerCertificate = issuer != nullptr ? issuer->certificate.get() : certificate;
    EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : identity.key.get();
    X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
    if (issuer == nullptr) {
        AddExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(certificate, issuerCertificate, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(certificate, issuerCertificate, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExtension(certificate, issuerCertificate, NID_ext_key_usage, "serverAuth");
        // keyid:always needs the issuer's subject key identifier, which the CA branch adds with
        // "hash".
        AddExtension(certificate, issuerCertificate, NID_authority_key_identifier, "keyid:always");
        AddExtension(certificate, issuerCertificate, NID_subject_alt_name, subjectAltName);
    }
    // Any failure here throws, so a half-built identity is never returned.
    if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) {
        throw std::runtime_error("fake service: cannot sign a certificate");
    }
    return identity;
}

}  // namespace

// PEM-encodes through a memory BIO; the bytes are copied into the string before BIO_free, because
// the data pointer points into the BIO.
std::string CertificateToPem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

FakeCertificates::FakeCertificates()
    : _ca(MakeCertificate("Tunepost test CA", nullptr, nullptr)),
      _server(MakeCertificate("127.0.0.1", &_ca, "IP:127.0.0.1,DNS:localhost")),
      _otherCa(MakeCertificate("Another test CA", nullptr, nullptr)),
      _otherCaServer(MakeCertificate("127.0.0.1", &_otherCa, "IP:127.0.0.1,DNS:localhost")),
      _wrongName(MakeCertificate("elsewhere.invalid", &_ca, "DNS:elsewhere.invalid")) {}

std::string FakeCertificates::caPem() const { return CertificateToPem(_ca.certificate.get()); }

bool FakeCertificates::writeCaPem(const std::string& path) const {
    const std::string pem = caPem();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(pem.data(), 1, pem.size(), file) == pem.size();
    // fclose runs even when the write fell short, so the file is always closed, and either failure
    // makes the result false.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace fakeservice
