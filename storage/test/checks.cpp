/*
 * Turns the text of S3SMOKE_CHECKS into a set of bits and that set into the steps to run, and
 * holds what the checks share for errors, clean-up and keys. Text goes through parseChecks into a
 * CheckSet, which timedChecks turns into names paired with functions. The rest keeps no state of
 * its own: leftovers are recorded in the caller's context, and errors are rebuilt rather than
 * changed.
 */
#include "storage/test/checks.h"

#include "storage/test/check_leftovers.h"
#include "storage/test/check_steps.h"
#include "storage/test/objectstore/error_response.h"
#include "storage/test/objectstore/quote.h"
#include "storage/test/testdata.h"

namespace smoke {

namespace {

std::string validNames() {
  std::string names;
  for (const CheckName& known : kCheckNames) names += std::string(known.name) + ", ";
  return names + "or all";
}

}  // namespace

objectstore::Result<CheckSet> parseChecks(std::string_view value) {
  CheckSet checks;
  if (value.empty()) return checks;
  // The bound is <= so that a trailing comma still yields a last, empty word: for "trailer," at
  // becomes 8, the size, and the empty word is refused. Without a trailing comma at ends at size +
  // 1.
  for (std::size_t at = 0; at <= value.size();) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    const std::string_view word = value.substr(at, comma - at);
    at = comma + 1;
    if (word == "all") {
      // Adding only sets bits, so "all,trailer" or a repeated name does no harm.
      for (const CheckName& known : kCheckNames) checks.add(known.check);
      continue;
    }
    bool found = false;
    for (const CheckName& known : kCheckNames) {
      // The match is exact, with no trimming or case folding, so "trailer, multipart" fails on "
      // multipart".
      if (word == known.name) {
        checks.add(known.check);
        found = true;
      }
    }
    if (!found) {
      return objectstore::Error::plain("names no check " + objectstore::quoted(word) +
                                       ": the checks are " + validNames());
    }
  }
  return checks;
}

objectstore::Result<CheckSet> checksSetting(std::string_view value) {
  objectstore::Result<CheckSet> checks = parseChecks(value);
  if (!checks) {
    return objectstore::Error::plain("S3SMOKE_CHECKS=" + objectstore::quoted(value) + " " +
                                     checks.error().text());
  }
  return checks;
}

// Consistency has no entry: cycleSteps folds it into update and list instead.
std::vector<TimedCheck> timedChecks(const CheckSet& checks) {
  std::vector<TimedCheck> steps;
  if (checks.has(Check::checksums)) steps.push_back({"checksums", &checksumsCheck});
  if (checks.has(Check::trailer)) steps.push_back({"trailer", &trailerCheck});
  if (checks.has(Check::multipart)) steps.push_back({"multipart", &multipartCheck});
  if (checks.has(Check::presigned)) steps.push_back({"presigned", &presignedCheck});
  return steps;
}

objectstore::Error withText(const objectstore::Error& error, std::string text) {
  if (const objectstore::ErrorResponse* response = error.s3Response()) {
    objectstore::ErrorResponse named = *response;
    named.message = std::move(text);
    return objectstore::Error::fromResponse(std::move(named));
  }
  return objectstore::Error::plain(std::move(text), error.kind());
}

objectstore::Error withContext(const objectstore::Error& error, std::string_view what) {
  return withText(error, std::string(what) + ": " + error.text());
}

objectstore::Status removeAfterCheck(objectstore::Client& client, std::string_view key,
                                     objectstore::Status checked) {
  objectstore::Status removed = client.removeObject(kBucket, key);
  if (!checked) return checked;
  return removed;
}

void mayLeaveObject(const CheckContext& context, std::string key) {
  if (context.leftovers != nullptr) context.leftovers->mayLeaveObject(std::move(key));
}

void mayLeaveUpload(const CheckContext& context, std::string key) {
  if (context.leftovers != nullptr) context.leftovers->mayLeaveUpload(std::move(key));
}

std::string checkObjectKey(std::string_view runKey, std::string_view name) {
  std::string_view stem = runKey;
  // A run key without ".txt" keeps its whole text: "run" gives "run.crc32.txt".
  if (stem.ends_with(".txt")) stem.remove_suffix(4);
  return std::string(stem) + "." + std::string(name) + ".txt";
}

}  // namespace smoke
