// TLS for the libcurl transport, in one place: the trust anchors, read once when the transport is
// made and applied to every connection (to the store and to an HTTPS proxy), the verification
// that cannot be turned off, and a watch on each connection's records that tells apart why a
// handshake or a read failed. Internal to transport_curl.cpp.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <functional>

#include "storage/test/objectstore/curl_errors.h"
#include "storage/test/objectstore/trust_anchors.h"

namespace objectstore::curltransport {

class CurlTls {
 public:
  // The facts of the exchange in flight, or null between exchanges.
  using WatchedFacts = std::function<ExchangeFacts*()>;

  // Sets easy for HTTPS with anchors (verification on, TLS 1.2 or newer); the watch writes what
  // the records show into watched().
  CurlTls(CURL* easy, const TrustAnchors& anchors, WatchedFacts watched);
  ~CurlTls();
  CurlTls(const CurlTls&) = delete;
  CurlTls& operator=(const CurlTls&) = delete;

 private:
  static CURLcode onContext(CURL*, void* context, void* tls);
  static void onMessage(int written, int version, int type, const void* data, std::size_t length,
                        SSL* connection, void* tls);

  X509_STORE* anchors_ = nullptr;  // read at creation; null when libcurl reads them itself
  WatchedFacts watched_;
};

}  // namespace objectstore::curltransport
