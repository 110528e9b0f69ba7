// The region names that the client itself gives meaning to.
#pragma once

#include <string_view>

namespace objectstore {

// The region every lookup is signed for, and the region of a bucket created without one.
inline constexpr std::string_view kDefaultRegion = "us-east-1";

// The region the lookup gives a Snowball device's store, whose listing takes the older form.
inline constexpr std::string_view kSnowballRegion = "snowball";

}  // namespace objectstore
