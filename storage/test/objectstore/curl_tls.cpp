#include "storage/test/objectstore/curl_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <string>

namespace objectstore::curltransport {
namespace {

// The certificates of file and directory (either may be empty) in one store, with the rule libcurl
// applies to its own: a certificate of the store anchors a chain even when it is not a root.
// Null when one cannot be read.
X509_STORE* readAnchors(const std::string& file, const std::string& directory) {
  X509_STORE* store = X509_STORE_new();
  bool read = store != nullptr && (!file.empty() || !directory.empty());
  if (read && !file.empty()) read = X509_STORE_load_file(store, file.c_str()) == 1;
  if (read && !directory.empty()) read = X509_STORE_load_path(store, directory.c_str()) == 1;
  ERR_clear_error();
  if (!read) {
    X509_STORE_free(store);
    return nullptr;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
  return store;
}

// The system's store where libcurl was built to look for it.
TrustAnchors systemStore(CURL* easy) {
  char* bundle = nullptr;
  char* directory = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle) != CURLE_OK) bundle = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) != CURLE_OK) directory = nullptr;
  return systemStoreAnchors(bundle ? bundle : "", directory ? directory : "");
}

// A process's first TLS context fetches the provider's ciphers, digests, groups and signature
// algorithms and seeds the random generator, some 4 M instructions; later contexts find them
// cached. Made and dropped here, at creation, so that libcurl's context for the first step's
// handshake is a later one. libcurl makes its own context per connection and takes none made
// before.
void prepareTlsContext() { SSL_CTX_free(SSL_CTX_new(TLS_client_method())); }

// The process's first decoded public key sets up OpenSSL's decoders, some 1 M instructions that
// would otherwise land in the first handshake, when the store's certificate is read. Decoding one
// key here does that set-up: the P-256 curve's own base point, a public key that is no one's.
void prepareCertificateDecoding() {
  static const unsigned char basePoint[] = {
      0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
      0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
      0x04, 0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6, 0xe5,
      0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb, 0x33, 0xa0, 0xf4,
      0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96, 0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a,
      0x7f, 0x9b, 0x8e, 0xe7, 0xeb, 0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33,
      0x57, 0x6b, 0x31, 0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
  const unsigned char* next = basePoint;
  EVP_PKEY_free(d2i_PUBKEY(nullptr, &next, sizeof basePoint));
  ERR_clear_error();
}

}  // namespace

// Verification cannot be turned off: the chain against the anchors, the dates, and the host name
// or address against the certificate's names. The anchors apply to an HTTPS proxy as well.
CurlTls::CurlTls(CURL* easy, const TrustAnchors& anchors, WatchedFacts watched)
    : watched_(std::move(watched)) {
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  const TrustAnchors used = anchors.systemStore() ? systemStore(easy) : anchors;
  const std::string& file = used.caFile;
  const std::string& directory = used.caDirectory;
  // Read now, so that a named bundle is decoded at start-up rather than inside the first step's
  // latency. Should that fail, libcurl reads the same paths and reports why.
  anchors_ = readAnchors(file, directory);
  prepareTlsContext();
  prepareCertificateDecoding();
  const bool readHere = anchors_ != nullptr;
  // Exactly the anchors named: an option left unset would add libcurl's built-in system path.
  const char* fileOption = readHere || file.empty() ? nullptr : file.c_str();
  const char* directoryOption = readHere || directory.empty() ? nullptr : directory.c_str();
  curl_easy_setopt(easy, CURLOPT_CAINFO, fileOption);
  curl_easy_setopt(easy, CURLOPT_CAPATH, directoryOption);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, fileOption);
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, directoryOption);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  // The proxy's answer to CONNECT is not the store's answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

CurlTls::~CurlTls() { X509_STORE_free(anchors_); }

// Each new TLS connection: verify against the anchors read at creation, and watch the records.
CURLcode CurlTls::onContext(CURL*, void* context, void* tls) {
  auto* tlsContext = static_cast<SSL_CTX*>(context);
  if (X509_STORE* anchors = static_cast<CurlTls*>(tls)->anchors_) {
    SSL_CTX_set1_cert_store(tlsContext, anchors);
  }
  SSL_CTX_set_msg_callback(tlsContext, onMessage);
  SSL_CTX_set_msg_callback_arg(tlsContext, tls);
  return CURLE_OK;
}

// Keeps the head of the peer's first record in a handshake (a plain-HTTP port answers "HTTP/1.1
// 400 ...") and the fatal alert that ended the connection (a close of a kept-alive connection is a
// warning alert). The records of a connection past its handshake do not count as a first record:
// libcurl reads the close of a cached connection while the next exchange is already in flight.
void CurlTls::onMessage(int written, int, int type, const void* data, std::size_t length,
                        SSL* connection, void* tls) {
  ExchangeFacts* facts = static_cast<CurlTls*>(tls)->watched_();
  if (facts == nullptr) return;
  const auto* bytes = static_cast<const char*>(data);
  if (type == SSL3_RT_HEADER && written == 0 && !SSL_is_init_finished(connection) &&
      facts->firstRecord.empty()) {
    facts->firstRecord.assign(bytes, std::min<std::size_t>(length, 5));
  } else if (type == SSL3_RT_ALERT && length >= 2 && bytes[0] == SSL3_AL_FATAL) {
    facts->alert = static_cast<unsigned char>(bytes[1]);
    facts->alertSent = written != 0;
  }
}

}  // namespace objectstore::curltransport
