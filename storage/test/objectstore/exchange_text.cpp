#include "storage/test/objectstore/exchange_text.h"

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {

std::string exchangeFailureText(std::string_view method, std::string_view url,
                                std::string_view cause) {
  std::string op;
  op.reserve(method.size());
  for (std::size_t i = 0; i < method.size(); ++i) {
    op += i == 0 ? asciiUpper(method[i]) : asciiLower(method[i]);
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
