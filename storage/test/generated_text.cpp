/*
 * Serves a stretch of generated text without holding it: read makes the next bytes, and rewind
 * builds the generator anew and skips to the offset. generator_ and position_ must move together.
 */
#include "storage/test/generated_text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace smoke {

namespace {

// Bounds the memory used for skipping: an offset of 150 KiB goes in pieces of 64, 64 and 22 KiB.
constexpr std::uint64_t kSkipPiece = 64 * 1024;

}  // namespace

GeneratedText::GeneratedText(std::uint64_t seed, std::uint64_t length, std::uint64_t offset)
    : seed_(seed), length_(length), offset_(offset), generator_(seed) {
  (void)rewind();
}

objectstore::Result<std::size_t> GeneratedText::read(char* buffer, std::size_t size) {
  // At the end nothing remains, so read returns 0.
  const std::size_t n = std::min<std::uint64_t>(size, length_ - position_);
  const std::string text = generator_.randomText(n);
  std::memcpy(buffer, text.data(), n);
  position_ += n;
  return n;
}

objectstore::Status GeneratedText::rewind() {
  generator_ = TextGenerator(seed_);
  for (std::uint64_t skipped = 0; skipped < offset_;) {
    const std::uint64_t piece = std::min(kSkipPiece, offset_ - skipped);
    (void)generator_.randomText(piece);
    skipped += piece;
  }
  position_ = 0;
  return objectstore::ok();
}

}  // namespace smoke
