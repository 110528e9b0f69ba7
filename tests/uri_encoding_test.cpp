// The path and query forms that requests carry and the signature covers.
#include "storage/test/objectstore/uri_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace objectstore {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

TEST(UriEncoding, Path) {
  const std::pair<const char*, const char*> cases[] = {
      {"/crud-test/demo/1700000000-abc_1.txt", "/crud-test/demo/1700000000-abc_1.txt"},
      {"/b/a~b", "/b/a~b"},
      {"/b/a b", "/b/a%20b"},
      {"/b/a+b=c&d", "/b/a%2Bb%3Dc%26d"},
      {"/b/$x%y", "/b/%24x%25y"},
      {"/b/\xC3\xBC", "/b/%C3%BC"},
      {"/b//x/./y", "/b//x/./y"},  // never normalised
  };
  for (const auto& [key, encoded] : cases) EXPECT_EQ(encodePath(key), encoded) << key;
}

TEST(UriEncoding, CanonicalQuery) {
  const std::pair<Params, const char*> cases[] = {
      {{}, ""},
      {{{"location", ""}}, "location="},
      {{{"prefix", "demo/"}, {"list-type", "2"}}, "list-type=2&prefix=demo%2F"},
      {{{"b", "2"}, {"a", "y"}, {"a", "x"}}, "a=y&a=x&b=2"},  // one name's values keep their order
      {{{"k", "a b+c"}}, "k=a%20b%2Bc"},
      {{{"Z", "1"}, {"a", "1"}}, "Z=1&a=1"},  // byte order: upper case first
      {{{"\xE1\x88\xB4", "1"}, {"Param", "2"}}, "%E1%88%B4=1&Param=2"},  // by encoded name
  };
  for (const auto& [params, query] : cases) EXPECT_EQ(canonicalQuery(params), query);
}

}  // namespace
}  // namespace objectstore
