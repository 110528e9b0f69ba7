// parseProbeQuery and decodeFormComponent on arbitrary text. A query that parses names a
// non-empty target, and is within the size limit; the target percent-encoded whole reads back
// the same (when that fits the limit). Decoding never makes a text longer, leaves one without '%'
// and '+' as it is, and fails only where a '%' is not followed by two hexadecimal digits.
#include <string>
#include <variant>

#include "fuzz/check.h"
#include "storage/test/exporter/query.h"

using fuzz::require;

namespace {

std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);

  const auto parsed = exporter::parseProbeQuery(input);
  if (const auto* query = std::get_if<exporter::ProbeQuery>(&parsed)) {
    require(!query->target.empty(), "a parsed query names a target");
    require(input.size() <= exporter::kMaxQueryBytes, "a parsed query is within the limit");
    const std::string encoded = "target=" + percentEncoded(query->target);
    if (encoded.size() <= exporter::kMaxQueryBytes) {
      const auto again = exporter::parseProbeQuery(encoded);
      const auto* same = std::get_if<exporter::ProbeQuery>(&again);
      require(same != nullptr && same->target == query->target,
              "the target percent-encoded reads back the same");
    }
  } else {
    require(!exporter::queryProblemText(std::get<exporter::QueryProblem>(parsed)).empty(),
            "a refusal has a text");
  }

  const std::optional<std::string> decoded = exporter::decodeFormComponent(input);
  bool wellFormed = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '%') continue;
    if (input.size() - i < 3 || !isHex(input[i + 1]) || !isHex(input[i + 2])) wellFormed = false;
    i += 2;
  }
  require(decoded.has_value() == wellFormed, "decoding fails exactly on a bad escape");
  if (decoded) {
    require(decoded->size() <= input.size(), "decoding never makes a text longer");
    if (input.find_first_of("%+") == std::string_view::npos) {
      require(*decoded == input, "a text without '%' or '+' stays as it is");
    }
  }
  return 0;
}
