// The "User-Agent" of every request: this client library with its version, the OS and the
// processor architecture.
#pragma once

#include <string_view>

#include "storage/test/objectstore/version.h"

namespace objectstore {

#if defined(__linux__)
#define OBJECTSTORE_OS "linux"
#elif defined(__APPLE__)
#define OBJECTSTORE_OS "darwin"
#else
#define OBJECTSTORE_OS "unknown"
#endif

#if defined(__x86_64__)
#define OBJECTSTORE_ARCH "amd64"
#elif defined(__aarch64__)
#define OBJECTSTORE_ARCH "arm64"
#else
#define OBJECTSTORE_ARCH "unknown"
#endif

inline constexpr std::string_view kUserAgent =
    "s3-smoke-objectstore/" OBJECTSTORE_VERSION " (" OBJECTSTORE_OS "; " OBJECTSTORE_ARCH ")";

#undef OBJECTSTORE_OS
#undef OBJECTSTORE_ARCH

}  // namespace objectstore
