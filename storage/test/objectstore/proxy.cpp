#include "storage/test/objectstore/proxy.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "storage/test/objectstore/authority.h"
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
  return isAsciiAlphanumeric(c) ||
         std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A scheme's name: a letter, then letters, digits, "+", "-" and ".".
bool isSchemeName(std::string_view name) {
  return !name.empty() && isAsciiLetter(name.front()) &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.';
         });
}

struct ProxyScheme {
  std::string_view name;  // as libcurl takes it
  std::string_view port;  // when the value names none
};

// The schemes are http, https and socks5 (also written socks5h): a socks5 proxy resolves the host
// names itself, which libcurl calls "socks5h".
std::optional<ProxyScheme> proxyScheme(std::string_view name) {
  if (name == "http") return ProxyScheme{"http", "80"};
  if (name == "https") return ProxyScheme{"https", "443"};
  if (name == "socks5" || name == "socks5h") return ProxyScheme{"socks5h", "1080"};
  return std::nullopt;
}

// A bracketed IPv6 address, or a name in lower case.
Result<std::string> proxyHost(const HostPort& split) {
  if (split.unclosed()) return Error::plain("missing ']' in host");
  if (split.bracketed()) {
    const std::string address(split.hostname());
    in6_addr parsed{};
    if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      return Error::plain("invalid IPv6 address " + quoted(address));
    }
    return "[" + address + "]";
  }
  std::string host = asciiLower(split.host);
  for (char c : host) {
    if (!urlCharacter(c)) {
      return Error::plain("invalid character " + quoted(std::string(1, c)) + " in host name");
    }
  }
  if (host.empty()) return Error::plain("missing host");
  return host;
}

// Accepts "[scheme://][userinfo@]host[:port][/path]"; a value without a scheme is taken as http.
// The result is the URL handed to libcurl, its port always written out.
Result<std::string> parseProxy(std::string_view value) {
  std::string schemeName = "http";
  if (const std::size_t mark = value.find("://"); mark != std::string_view::npos) {
    schemeName = asciiLower(value.substr(0, mark));
    if (!isSchemeName(schemeName)) return Error::plain("no valid scheme before \"://\"");
  }
  const std::optional<ProxyScheme> scheme = proxyScheme(schemeName);
  if (!scheme) return Error::plain("unsupported proxy scheme " + quoted(schemeName));

  const Authority authority = splitAuthority(urlAuthority(value));
  std::string userinfo;
  if (authority.userinfo) {
    if (!std::all_of(authority.userinfo->begin(), authority.userinfo->end(),
                     [](char c) { return urlCharacter(c) || c == ':'; })) {
      return Error::plain("invalid character in user information");
    }
    userinfo = std::string(*authority.userinfo) + "@";
  }
  Result<std::string> host = proxyHost(authority.hostPort);
  if (!host) return host;
  const std::string_view portPart = authority.hostPort.portPart;
  const std::string_view digits = authority.hostPort.port();
  if (!portPart.empty() &&
      (!portPart.starts_with(':') || !allAsciiDigits(digits) || digits.size() > 5 ||
       (!digits.empty() && std::stoul(std::string(digits)) > 65535))) {
    return Error::plain("invalid port " + quoted(portPart) + " after host");
  }
  const std::string_view port = digits.empty() ? scheme->port : digits;
  return std::string(scheme->name) + "://" + userinfo + *host + ":" + std::string(port);
}

// A proxy value as it may be shown: a password in it never reaches the output. Everything up to
// the last "@" is hidden, as a password may hold an "@" (or a "/") of its own.
std::string withoutUserinfo(std::string_view proxy) {
  std::size_t start = proxy.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(proxy);
  return std::string(proxy.substr(0, start)) + "***" + std::string(proxy.substr(at));
}

// The mask of a prefix of `bits` bits (at most 128) over 16 bytes.
std::array<std::uint8_t, 16> prefixMask(int bits) {
  std::array<std::uint8_t, 16> mask{};
  for (int i = 0; i < 16; ++i) {
    const int taken = std::clamp(bits - 8 * i, 0, 8);
    mask[i] = static_cast<std::uint8_t>(0xff << (8 - taken));
  }
  return mask;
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
  Result<std::string> parsed = parseProxy(proxy);
  if (!parsed) {
    rules.failure_ =
        "invalid proxy address " + quoted(withoutUserinfo(proxy)) + ": " + parsed.error().text();
    return rules;
  }
  rules.proxyUrl_ = std::move(parsed).value();
  rules.readNoProxy(variable(environment, "NO_PROXY", "no_proxy"));
  return rules;
}

void ProxyRules::readNoProxy(std::string_view value) {
  for (;;) {
    const std::size_t comma = value.find(',');
    const std::string item = asciiLower(trimAsciiSpace(value.substr(0, comma)));
    if (item == "*") {
      bypassAll_ = true;
      return;
    }
    if (std::optional<Entry> entry = readEntry(item)) noProxy_.push_back(std::move(*entry));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// "address/bits". An IPv4-mapped IPv6 network is the IPv4 network it names: its prefix counts the
// 96 bits of the mapping, and one shorter than that reaches past IPv4 and is skipped.
std::optional<ProxyRules::Entry> ProxyRules::readRange(std::string_view text,
                                                       std::string_view bits) {
  const std::optional<Address> address = parseAddress(text);
  if (!address || bits.empty() || bits.size() > 3 || !allAsciiDigits(bits)) return std::nullopt;
  int prefix = std::stoi(std::string(bits));
  const bool writtenAsIpv6 = text.find(':') != std::string_view::npos;
  if (prefix > (writtenAsIpv6 ? 128 : 32)) return std::nullopt;
  if (writtenAsIpv6 && address->family == AF_INET) {
    if (prefix < 96) return std::nullopt;
    prefix -= 96;
  }
  return Entry{.kind = Entry::Kind::range, .address = *address, .mask = prefixMask(prefix)};
}

// A range, an address or a name, the last two with an optional port ("[v6]:port" for an IPv6
// address). Nothing for an entry that covers nothing.
std::optional<ProxyRules::Entry> ProxyRules::readEntry(std::string_view item) {
  if (item.empty()) return std::nullopt;
  if (const std::size_t slash = item.find('/'); slash != std::string_view::npos) {
    return readRange(item.substr(0, slash), item.substr(slash + 1));
  }
  Entry entry;
  std::string_view host = item;
  if (item.starts_with('[') || std::count(item.begin(), item.end(), ':') == 1) {
    if (const HostPort split = splitHostPort(item); !split.unclosed()) {
      host = split.hostname();
      entry.port = split.port();
    }
  }
  if (std::optional<Address> address = parseAddress(host)) {
    entry.kind = Entry::Kind::ip;
    entry.address = *address;
    return entry;
  }
  if (host.starts_with("*.")) host.remove_prefix(1);
  if (host.starts_with(".")) host.remove_prefix(1);
  if (host.empty()) return std::nullopt;
  entry.domain = host;
  return entry;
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

bool ProxyRules::covers(const Entry& entry, std::string_view host,
                        const std::optional<Address>& address, std::string_view port) {
  const bool portMatches = entry.port.empty() || entry.port == port;
  switch (entry.kind) {
    case Entry::Kind::range: {
      if (!address || address->family != entry.address.family) return false;
      for (std::size_t i = 0; i < entry.mask.size(); ++i) {
        if ((address->bytes[i] & entry.mask[i]) != (entry.address.bytes[i] & entry.mask[i])) {
          return false;
        }
      }
      return true;
    }
    case Entry::Kind::ip:
      return address && address->family == entry.address.family &&
             address->bytes == entry.address.bytes && portMatches;
    case Entry::Kind::domain:
      return (host == entry.domain || endsWith(host, "." + entry.domain)) && portMatches;
  }
  return false;
}

bool ProxyRules::bypassed(std::string_view hostText, std::string_view port) const {
  const std::string host = asciiLower(hostText);
  const std::optional<Address> address = parseAddress(host);
  if (isLoopback(host, address) || bypassAll_) return true;
  return std::any_of(noProxy_.begin(), noProxy_.end(),
                     [&](const Entry& entry) { return covers(entry, host, address, port); });
}

Result<ProxyChoice> ProxyRules::choose(std::string_view host, std::string_view port) const {
  if (failure_) return Error::plain(*failure_);
  if (proxyUrl_.empty() || bypassed(host, port.empty() ? defaultPort_ : port)) return ProxyChoice{};
  return ProxyChoice{proxyUrl_};
}

}  // namespace objectstore
