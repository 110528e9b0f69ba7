/*
 * Runs tables of names through the bucket-name and object-key validators and compares the outcome.
 * Bucket rows state separately what the relaxed and the strict mode accept, while key rows also
 * fix the error's code, message and status, which callers see as an S3 error.
 */
#include "storage/test/objectstore/names.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/test/objectstore/error_response.h"

namespace objectstore {
namespace {

TEST(Names, BucketRules) {
  struct Case {
    std::string name;
    bool relaxed;
    bool strict;
  };
  const Case cases[] = {
      {"crud-test", true, true},
      {"a.b-c", true, true},
      {"ab", false, false},
      {std::string(64, 'a'), false, false},
      {"Crud_Test", true, false},
      {"a:b", true, false},
      {"-crud", false, false},
      {"crud.", false, false},
      {"a..b", false, false},
      {"a.-b", false, false},
      {"192.168.1.1", false, false},
      {"a b", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkBucketName(c.name, false).ok(), c.relaxed);
    EXPECT_EQ(checkBucketName(c.name, true).ok(), c.strict);
  }
}

TEST(Names, ObjectKeyRules) {
  struct Case {
    std::string key;
    std::string message;  // empty for a valid key
  };
  const std::string kEmpty = "Object name cannot be empty";
  const std::string kLong = "Object name cannot be longer than 1024 characters";
  const std::string kUtf8 = "Object name with non UTF-8 strings are not supported";
  // The length limit is inclusive: 1024 bytes pass and 1025 fail. The last two rows have lead and
  // continuation bytes in place but are still not UTF-8: an overlong slash and a surrogate.
  const Case cases[] = {
      {"demo/1797742800.txt", ""},
      {"demo/-1.txt", ""},
      {"dé/\xE2\x80\x94", ""},
      {"", kEmpty},
      {" \t", kEmpty},
      {std::string(1024, 'k'), ""},
      {std::string(1025, 'k'), kLong},
      {"bad\xFF", kUtf8},
      {"\xC0\xAF", kUtf8},
      {"\xED\xA0\x80", kUtf8},
  };
  for (const Case& c : cases) {
    // The trace shows the size, not the key, so the blank key and the overlong one both appear as
    // 2.
    SCOPED_TRACE(c.key.size());
    const Status checked = checkObjectKey(c.key);
    EXPECT_EQ(checked.ok(), c.message.empty());
    if (checked.ok()) continue;
    const ErrorResponse* response = checked.error().s3Response();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->code, "InvalidObjectName");
    EXPECT_EQ(response->message, c.message);
    EXPECT_EQ(response->statusCode, 400);
  }
}

}  // namespace
}  // namespace objectstore
