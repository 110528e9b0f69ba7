// Double-quoted text in the form the failure lines use for URLs and characters: a double quote or
// a backslash escaped with a backslash, control characters and invalid UTF-8 as escape sequences.
#pragma once

#include <string>
#include <string_view>

namespace objectstore {

std::string quoted(std::string_view text);

}  // namespace objectstore
