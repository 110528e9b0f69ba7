// The certificates that a TLS run trusts, named by the environment: AWS_CA_BUNDLE (a PEM file),
// else SSL_CERT_FILE (a PEM file) and/or SSL_CERT_DIR (a directory of hashed names), else the
// system's store. Read and checked once, at client creation, without touching the network.
#pragma once

#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace objectstore {

struct TrustAnchors {
  // Both empty: the system's store. Otherwise exactly what is named, and nothing else.
  std::string caFile;
  std::string caDirectory;
  bool systemStore() const { return caFile.empty() && caDirectory.empty(); }
};

// The anchors the environment names. A named file that cannot be read or holds no certificate,
// and a named directory that cannot be read, fail with a text that names the variable and the
// path. An unset variable and an empty one are alike.
Result<TrustAnchors> trustAnchorsFrom(const EnvironmentLookup& environment);

// The system's store, given where the TLS library was built to find it (either may be empty): its
// hashed directory when there is one, else its bundle. From the directory a chain's certificates
// are read one by one, by subject hash, when a handshake needs them; a bundle is decoded whole,
// some 140 certificates and most of a run's CPU.
TrustAnchors systemStoreAnchors(std::string_view bundle, std::string_view directory);

}  // namespace objectstore
