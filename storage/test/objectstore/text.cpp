/*
 * Decodes and checks UTF-8 one sequence at a time and turns errno values into lower-case text.
 * isValidUtf8() steps through the text by the width decodeUtf8() reports, stopping at the first
 * invalid sequence.
 */
#include "storage/test/objectstore/text.h"

#include <cstring>

namespace objectstore {

// Requires at < text.size(): the first byte is read before any length check.
Utf8Sequence decodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return {first, 1, true};
  std::size_t width = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  char32_t codePoint = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    width = 2;
    codePoint = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    width = 3;
    codePoint = first & 0x0F;
    if (first == 0xE0) low = 0xA0;   // no overlong form
    if (first == 0xED) high = 0x9F;  // no surrogate
  } else if (first >= 0xF0 && first <= 0xF4) {
    width = 4;
    codePoint = first & 0x07;
    if (first == 0xF0) low = 0x90;   // no overlong form
    if (first == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  // Subtracting avoids the overflow that at + width could have.
  if (text.size() - at < width) return {};
  for (std::size_t i = 1; i < width; ++i) {
    const unsigned char next = byte(at + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return {};
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, width, true};
}

// Empty text is valid.
bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decodeUtf8(text, i);
    if (!sequence.valid) return false;
    i += sequence.width;
  }
  return true;
}

std::string errnoReason(int error) { return asciiLower(std::strerror(error)); }

}  // namespace objectstore
