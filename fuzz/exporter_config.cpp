// parseConfig on arbitrary text. A configuration that parses has targets with safe, distinct
// names and sites, a timeout within its bounds and exactly one source for each credential; a
// refusal reads "FILE:LINE: what", with a line number of at least 1.
#include <set>
#include <string>

#include "fuzz/check.h"
#include "storage/test/exporter/config.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const auto parsed = exporter::parseConfig(input, "exporter.yml");
  if (!parsed) {
    const std::string& text = parsed.error().text();
    require(text.starts_with("exporter.yml:"), "a refusal names the file");
    const std::size_t digits = text.find_first_not_of("0123456789", 13);
    require(digits != std::string::npos && digits > 13 && text[13] != '0',
            "a refusal names a line from 1");
    require(text.compare(digits, 2, ": ") == 0 && text.size() > digits + 2,
            "a refusal says what is wrong");
    return 0;
  }
  require(!parsed.value().targets.empty(), "a configuration has a target");
  std::set<std::string> names;
  for (const exporter::TargetConfig& target : parsed.value().targets) {
    require(exporter::isSafeName(target.name), "a target's name is safe");
    require(exporter::isSafeName(target.site), "a target's site is safe");
    require(names.insert(target.name).second, "the names are distinct");
    require(!target.endpoint.empty(), "a target has an endpoint");
    require(target.timeout >= exporter::kMinTimeout && target.timeout <= exporter::kMaxTimeout,
            "the timeout is within its bounds");
    require(target.caFile.empty() || target.tls, "a CA file only with TLS");
    for (const exporter::CredentialSource* source : {&target.accessKey, &target.secretKey}) {
      require(source->file.empty() != source->environment.empty(),
              "each credential has exactly one source");
    }
  }
  return 0;
}
