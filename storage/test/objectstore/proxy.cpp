#include "storage/test/objectstore/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

// A CGI server turns a request's "Proxy:" header into HTTP_PROXY, so there the value may come from
// whoever sent the request.
constexpr std::string_view kCgiRefusal =
    "refusing the HTTP_PROXY value in a CGI environment, where a web request can set it with a "
    "Proxy header";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The first of the two spellings that is set and not empty.
std::string variable(const EnvironmentLookup& environment, std::string_view upper,
                     std::string_view lower) {
  for (std::string_view name : {upper, lower}) {
    if (auto value = environment(name); value && !value->empty()) return *value;
  }
  return {};
}

// A character that may stand in a URL's host name or user information as it is.
bool urlCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::strchr("-._~%!$&'()*+,;=", c) != nullptr;
}

struct ParsedProxy {
  std::string url;     // for libcurl, when the value is accepted
  std::string reason;  // why it is not
};

// Accepts "[scheme://][userinfo@]host[:port][/path]"; a value without a scheme is taken as http.
// The schemes are http, https and socks5 (also written socks5h): a socks5 proxy resolves the host
// names itself, which libcurl calls "socks5h".
ParsedProxy parseProxy(std::string_view value) {
  std::string scheme = "http";
  std::string_view rest = value;
  if (auto mark = value.find("://"); mark != std::string_view::npos) {
    scheme = asciiLower(value.substr(0, mark));
    rest = value.substr(mark + 3);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                 c == '.';
        })) {
      return {"", "no valid scheme before \"://\""};
    }
  }
  std::string_view implicitPort;
  if (scheme == "http") {
    implicitPort = "80";
  } else if (scheme == "https") {
    implicitPort = "443";
  } else if (scheme == "socks5" || scheme == "socks5h") {
    scheme = "socks5h";
    implicitPort = "1080";
  } else {
    return {"", "unsupported proxy scheme " + quoted(scheme)};
  }

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view userinfo;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at + 1);
    authority.remove_prefix(at + 1);
    if (!std::all_of(userinfo.begin(), userinfo.end() - 1,
                     [](char c) { return urlCharacter(c) || c == ':'; })) {
      return {"", "invalid character in user information"};
    }
  }
  std::string host;
  std::string_view portPart;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return {"", "missing ']' in host"};
    std::string address(authority.substr(1, close - 1));
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      return {"", "invalid IPv6 address " + quoted(address)};
    }
    host = "[" + address + "]";
    portPart = authority.substr(close + 1);
  } else {
    auto colon = authority.find(':');
    host = asciiLower(authority.substr(0, colon));
    if (colon != std::string_view::npos) portPart = authority.substr(colon);
    for (char c : host) {
      if (!urlCharacter(c))
        return {"", "invalid character " + quoted(std::string(1, c)) + " in host name"};
    }
  }
  if (host.empty()) return {"", "missing host"};
  std::string port(implicitPort);
  if (!portPart.empty()) {
    std::string_view digits = portPart.substr(1);
    if (portPart.front() != ':' || !allDigits(digits) || digits.size() > 5 ||
        (!digits.empty() && std::stoul(std::string(digits)) > 65535)) {
      return {"", "invalid port " + quoted(portPart) + " after host"};
    }
    if (!digits.empty()) port = digits;
  }
  return {scheme + "://" + std::string(userinfo) + host + ":" + port, ""};
}

// A proxy value as it may be shown: a password in it never reaches the output.
std::string withoutUserinfo(std::string_view proxy) {
  std::size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t at = proxy.find('@', start);
  if (at == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, start)) + "***" + std::string(proxy.substr(at));
}

}  // namespace

ProxyRules ProxyRules::fromEnvironment(const EnvironmentLookup& environment, Scheme scheme) {
  ProxyRules rules;
  const bool tls = scheme == Scheme::https;
  rules.defaultPort_ = defaultPort(scheme);
  std::string proxy = tls ? variable(environment, "HTTPS_PROXY", "https_proxy")
                          : variable(environment, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return rules;  // direct, whatever else is set
  if (auto cgi = environment("REQUEST_METHOD"); !tls && cgi && !cgi->empty()) {
    rules.failure_ = std::string(kCgiRefusal);
    return rules;
  }
  ParsedProxy parsed = parseProxy(proxy);
  if (!parsed.reason.empty()) {
    rules.failure_ =
        "invalid proxy address " + quoted(withoutUserinfo(proxy)) + ": " + parsed.reason;
    return rules;
  }
  rules.proxyUrl_ = std::move(parsed.url);
  rules.readNoProxy(variable(environment, "NO_PROXY", "no_proxy"));
  return rules;
}

void ProxyRules::readNoProxy(std::string_view value) {
  for (;;) {
    auto comma = value.find(',');
    std::string item = asciiLower(trimAsciiSpace(value.substr(0, comma)));
    if (item == "*") {
      bypassAll_ = true;
      return;
    }
    if (!item.empty()) {
      Entry entry;
      bool keep = true;
      if (auto slash = item.find('/'); slash != std::string::npos) {
        auto address = parseAddress(std::string_view(item).substr(0, slash));
        std::string_view bits = std::string_view(item).substr(slash + 1);
        int limit = address && address->family == AF_INET ? 32 : 128;
        keep = address && !bits.empty() && bits.size() <= 3 && allDigits(bits) &&
               std::stoi(std::string(bits)) <= limit;
        if (keep) {
          entry.kind = Entry::Kind::cidr;
          entry.address = *address;
          entry.prefixBits = std::stoi(std::string(bits));
        }
      } else {
        std::string_view host = item;
        if (host.front() == '[') {
          auto close = host.find(']');
          if (close != std::string_view::npos) {
            if (host.size() > close + 1 && host[close + 1] == ':')
              entry.port = host.substr(close + 2);
            host = host.substr(1, close - 1);
          }
        } else if (std::count(host.begin(), host.end(), ':') == 1) {
          entry.port = host.substr(host.find(':') + 1);
          host = host.substr(0, host.find(':'));
        }
        if (auto address = parseAddress(host)) {
          entry.kind = Entry::Kind::ip;
          entry.address = *address;
        } else {
          if (host.starts_with("*.")) host.remove_prefix(1);
          if (host.starts_with(".")) host.remove_prefix(1);
          entry.domain = host;
          keep = !host.empty();
        }
      }
      if (keep) noProxy_.push_back(std::move(entry));
    }
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

std::optional<ProxyRules::Address> ProxyRules::parseAddress(std::string_view text) {
  std::string copy(text);
  Address address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(address.bytes.data(), kMapped, 12) == 0) {
      std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
      std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
      address.family = AF_INET;
    } else {
      address.family = AF_INET6;
    }
    return address;
  }
  return std::nullopt;
}

bool ProxyRules::isLoopback(std::string_view host, const std::optional<Address>& address) {
  if (host == "localhost" || endsWith(host, ".localhost")) return true;
  if (!address) return false;
  if (address->family == AF_INET) return address->bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
  return address->bytes == kLoopback6;
}

bool ProxyRules::bypassed(std::string_view hostText, std::string_view port) const {
  std::string host = asciiLower(hostText);
  std::optional<Address> address = parseAddress(host);
  if (isLoopback(host, address) || bypassAll_) return true;
  for (const Entry& entry : noProxy_) {
    bool portMatches = entry.port.empty() || entry.port == port;
    switch (entry.kind) {
      case Entry::Kind::cidr: {
        if (!address || address->family != entry.address.family) break;
        int whole = entry.prefixBits / 8, rest = entry.prefixBits % 8;
        bool inside = std::memcmp(address->bytes.data(), entry.address.bytes.data(), whole) == 0;
        if (inside && rest > 0) {
          auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
          inside = (address->bytes[whole] & mask) == (entry.address.bytes[whole] & mask);
        }
        if (inside) return true;
        break;
      }
      case Entry::Kind::ip:
        if (address && address->family == entry.address.family &&
            address->bytes == entry.address.bytes && portMatches) {
          return true;
        }
        break;
      case Entry::Kind::domain:
        if ((host == entry.domain || endsWith(host, "." + entry.domain)) && portMatches)
          return true;
        break;
    }
  }
  return false;
}

Result<ProxyChoice> ProxyRules::choose(std::string_view host, std::string_view port) const {
  if (failure_) return Error::plain(*failure_);
  if (proxyUrl_.empty() || bypassed(host, port.empty() ? defaultPort_ : port)) return ProxyChoice{};
  return ProxyChoice{proxyUrl_};
}

}  // namespace objectstore
