// An environment of the given variables only, for the code that reads its variables through a
// lookup (the transport's proxy rules, start-up).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/test/objectstore/seams.h"

namespace smoketest {

inline objectstore::EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace smoketest
