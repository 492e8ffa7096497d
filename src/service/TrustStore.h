// The certificates every TLS connection of the process trusts: the system's CA bundle (where
// libcurl was built to read it) and the certificates of config.xml's TrustedCaFile. Parsing the
// system bundle costs tens of milliseconds of CPU, so the store is made once and shared by every
// connection of every thread; it is made again only when the trusted CA file's content changes.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace TrustStore {

// The store for this trusted CA file (empty: none), with a reference of the caller's own that
// SSL_CTX_set_cert_store takes over (or X509_STORE_free gives back). Null, with an ERROR line,
// when the file is named but gives no certificate, or the store cannot be made.
X509_STORE* Acquire(const std::string& trustedCaFile);

// How many times a store was made in this process, for tests and diagnostics.
int StoresMade();

}  // namespace TrustStore
