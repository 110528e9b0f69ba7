// Certificates for the TLS tests, made in the process when a test runs (EC P-256, libcrypto):
// nothing is committed, so nothing in the tree can expire or leak a key.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testpki {

// A certificate and its private key, both PEM.
struct Identity {
  std::string certificatePem;
  std::string keyPem;
};

struct CertificateProfile {
  std::vector<std::string> names;  // subject alternative names: host names and IP addresses
  // Valid from now + notBefore to now + notAfter.
  std::chrono::hours notBefore{-1};
  std::chrono::hours notAfter{24};
};

class Authority {
 public:
  explicit Authority(const std::string& commonName);
  const Identity& identity() const { return identity_; }
  const std::string& certificatePem() const { return identity_.certificatePem; }
  // The OpenSSL subject hash a hashed certificate directory names the file by ("1a2b3c4d.0").
  std::string hashedFileName() const;
  Identity issue(const CertificateProfile& profile) const;

 private:
  Identity identity_;
};

// A certificate that signs itself, not from any authority.
Identity selfSigned(const CertificateProfile& profile);

// The loopback names every good store certificate carries: localhost, 127.0.0.1, ::1.
CertificateProfile loopbackProfile();

}  // namespace testpki
