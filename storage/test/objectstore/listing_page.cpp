/*
 * Turns the XML body of one listing answer into a ListPage. The root's children are walked once
 * and told apart by local name, while entries, the truncation flag and the paging positions are
 * collected as they come. URL decoding waits until the walk is over, because the element that
 * announces the encoding may stand after the names it applies to. The same in-place decoder serves
 * single query components.
 */
#include "storage/test/objectstore/listing_page.h"

#include <pugixml.hpp>
#include <utility>

#include "storage/test/objectstore/number_text.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"
#include "storage/test/objectstore/xml_document.h"

namespace objectstore {

namespace {

// An empty element reads as 0 or false; the text is otherwise trimmed of white space first.
Result<std::int64_t> readInteger(std::string_view text) {
  if (text.empty()) return std::int64_t{0};
  // White space alone is not empty, so it reaches the parser trimmed to nothing and fails instead
  // of reading as 0.
  return parseDecimal(trimAsciiSpace(text));
}

Result<bool> readBool(std::string_view text) {
  if (text.empty()) return false;
  return parseBoolean(trimAsciiSpace(text));
}

// Decoding never lengthens the text, so it is done in place.
Status decodeInPlace(std::string& text) {
  // `out` never runs ahead of `in`, so no unread byte is overwritten: "a%2Fb+c" (7 bytes) becomes
  // "a/b c" with `out` at 5.
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    char c = text[in];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      const std::optional<unsigned char> escaped = percentEscape(text, in);
      if (!escaped) {
        // Bytes from `in` on are still as received.
        return Error::plain("invalid URL escape " + quoted(std::string_view(text).substr(in, 3)));
      }
      // The two hex digits are skipped here; the loop's own step passes the "%".
      c = static_cast<char>(*escaped);
      in += 2;
    }
    text[out++] = c;
  }
  text.resize(out);
  return ok();
}

// `joined` is scratch space shared by the calls of directText, so each text is copied or parsed
// before the next call. A field that is absent keeps the entry's default, and of a repeated one
// the last wins.
Result<ListEntry> readContents(const pugi::xml_node& contents, std::string& joined) {
  ListEntry entry;
  for (const pugi::xml_node& field : contents.children()) {
    if (field.type() != pugi::node_element) continue;
    const std::string_view name = localName(field);
    if (name == "Key") {
      entry.key.assign(directText(field, joined));
    } else if (name == "Size") {
      Result<std::int64_t> size = readInteger(directText(field, joined));
      if (!size) return size.error();
      entry.size = *size;
    } else if (name == "LastModified") {
      Result<ZonedTime> time = parseRfc3339(directText(field, joined));
      if (!time) return time.error();
      entry.lastModified = *time;
    }
  }
  return entry;
}

// Only the key is filled in; size and time keep their defaults.
ListEntry readCommonPrefix(const pugi::xml_node& prefixes, std::string& joined) {
  ListEntry entry;
  for (const pugi::xml_node& field : prefixes.children()) {
    if (field.type() == pugi::node_element && localName(field) == "Prefix") {
      entry.key.assign(directText(field, joined));
    }
  }
  return entry;
}

// Keys first, in entry order, then the marker, so that the first bad escape is the one reported.
Status decodeNames(ListPage& page) {
  for (ListEntry& entry : page.entries) {
    if (Status decoded = decodeInPlace(entry.key); !decoded) return decoded;
  }
  return decodeInPlace(page.nextMarker);
}

}  // namespace

Result<ListPage> readListPage(std::string_view body) {
  pugi::xml_document document;
  if (Status parsed = parseXmlDocument(body, document); !parsed) return parsed.error();

  ListPage page;
  // Kept apart so that prefixes follow the keys even where the store mixes the two.
  std::vector<ListEntry> prefixes;
  bool urlEncoded = false;
  std::string joined;
  for (const pugi::xml_node& child : document.document_element().children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = localName(child);
    if (name == "Contents") {
      Result<ListEntry> entry = readContents(child, joined);
      if (!entry) return entry.error();
      page.entries.push_back(std::move(entry).value());
    } else if (name == "CommonPrefixes") {
      prefixes.push_back(readCommonPrefix(child, joined));
    } else if (name == "IsTruncated") {
      Result<bool> truncated = readBool(directText(child, joined));
      if (!truncated) return truncated.error();
      page.truncated = *truncated;
    } else if (name == "NextContinuationToken") {
      page.nextContinuationToken.assign(directText(child, joined));
    } else if (name == "NextMarker") {
      page.nextMarker.assign(directText(child, joined));
    } else if (name == "EncodingType") {
      // The match is exact: "URL" or " url" leaves the names undecoded.
      urlEncoded = directText(child, joined) == "url";
    }
  }
  page.entries.insert(page.entries.end(), std::make_move_iterator(prefixes.begin()),
                      std::make_move_iterator(prefixes.end()));
  if (urlEncoded) {
    if (Status decoded = decodeNames(page); !decoded) return decoded.error();
  }
  return page;
}

Result<std::string> decodeQueryComponent(std::string_view text) {
  // Decoding works on a copy, which is dropped if an escape is bad.
  std::string decoded(text);
  if (Status status = decodeInPlace(decoded); !status) return status.error();
  return decoded;
}

}  // namespace objectstore
