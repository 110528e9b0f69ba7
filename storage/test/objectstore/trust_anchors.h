// The certificates that a TLS run trusts, named by the environment: AWS_CA_BUNDLE (a PEM file),
// else SSL_CERT_FILE (a PEM file) and/or SSL_CERT_DIR (a directory of hashed names), else the
// system's store. Read and checked once, at client creation, without touching the network.
#pragma once

#include <string>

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

}  // namespace objectstore
