// The endpoint: "http://" (or "https://") + endpoint parsed as a URL (the first fault found gives
// the reason of the parse error), then checked by the creation rules a–d.
#include "storage/test/objectstore/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <utility>

#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

// ---- URL parsing ----

// The parts of the URL that validation looks at.
struct ParsedUrl {
  std::string host;  // unescaped, with its port and brackets
  std::string path;  // unescaped
  bool hasUserinfo = false;
  bool hasQuery = false;
  bool hasFragment = false;
};

// A parse failure: the reason, without the "parse \"URL\": " in front of it.
using Reason = std::string;

// Which part of the URL a text comes from; it decides what unescaping accepts.
enum class Part { host, zone, userinfo, path, fragment };

// Whether an ASCII byte must be escaped in a host or a zone. A host may hold these bytes
// unescaped: letters, digits and - _ . ~ ! $ & ' ( ) * + , ; = : [ ] < > and the double quote.
bool notAllowedInHost(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

Reason escapeError(std::string_view escape) {
  return "invalid URL escape " + objectstore::quoted(escape);
}

// Checks every "%" escape (and, in a host, every ASCII byte) from left to right and decodes the
// escapes. The first fault found gives the reason.
std::optional<Reason> unescape(std::string_view text, Part part, std::string& out) {
  const bool inHost = part == Part::host || part == Part::zone;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '%') {
      const std::optional<unsigned char> escaped = percentEscape(text, i);
      if (!escaped) return escapeError(text.substr(i, 3));
      const std::string_view escape = text.substr(i, 3);
      const int value = *escaped;
      // A host may escape only bytes past ASCII, and "%25" (RFC 6874); a zone may escape what a
      // host could hold unescaped, and a space.
      if (part == Part::host && value < 0x80 && escape != "%25") {
        return escapeError(escape);
      }
      if (part == Part::zone && escape != "%25" && value != ' ' &&
          (value >= 0x80 || notAllowedInHost(static_cast<unsigned char>(value)))) {
        return escapeError(escape);
      }
      i += 3;
      continue;
    }
    if (inHost && static_cast<unsigned char>(c) < 0x80 &&
        notAllowedInHost(static_cast<unsigned char>(c))) {
      return "invalid character " + objectstore::quoted(text.substr(i, 1)) + " in host name";
    }
    ++i;
  }
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      out += static_cast<char>(*percentEscape(text, i));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return std::nullopt;
}

// Empty, or ":" followed by nothing but digits.
bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort.front() != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Reason invalidPort(std::string_view colonPort) {
  return "invalid port " + objectstore::quoted(colonPort) + " after host";
}

// The host with its port: a bracketed IPv6 address (its zone, after "%25", with escape rules of its
// own) then nothing or ":" and digits; or a name whose port, if any, follows its last ":". The
// port is checked before the host is unescaped.
std::optional<Reason> parseHost(std::string_view host, std::string& out) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Reason("missing ']' in host");
    const std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return invalidPort(colonPort);
    // "%25" opens an IPv6 zone, which has its own rules for escapes.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string first, second, third;
      if (auto r = unescape(host.substr(0, zone), Part::host, first)) return r;
      if (auto r = unescape(host.substr(zone, close - zone), Part::zone, second)) return r;
      if (auto r = unescape(host.substr(close), Part::host, third)) return r;
      out = first + second + third;
      return std::nullopt;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return invalidPort(colonPort);
  }
  return unescape(host, Part::host, out);
}

// User information may hold letters, digits and - . _ : ~ ! $ & ' ( ) * + , ; = % @ unescaped.
bool validUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Parses "http://" (or "https://") + endpoint. The scheme is known, so the rest is always
// "//authority/path?query#fragment"; a control character anywhere fails first.
std::optional<Reason> parseUrl(std::string_view url, ParsedUrl& parsed) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Reason("invalid control character in URL");
  }
  std::string_view rest = url.substr(url.find(':') + 1);
  std::string_view fragment;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parsed.hasFragment = true;
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parsed.hasQuery = true;  // the query is never decoded, so nothing in it is checked
    rest = rest.substr(0, question);
  }
  rest.remove_prefix(2);  // "//"
  std::string_view authority = rest;
  std::string_view path;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash);
  }

  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto r = parseHost(host, parsed.host)) return r;
  if (at != std::string_view::npos) {
    parsed.hasUserinfo = true;
    const std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo)) return Reason("invalid character in user information");
    std::string ignored;
    const std::size_t colon = userinfo.find(':');
    if (auto r = unescape(userinfo.substr(0, colon), Part::userinfo, ignored)) return r;
    if (colon != std::string_view::npos) {
      if (auto r = unescape(userinfo.substr(colon + 1), Part::userinfo, ignored)) return r;
    }
  }

  if (auto r = unescape(path, Part::path, parsed.path)) return r;
  if (parsed.hasFragment) {
    std::string ignored;
    if (auto r = unescape(fragment, Part::fragment, ignored)) return r;
  }
  return std::nullopt;
}

// ---- validation ----

Error invalidArgument(std::string message) {
  ErrorResponse response;
  response.code = "InvalidArgument";
  response.message = std::move(message);
  response.statusCode = 400;
  return Error::fromResponse(std::move(response));
}

bool isIpAddress(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool isDomainName(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  const char first = name.front();
  const char last = name.back();
  if (first == '-' || first == '_' || first == '.') return false;
  if (last == '-' || last == '_') return false;
  return name.find_first_of("`~!@#$%^&*()+={}[]|\\\"';:><?/") == std::string_view::npos;
}

// Lower-case letters, digits and hyphens, with at least one hyphen: "us-east-1", "cn-north-1".
bool isRegion(std::string_view text) {
  bool hyphen = false;
  for (char c : text) {
    if (c == '-') {
      hyphen = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return hyphen;
}

// For an Amazon S3 host name, the region that it names ("" for the two global names); nothing
// for any other name in Amazon's domain.
std::optional<std::string> amazonRegion(std::string_view hostname) {
  if (hostname == "s3.amazonaws.com" || hostname == "s3-external-1.amazonaws.com") return "";
  for (std::string_view suffix : {".amazonaws.com", ".amazonaws.com.cn"}) {
    if (!hostname.ends_with(suffix)) continue;
    const std::string_view base = hostname.substr(0, hostname.size() - suffix.size());
    for (std::string_view prefix : {"s3.dualstack.", "s3.", "s3-"}) {
      if (!base.starts_with(prefix)) continue;
      const std::string_view region = base.substr(prefix.size());
      if (isRegion(region)) return std::string(region);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view schemeName(Scheme scheme) { return scheme == Scheme::https ? "https" : "http"; }

std::string_view defaultPort(Scheme scheme) { return scheme == Scheme::https ? "443" : "80"; }

Result<Endpoint> parseEndpoint(std::string_view endpoint, Scheme scheme) {
  const std::string url = std::string(schemeName(scheme)) + "://" + std::string(endpoint);
  ParsedUrl parsed;
  if (auto reason = parseUrl(url, parsed)) {
    return Error::plain("parse " + objectstore::quoted(url) + ": " + *reason);
  }

  // a. No path beyond a single "/"; and, by this project's decision, no user information, query
  // or fragment either: the endpoint has none of them, and dropping them would address requests
  // somewhere other than what the operator wrote.
  if ((!parsed.path.empty() && parsed.path != "/") || parsed.hasUserinfo || parsed.hasQuery ||
      parsed.hasFragment) {
    return invalidArgument("Endpoint url cannot have fully qualified paths.");
  }

  // The port is what follows the last ":" when only digits follow it (an empty port included);
  // the host name is the rest, without an IPv6 address's brackets.
  Endpoint result;
  result.scheme = scheme;
  result.host = parsed.host;
  std::string_view hostname = result.host;
  if (const std::size_t colon = hostname.rfind(':');
      colon != std::string_view::npos && validOptionalPort(hostname.substr(colon))) {
    result.port = std::string(hostname.substr(colon + 1));
    hostname = hostname.substr(0, colon);
  }
  if (hostname.size() >= 2 && hostname.front() == '[' && hostname.back() == ']') {
    hostname = hostname.substr(1, hostname.size() - 2);
  }
  result.hostname = std::string(hostname);

  // b. An IP address or a domain name.
  if (!isIpAddress(result.hostname) && !isDomainName(result.hostname)) {
    return invalidArgument("Endpoint: " + result.host +
                           " does not follow ip address or domain name standards.");
  }

  // c. Amazon S3's host names.
  if (result.hostname.find(".amazonaws.com") != std::string::npos) {
    std::optional<std::string> region = amazonRegion(result.hostname);
    if (!region) return invalidArgument("Amazon S3 endpoint should be 's3.amazonaws.com'.");
    result.provider = CloudProvider::amazon;
    result.fixedRegion = std::move(*region);
  }

  // d. Google Cloud Storage's host name.
  if (result.hostname.find(".googleapis.com") != std::string::npos) {
    if (result.hostname != "storage.googleapis.com") {
      return invalidArgument("Google Cloud Storage endpoint should be 'storage.googleapis.com'.");
    }
    result.provider = CloudProvider::google;
  }

  return result;
}

}  // namespace objectstore
