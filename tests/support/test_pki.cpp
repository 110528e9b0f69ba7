/*
 * Makes short-lived EC certificates with libcrypto and hands them out as PEM text. Authority,
 * issue and selfSigned each generate a fresh key and pass through build, which fills in an X509,
 * adds its extensions and signs it; who signs and whether the result is a CA depend on the
 * arguments. An Authority keeps its identity as PEM alone and parses it again when it issues, so
 * no OpenSSL object outlives a call. Failed checks surface as exceptions from require.
 */
#include "tests/support/test_pki.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testpki {
namespace {

// The free function is a template argument, so the deleter has no state and the smart pointers
// below need no function pointer of their own.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

using MemoryBio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string contents(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the bytes are copied out before the caller frees the
  // BIO.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOfKey(const EVP_PKEY* key) {
  // No cipher or passphrase is given, so the key is written unencrypted and readKey needs no
  // password.
  MemoryBio bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
  return contents(bio.get());
}

std::string pemOfCertificate(X509* certificate) {
  MemoryBio bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), certificate) == 1, "certificate PEM");
  return contents(bio.get());
}

Key readKey(const std::string& pem) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "key PEM read");
  return key;
}

Certificate readCertificate(const std::string& pem) {
  std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  require(certificate != nullptr, "certificate PEM read");
  return certificate;
}

// Builds the extension from OpenSSL's configuration syntax, such as "critical,CA:TRUE". The
// context supplies what some values are computed from: the subject's public key for "hash", the
// issuer's key identifier for "keyid:always".
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

std::string alternativeNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    // An in6_addr is large enough for either family; the parsed address itself is not used.
    in6_addr address{};
    bool ip = inet_pton(AF_INET, name.c_str(), &address) == 1 ||
              inet_pton(AF_INET6, name.c_str(), &address) == 1;
    if (!text.empty()) text += ",";
    text += (ip ? "IP:" : "DNS:") + name;
  }
  return text;
}

// A certificate for subjectKey, signed by issuerKey as issuer (itself when issuer is null).
Certificate build(const std::string& commonName, const EVP_PKEY* subjectKey, X509* issuer,
                  EVP_PKEY* issuerKey, const CertificateProfile& profile, bool authority) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial stays below 2^127, so its DER integer fits in 16 bytes
  // without a leading zero.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c));
  BN_free(number);
  // Offsets are seconds from now; the default notBefore of -1 hour becomes -3600, which tolerates
  // a clock slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(c), std::chrono::seconds(profile.notBefore).count());
  X509_gmtime_adj(X509_getm_notAfter(c), std::chrono::seconds(profile.notAfter).count());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  // Must come before the extensions, since the subject key identifier is a hash of this key.
  X509_set_pubkey(c, const_cast<EVP_PKEY*>(subjectKey));
  X509* signer = issuer ? issuer : c;
  addExtension(c, signer, NID_subject_key_identifier, "hash");
  // Copied from the signer's subject key identifier. When the certificate signs itself, that is
  // the one added just above, so the order matters.
  addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(c, signer, NID_ext_key_usage, "serverAuth");
    if (!profile.names.empty()) {
      addExtension(c, signer, NID_subject_alt_name, alternativeNames(profile.names));
    }
  }
  // Signing comes last because the signature covers all the fields and extensions set before.
  // X509_sign returns the signature's size, hence the test for a positive value.
  require(X509_sign(c, issuerKey, EVP_sha256()) > 0, "signature");
  return certificate;
}

}  // namespace

Authority::Authority(const std::string& commonName) {
  Key key = newKey();
  CertificateProfile profile;
  // Twice the default lifetime of an issued certificate, so the authority outlasts those issued
  // with the default profile.
  profile.notAfter = std::chrono::hours(48);
  Certificate certificate = build(commonName, key.get(), nullptr, key.get(), profile, true);
  identity_ = {pemOfCertificate(certificate.get()), pemOfKey(key.get())};
}

std::string Authority::hashedFileName() const {
  Certificate certificate = readCertificate(identity_.certificatePem);
  char name[16];
  // Eight hex digits, ".0" and the terminator take 11 of the 16 bytes. The suffix numbers
  // certificates that share a hash, starting from 0.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
}

Identity Authority::issue(const CertificateProfile& profile) const {
  Key authorityKey = readKey(identity_.keyPem);
  Certificate authority = readCertificate(identity_.certificatePem);
  Key key = newKey();
  // The common name is the first alternative name, or "store" when the profile has none; in that
  // case build adds no alternative names either.
  Certificate certificate = build(profile.names.empty() ? "store" : profile.names.front(),
                                  key.get(), authority.get(), authorityKey.get(), profile, false);
  return {pemOfCertificate(certificate.get()), pemOfKey(key.get())};
}

Identity selfSigned(const CertificateProfile& profile) {
  Key key = newKey();
  // The null issuer makes the certificate its own issuer, signed with its own key, while the false
  // flag still marks it as not a CA.
  Certificate certificate = build(profile.names.empty() ? "store" : profile.names.front(),
                                  key.get(), nullptr, key.get(), profile, false);
  return {pemOfCertificate(certificate.get()), pemOfKey(key.get())};
}

CertificateProfile loopbackProfile() { return {.names = {"localhost", "127.0.0.1", "::1"}}; }

}  // namespace testpki
