// The "%q" of the failure lines: the text in double quotes, a double quote or a backslash escaped
// with a backslash, printable characters as they are, everything else as an escape sequence.
#include "storage/test/objectstore/quote.h"

#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

// Whether a code point past ASCII is written as it is: letters, marks, numbers, punctuation
// and symbols are; controls, spaces other than U+0020, format characters, private use and
// non-characters are not. Unassigned code points are not told apart (they are kept as they are).
bool printable(char32_t r) {
  struct Range {
    char32_t first;
    char32_t last;
  };
  // clang-format off
  static constexpr Range kNotPrintable[] = {
      {0x0080, 0x00A0},    // C1 controls and the no-break space
      {0x00AD, 0x00AD},    // soft hyphen
      {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},  // format
      {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x180E, 0x180E},                    // format
      {0x1680, 0x1680},    // ogham space mark
      {0x2000, 0x200F},    // spaces and zero-width format characters
      {0x2028, 0x202F},    // line and paragraph separators, bidi controls, narrow no-break space
      {0x205F, 0x206F},    // medium mathematical space, invisible operators, format
      {0x3000, 0x3000},    // ideographic space
      {0xD800, 0xF8FF},    // surrogates (never decoded) and private use
      {0xFDD0, 0xFDEF},    // non-characters
      {0xFEFF, 0xFEFF},    // byte order mark
      {0xFFF9, 0xFFFB},    // interlinear annotation
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},                // format
      {0xF0000, 0x10FFFF}, // private use, planes 15 and 16
  };
  // clang-format on
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF in every plane
  for (const Range& range : kNotPrintable) {
    if (r >= range.first && r <= range.last) return false;
  }
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence d = decodeUtf8(text, i);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = d.codePoint;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r >= 0x20 && r < 0x7F) {
      out += static_cast<char>(r);
    } else if (r >= 0x80 && printable(r)) {
      out.append(text.substr(i, d.width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x80) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
  out += '"';
  return out;
}

}  // namespace objectstore
