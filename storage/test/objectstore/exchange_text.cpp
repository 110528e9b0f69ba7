/*
 * Turns a transport failure into an Error: the cause's kind alone picks the ErrorKind, while the
 * method, the URL and the cause make up the text.
 */
#include "storage/test/objectstore/exchange_text.h"

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {

ErrorKind errorKindOf(CauseKind kind) {
  switch (kind) {
    case CauseKind::tlsUntrusted:
    case CauseKind::tlsNotSpoken:
      return ErrorKind::tls;
    case CauseKind::timedOut:
      return ErrorKind::timeout;
    // A CauseKind without a case of its own, even one added later, lands here.
    default:
      return ErrorKind::exchange;
  }
}

std::string exchangeFailureText(std::string_view method, std::string_view url,
                                const FailureCause& cause) {
  std::string op;
  op.reserve(method.size());
  for (std::size_t i = 0; i < method.size(); ++i) {
    op += i == 0 ? asciiUpper(method[i]) : asciiLower(method[i]);
  }
  std::string text = op + " " + quoted(url) + ": ";
  // This kind ignores cause.text, and the URL appears twice: quoted in front, bare here.
  if (cause.kind == CauseKind::closedBeforeAnswer) {
    text += "Connection closed by foreign host ";
    text += url;
    text += ". Retry again.";
  } else {
    text += cause.text;
  }
  return text;
}

Error exchangeFailure(std::string_view method, std::string_view url, const FailureCause& cause) {
  return Error::plain(exchangeFailureText(method, url, cause), errorKindOf(cause.kind));
}

}  // namespace objectstore
