// The steps of the cycle. Each returns success or the error the failure line prints; none prints
// an error or ends the process itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/output.h"

namespace smoke {

// Makes sure the bucket exists, creating it when the store says it does not.
objectstore::Status ensureBucket(objectstore::Client& client);

// Uploads the payload as the run's object (used by "put" and by "update").
objectstore::Status upload(objectstore::Client& client, std::string_view key,
                           std::string_view payload);

// Reads the object back and compares it with what "put" wrote.
objectstore::Status readBack(objectstore::Client& client, std::string_view key,
                             std::string_view original);

// Prints one line per object under kObjectPrefix while the listing runs.
objectstore::Status listObjects(objectstore::Client& client, const Output& output);
// Lists the objects under "demo/", handing each to onEntry (a caller that prints nothing).
objectstore::Status listObjects(objectstore::Client& client,
                                const std::function<void(const objectstore::ListEntry&)>& onEntry);

// Removes the object and proves that the store no longer has it.
objectstore::Status removeAndVerify(objectstore::Client& client, std::string_view key);

// "  KEY  SIZE bytes  TIME": the time in the offset the store wrote, without fractions.
std::string entryLine(const objectstore::ListEntry& entry);

}  // namespace smoke
