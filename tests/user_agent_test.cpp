// The User-Agent text is fixed per release: the library's name, the project's version (from
// CMake's project(), handed to this test on its own path) and the platform.
#include "storage/test/objectstore/user_agent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The platform part on each CPU the project is built and tested for (arm64 by scripts/cross-check).
#if defined(__linux__) && defined(__x86_64__)
#define S3SMOKE_TEST_PLATFORM "linux; amd64"
#elif defined(__linux__) && defined(__aarch64__)
#define S3SMOKE_TEST_PLATFORM "linux; arm64"
#endif

TEST(UserAgent, NamesTheLibraryTheProjectVersionAndThePlatform) {
#ifdef S3SMOKE_TEST_PLATFORM
  EXPECT_EQ(objectstore::kUserAgent, "s3-smoke-objectstore/" +
                                         std::string(S3SMOKE_PROJECT_VERSION) +
                                         " (" S3SMOKE_TEST_PLATFORM ")");
#else
  GTEST_SKIP() << "the platform part is pinned for linux on x86-64 and arm64 only";
#endif
}

}  // namespace
