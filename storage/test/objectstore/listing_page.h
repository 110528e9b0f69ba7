// One page of a bucket listing (ListObjectsV2, or the older ListObjects), read from the body of a
// 200 answer. Fetching pages and deciding whether to ask for another is the caller's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/list_entry.h"

namespace objectstore {

struct ListPage {
  std::vector<ListEntry> entries;  // the "Contents" in page order, then the "CommonPrefixes"
  bool truncated = false;
  std::string nextContinuationToken;  // as received: it goes back to the store unchanged
  std::string nextMarker;             // the older form's, decoded like the keys
};

// Reads a page by local element names (a namespace prefix is ignored), with the root's name not
// tested. An empty "Size" is 0 and an empty "IsTruncated" false; otherwise the text, trimmed of
// ASCII white space, must be a base-10 int64 with an optional sign, or one of 1 t T TRUE true True
// 0 f F FALSE false False. "LastModified" must be an RFC 3339 date-time. When "EncodingType" is
// exactly "url", every key, prefix and "NextMarker" is decoded as a query component. Any failure
// fails the whole page. A truncated page without a continuation token is not an error here: the
// older form pages by marker, so the caller decides.
Result<ListPage> readListPage(std::string_view body);

// Decodes a URL query component: "%" with two hex digits becomes that byte, "+" a space. Any other
// "%" fails with "invalid URL escape " and the "%" with at most two following bytes, quoted.
Result<std::string> decodeQueryComponent(std::string_view text);

}  // namespace objectstore
