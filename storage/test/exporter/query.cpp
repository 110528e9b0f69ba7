/*
 * Turns the raw text after '?' into the one target to probe, or into a reason for refusing it.
 * parseProbeQuery cuts the text at '&' and '=' first and only then decodes each piece with
 * decodeFormComponent, so an encoded %26 or %3D stays inside its name or value. queryProblemText
 * gives the fixed sentence for a refusal.
 */
#include "storage/test/exporter/query.h"

namespace exporter {

namespace {

// Returns -1 for anything but a hexadecimal digit; the caller must test for it before combining
// two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view queryProblemText(QueryProblem problem) {
  switch (problem) {
    case QueryProblem::tooLong:
      return "the query is too long";
    case QueryProblem::tooManyParameters:
      return "the query has too many parameters";
    case QueryProblem::badEncoding:
      return "the query is not properly percent-encoded";
    case QueryProblem::noTarget:
      return "the query names no target: /probe?target=NAME";
    case QueryProblem::repeatedTarget:
      return "the query names more than one target";
  }
  return "the query cannot be used";  // not reached: every problem is handled above
}

std::optional<std::string> decodeFormComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      // The '%' and its two digits take three characters, so the reads at i + 1 and i + 2 stay
      // inside the text; "%4" at the end is refused.
      if (text.size() - i < 3) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, the byte '/'.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

std::variant<ProbeQuery, QueryProblem> parseProbeQuery(std::string_view rawQuery) {
  if (rawQuery.size() > kMaxQueryBytes) return QueryProblem::tooLong;
  std::optional<std::string> target;
  std::size_t parameters = 0;
  while (!rawQuery.empty()) {
    const std::size_t end = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the loop would never finish the last
    // pair.
    rawQuery.remove_prefix(end == std::string_view::npos ? rawQuery.size() : end + 1);
    if (pair.empty()) continue;  // "a=1&&b=2": an empty pair is no parameter
    if (++parameters > kMaxQueryParameters) return QueryProblem::tooManyParameters;
    const std::size_t equals = pair.find('=');
    std::optional<std::string> name = decodeFormComponent(pair.substr(0, equals));
    // A pair without '=' gets an empty value, so a lone "target" ends as noTarget.
    std::optional<std::string> value = decodeFormComponent(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    // Bad encoding refuses the query even in a parameter that would be ignored.
    if (!name || !value) return QueryProblem::badEncoding;
    if (*name != "target") continue;
    if (target) return QueryProblem::repeatedTarget;
    target = std::move(*value);
  }
  if (!target || target->empty()) return QueryProblem::noTarget;
  return ProbeQuery{std::move(*target)};
}

}  // namespace exporter
