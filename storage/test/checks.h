// The checks an operator can add to the cycle with S3SMOKE_CHECKS, beyond what every run does:
// each one asks the store for something that today's applications rely on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"

namespace smoke {

enum class Check {
  consistency,  // tightens "update" (the overwrite read back) and "list" (the object listed)
  checksums,    // an upload with each whole-object checksum, read back with the checksum mode on
  trailer,      // the checksum in the trailer of an aws-chunked upload, in each form SDKs send
  multipart,    // a two-part upload, read back whole and across the boundary of the parts
  presigned,    // an object written and read through presigned URLs, with no Authorization
};

// The checks by the names S3SMOKE_CHECKS and their steps use, in the order the steps run.
struct CheckName {
  Check check;
  std::string_view name;
};
inline constexpr std::array<CheckName, 5> kCheckNames = {{
    {Check::consistency, "consistency"},
    {Check::checksums, "checksums"},
    {Check::trailer, "trailer"},
    {Check::multipart, "multipart"},
    {Check::presigned, "presigned"},
}};

// The checks a run makes; none by default, which is the cycle as it always was.
class CheckSet {
 public:
  bool has(Check check) const { return (bits_ & bit(check)) != 0; }
  void add(Check check) { bits_ |= bit(check); }

 private:
  static unsigned bit(Check check) { return 1U << static_cast<unsigned>(check); }
  unsigned bits_ = 0;
};

// Check names separated by commas, or "all"; empty asks for none. An unknown word is an error
// that names it and the valid ones ("names no check \"speed\": the checks are ...").
objectstore::Result<CheckSet> parseChecks(std::string_view value);
// S3SMOKE_CHECKS, unset when empty: parseChecks, its error led by the variable and its value.
objectstore::Result<CheckSet> checksSetting(std::string_view value);

class CheckLeftovers;

// What a check works with: the client, the run's key (a check keeps its own objects beside it,
// under names of their own), a seed for the bytes the check makes, and the record of what it may
// leave in the store, for the run's way out after a deadline (none: nobody asks).
struct CheckContext {
  objectstore::Client& client;
  std::string runKey;
  std::uint64_t seed = 0;
  CheckLeftovers* leftovers = nullptr;
};

// Tell the context's record, before the request that may make it, of an object or of an upload
// under the key that the check may leave in the store.
void mayLeaveObject(const CheckContext& context, std::string key);
void mayLeaveUpload(const CheckContext& context, std::string key);

// A check that is a step of its own, named as the check, after "list" and before "delete". It
// removes its objects before it returns, and prints nothing: the runner prints its line.
struct TimedCheck {
  std::string_view name;
  objectstore::Status (*run)(const CheckContext& context);
};

// The timed checks of the set, in the order they run.
std::vector<TimedCheck> timedChecks(const CheckSet& checks);

// The error with another text. A store's error response stays one, with its code and status, and
// any other error keeps its kind, so that the failure's reason stays the same.
objectstore::Error withText(const objectstore::Error& error, std::string text);
// The error with what the check was doing put before its text ("crc32 upload: ...").
objectstore::Error withContext(const objectstore::Error& error, std::string_view what);

// What a check found on one of its objects, once the object is removed whatever it found, so that
// a failed check leaves nothing behind: the check's failure first, else the removal's.
objectstore::Status removeAfterCheck(objectstore::Client& client, std::string_view key,
                                     objectstore::Status checked);

// The key of one of a check's objects: the run's key with ".<name>" before its ".txt"
// ("demo/1797740000.txt" gives "demo/1797740000.crc32.txt").
std::string checkObjectKey(std::string_view runKey, std::string_view name);

}  // namespace smoke
