// The query of a /probe request: which target to probe. Parsed strictly and within bounds, and
// never echoed: an error is one of a few fixed texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace exporter {

inline constexpr std::size_t kMaxQueryBytes = 2048;
inline constexpr std::size_t kMaxQueryParameters = 16;

struct ProbeQuery {
  std::string target;  // decoded; not yet looked up in the configuration
};

// Why a query was refused; each has one fixed text (queryProblemText).
enum class QueryProblem { tooLong, tooManyParameters, badEncoding, noTarget, repeatedTarget };

std::string_view queryProblemText(QueryProblem problem);

// The query after '?' as it came, application/x-www-form-urlencoded: '&'-separated name=value
// pairs, '+' for a space, '%' and two hexadecimal digits for a byte. Parameters other than target
// are ignored (they count toward the limit).
std::variant<ProbeQuery, QueryProblem> parseProbeQuery(std::string_view rawQuery);

// Decodes one component; nullopt for a '%' not followed by two hexadecimal digits.
std::optional<std::string> decodeFormComponent(std::string_view text);

}  // namespace exporter
