#include "storage/test/objectstore/exchange_text.h"

#include "storage/test/objectstore/quote.h"

namespace objectstore {

std::string exchangeFailureText(std::string_view method, std::string_view url,
                                std::string_view cause) {
  std::string op;
  op.reserve(method.size());
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    op += c;
  }
  std::string text = op + " " + quoted(url) + ": ";
  if (cause.find("EOF") != std::string_view::npos) {
    text += "Connection closed by foreign host ";
    text += url;
    text += ". Retry again.";
  } else {
    text += cause;
  }
  return text;
}

}  // namespace objectstore
