/*
 * Checks a download piece by piece against the expected bytes, with two fixed buffers on the
 * stack. It counts every byte received but stops comparing at the first difference.
 */
#include "storage/test/compare_read.h"

#include <algorithm>
#include <array>
#include <string>

namespace smoke {

namespace {

constexpr std::size_t kPiece = 16 * 1024;

// Fills size bytes from the payload; false when it ends or fails first.
bool readExactly(objectstore::Payload& payload, char* buffer, std::size_t size) {
  // A read may give fewer bytes than asked, so it repeats until size is reached.
  for (std::size_t filled = 0; filled < size;) {
    objectstore::Result<std::size_t> n = payload.read(buffer + filled, size - filled);
    if (!n || *n == 0) return false;
    filled += *n;
  }
  return true;
}

}  // namespace

objectstore::Status compareRead(objectstore::ObjectReader& object, objectstore::Payload& expected) {
  const std::uint64_t want = expected.length();
  std::uint64_t got = 0;
  bool same = true;
  std::array<char, kPiece> buffer;
  std::array<char, kPiece> wanted;
  for (;;) {
    objectstore::Result<std::size_t> n = object.read(buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (same && got < want) {
      // Bytes past want are counted but not compared: with want 20000 and a full first piece of
      // 16384, at most 3616 of the next are compared.
      const std::size_t overlap = std::min<std::uint64_t>(*n, want - got);
      same = readExactly(expected, wanted.data(), overlap) &&
             std::equal(buffer.begin(), buffer.begin() + overlap, wanted.begin());
    }
    got += *n;
  }
  if (same && got == want) return objectstore::ok();
  return objectstore::Error::plain(
      "read-back mismatch: want " + std::to_string(want) + " bytes, got " + std::to_string(got),
      objectstore::ErrorKind::readBackMismatch);
}

}  // namespace smoke
