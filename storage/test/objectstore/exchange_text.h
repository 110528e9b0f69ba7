// The text of an exchange that ended without an answer, as every failed request reports it.
#pragma once

#include <string>
#include <string_view>

namespace objectstore {

// The text of an exchange that failed without an answer: "Get \"URL\": cause", with the method
// capitalised ("GET" → "Get"); a cause that speaks of "EOF" (the connection closed before an
// answer) becomes "Connection closed by foreign host URL. Retry again.".
std::string exchangeFailureText(std::string_view method, std::string_view url,
                                std::string_view cause);

}  // namespace objectstore
