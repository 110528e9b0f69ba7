// The User-Agent text is fixed per release: the library's name, the project's version (from
// CMake's project(), handed to this test on its own path) and the platform.
#include "storage/test/objectstore/user_agent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UserAgent, NamesTheLibraryTheProjectVersionAndThePlatform) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(objectstore::kUserAgent,
            "s3-smoke-objectstore/" + std::string(S3SMOKE_PROJECT_VERSION) + " (linux; amd64)");
#else
  GTEST_SKIP() << "the platform part is pinned for linux on x86-64 only";
#endif
}

}  // namespace
