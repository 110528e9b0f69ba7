/*
 * Turns an endpoint, credentials and options into a ready Client, or returns the first error met
 * on the way. The create that takes settings copies them into a ClientOptions and hands over to
 * the other one, which parses the endpoint, fills in an environment and transport left empty, and
 * gives everything to the ClientCore behind the Client.
 */
#include "storage/test/objectstore/client.h"

#include <utility>

#include "storage/test/objectstore/client_core.h"
#include "storage/test/objectstore/trust_anchors.h"

namespace objectstore {

Result<std::unique_ptr<Client>> Client::create(std::string_view endpoint, Credentials credentials,
                                               ClientSettings settings) {
  ClientOptions options;
  static_cast<ClientSettings&>(options) = std::move(settings);
  return create(endpoint, std::move(credentials), std::move(options));
}

Result<std::unique_ptr<Client>> Client::create(std::string_view endpoint, Credentials credentials,
                                               ClientOptions options) {
  Result<Endpoint> parsed = parseEndpoint(endpoint, options.tls ? Scheme::https : Scheme::http);
  if (!parsed) return parsed.error();
  if (!options.environment) options.environment = processEnvironment();
  // A transport given by the caller skips this block: TLS then decides only the scheme here, and
  // no trust anchors are read.
  if (!options.transport) {
    std::optional<TrustAnchors> anchors;
    if (options.tls) {
      Result<TrustAnchors> named = trustAnchorsFrom(options.environment);
      if (!named) return named.error();
      anchors = std::move(named).value();
    }
    options.transport = makeCurlTransport(TransportLimits{.deadline = options.deadline},
                                          options.environment, std::move(anchors));
  }
  return std::unique_ptr<Client>(new Client(std::make_unique<ClientCore>(
      std::move(parsed).value(), std::move(credentials), std::move(options))));
}

Client::Client(std::unique_ptr<ClientCore> core) : core_(std::move(core)) {}

// Defaulted here because deleting core_ needs the complete ClientCore, which client.h only
// declares.
Client::~Client() = default;

std::optional<std::string> Client::cachedRegion(std::string_view bucket) const {
  return core_->cachedRegion(bucket);
}

}  // namespace objectstore
