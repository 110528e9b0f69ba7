/*
 * Builds the object key and the random payloads of a run. makeTestData draws both payloads from
 * the caller's generator, so the same seed and time give the same data.
 */
#include "storage/test/testdata.h"

namespace smoke {

std::string objectKey(std::chrono::system_clock::time_point now, std::string_view site) {
  // floor rounds down, not towards zero: half a second before the epoch gives -1.
  auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string key(kObjectPrefix);
  if (!site.empty()) key.append(site).append("/");
  return key + std::to_string(seconds) + ".txt";
}

TextGenerator TextGenerator::unpredictable() {
  std::random_device device;
  // The first draw is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  std::uint64_t seed = (std::uint64_t{device()} << 32) ^ device();
  seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return TextGenerator(seed);
}

std::string TextGenerator::randomText(std::size_t n) {
  // Both bounds are inclusive, hence size() - 1.
  std::uniform_int_distribution<std::size_t> position(0, kAlphabet.size() - 1);
  std::string text(n, '\0');
  for (char& byte : text) byte = kAlphabet[position(engine_)];
  return text;
}

TestData makeTestData(std::chrono::system_clock::time_point now, TextGenerator& generator,
                      std::string_view site) {
  TestData data;
  data.key = objectKey(now, site);
  data.original = generator.randomText(kOriginalSize);
  data.updated = std::string(kUpdatedHeader) + generator.randomText(kUpdatedRandomSize);
  return data;
}

}  // namespace smoke
