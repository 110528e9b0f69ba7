/*
 * Joins the tag, the failure and its trace, and adds the line's end.
 */
#include "storage/test/lines.h"

namespace smoke {

std::string errorLine(std::string_view what, std::string_view trace) {
  return std::string(kAppMetricTag) + " ERROR " + std::string(what) +
         " | trace=" + std::string(trace) + "\n";
}

}  // namespace smoke
