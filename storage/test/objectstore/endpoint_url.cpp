#include "storage/test/objectstore/endpoint_url.h"

#include <utility>

#include "storage/test/objectstore/authority.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

// Which part of the URL a text comes from; it decides what unescaping accepts.
enum class Part { host, zone, userinfo, path, fragment };

// Whether an ASCII byte must be escaped in a host or a zone. A host may hold these bytes
// unescaped: letters, digits and - _ . ~ ! $ & ' ( ) * + , ; = : [ ] < > and the double quote.
bool notAllowedInHost(unsigned char c) {
  if (isAsciiAlphanumeric(static_cast<char>(c))) return false;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

Error escapeError(std::string_view escape) {
  return Error::plain("invalid URL escape " + objectstore::quoted(escape));
}

// Checks every "%" escape (and, in a host, every ASCII byte) from left to right; the first fault
// found fails.
Status checkEscapes(std::string_view text, Part part) {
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
      return Error::plain("invalid character " + objectstore::quoted(text.substr(i, 1)) +
                          " in host name");
    }
    ++i;
  }
  return ok();
}

// The text with its escapes decoded, after checkEscapes accepted them.
std::string decodeEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      out += static_cast<char>(*percentEscape(text, i));
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

Result<std::string> unescape(std::string_view text, Part part) {
  if (Status checked = checkEscapes(text, part); !checked) return checked.error();
  return decodeEscapes(text);
}

Error invalidPort(std::string_view colonPort) {
  return Error::plain("invalid port " + objectstore::quoted(colonPort) + " after host");
}

// The host with its port, unescaped. The port is checked before the host; in a bracketed IPv6
// address the zone, after "%25", has escape rules of its own. A valid port needs no unescaping.
Result<std::string> parseHost(const HostPort& split) {
  if (split.unclosed()) return Error::plain("missing ']' in host");
  if (!validOptionalPort(split.portPart)) return invalidPort(split.portPart);
  const std::string_view host = split.host;
  const std::size_t zone = split.bracketed() ? host.find("%25") : std::string_view::npos;
  if (zone == std::string_view::npos) {
    Result<std::string> decoded = unescape(host, Part::host);
    if (!decoded) return decoded;
    return *decoded + std::string(split.portPart);
  }
  const std::size_t close = host.size() - 1;
  std::string out;
  for (auto [piece, part] : {std::pair(host.substr(0, zone), Part::host),
                             std::pair(host.substr(zone, close - zone), Part::zone)}) {
    Result<std::string> decoded = unescape(piece, part);
    if (!decoded) return decoded;
    out += *decoded;
  }
  return out + "]" + std::string(split.portPart);
}

// User information may hold letters, digits and - . _ : ~ ! $ & ' ( ) * + , ; = % @ unescaped.
bool validUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if (isAsciiAlphanumeric(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The user name and the password (after the first ":") are unescaped apart.
Status checkUserinfo(std::string_view userinfo) {
  if (!validUserinfo(userinfo)) return Error::plain("invalid character in user information");
  const std::size_t colon = userinfo.find(':');
  if (Status name = checkEscapes(userinfo.substr(0, colon), Part::userinfo); !name) return name;
  if (colon == std::string_view::npos) return ok();
  return checkEscapes(userinfo.substr(colon + 1), Part::userinfo);
}

}  // namespace

bool validOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  return colonPort.front() == ':' && allAsciiDigits(colonPort.substr(1));
}

// The scheme is known, so the rest is always "//authority/path?query#fragment"; a control
// character anywhere fails first.
Result<EndpointUrl> parseEndpointUrl(std::string_view url) {
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Error::plain("invalid control character in URL");
  }
  EndpointUrl parsed;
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
  const std::size_t slash = rest.find('/');
  const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);

  const Authority authority = splitAuthority(rest.substr(0, slash));
  Result<std::string> host = parseHost(authority.hostPort);
  if (!host) return host.error();
  parsed.host = std::move(host).value();
  if (authority.userinfo) {
    parsed.hasUserinfo = true;
    if (Status userinfo = checkUserinfo(*authority.userinfo); !userinfo) return userinfo.error();
  }

  Result<std::string> decodedPath = unescape(path, Part::path);
  if (!decodedPath) return decodedPath.error();
  parsed.path = std::move(decodedPath).value();
  if (parsed.hasFragment) {
    if (Status checked = checkEscapes(fragment, Part::fragment); !checked) return checked.error();
  }
  return parsed;
}

}  // namespace objectstore
