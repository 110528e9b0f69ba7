// readListPage on an arbitrary body, and decodeQueryComponent on the same bytes.
//
// Properties: a failed page has a text; every entry of a page read prints its time the way the
// "list" step does, and that text reads back as the same instant cut to seconds. Decoding a
// component never lengthens it, leaves a text without "%" and "+" unchanged, fails only with the
// "invalid URL escape" text, and gives back any bytes that were percent-encoded whole.
#include "storage/test/objectstore/listing_page.h"

#include <chrono>
#include <string>

#include "fuzz/check.h"
#include "storage/test/objectstore/times.h"

using fuzz::require;

namespace {

void checkPage(std::string_view body) {
  objectstore::Result<objectstore::ListPage> page = objectstore::readListPage(body);
  if (!page) {
    require(!page.error().text().empty(), "a failed page has a text");
    return;
  }
  for (const objectstore::ListEntry& entry : page->entries) {
    const std::string printed = objectstore::formatRfc3339Seconds(entry.lastModified);
    objectstore::Result<objectstore::ZonedTime> again = objectstore::parseRfc3339(printed);
    require(again.ok(), "a listed time prints as RFC 3339");
    require(again->instant == std::chrono::floor<std::chrono::seconds>(entry.lastModified.instant),
            "a printed listed time is the same instant cut to seconds");
    require(again->offsetMinutes == entry.lastModified.offsetMinutes,
            "a printed listed time keeps its offset");
  }
}

void checkDecoding(std::string_view text) {
  objectstore::Result<std::string> decoded = objectstore::decodeQueryComponent(text);
  if (!decoded) {
    require(decoded.error().text().starts_with("invalid URL escape \"%"),
            "a bad escape is reported as such");
    require(text.find('%') != std::string_view::npos, "only a \"%\" fails decoding");
  } else {
    require(decoded->size() <= text.size(), "decoding never lengthens a text");
    if (text.find_first_of("%+") == std::string_view::npos) {
      require(*decoded == text, "a text without escapes decodes to itself");
    }
  }

  // Every byte percent-encoded, in upper- or lower-case hex by turns, decodes back.
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char* digits = i % 2 == 0 ? kUpper : kLower;
    encoded += '%';
    encoded += digits[byte >> 4];
    encoded += digits[byte & 0x0f];
  }
  objectstore::Result<std::string> back = objectstore::decodeQueryComponent(encoded);
  require(back.ok() && *back == text, "percent-encoded bytes decode back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  checkPage(input);
  checkDecoding(input);
  return 0;
}
