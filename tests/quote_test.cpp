// quoted: the double-quoted form of the failure lines.
#include "storage/test/objectstore/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace objectstore {
namespace {

TEST(Quoted, EscapesQuotesControlsAndInvalidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"http://localhost:9000", R"("http://localhost:9000")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"'single'", R"("'single'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x01\x1f\x1b", R"("\x01\x1f\x1b")"},
      {"del\x7f", R"("del\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // printable UTF-8 kept
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},  // € 😀
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},               // a real U+FFFD is printable
      {"\xC2\x80\xC2\x9F", R"("\u0080\u009f")"},          // C1 controls
      {"\xC2\xA0", R"("\u00a0")"},                        // no-break space
      {"\xE2\x80\x8B\xE2\x80\xA8", R"("\u200b\u2028")"},  // zero-width space, line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},                    // byte order mark
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},            // private use, plane 15
      {"\xFF", R"("\xff")"},                              // invalid byte
      {"a\x80z", R"("a\x80z")"},                          // lone continuation byte
      {"\xC3", R"("\xc3")"},                              // truncated sequence
      {"\xC3(", R"("\xc3(")"},                            // bad continuation
      {"\xC0\xAF", R"("\xc0\xaf")"},                      // overlong "/"
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},              // overlong, three bytes
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},              // surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},      // past U+10FFFF
      {"\xF0\x9F\x98", R"("\xf0\x9f\x98")"},              // truncated four-byte sequence
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(objectstore::quoted(text), expected) << "text of " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace objectstore
